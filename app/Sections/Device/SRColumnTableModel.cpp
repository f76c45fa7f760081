/*
 * Feeds a Qt table view from two callbacks: one gives the row count, the other a cell's text for a
 * column identifier and row. Headers are kept apart from the identifiers and are only displayed.
 * SRPlainCellText turns server text into a bounded single line for such cells.
 */
#include "SRColumnTableModel.h"

namespace {

constexpr int kMaxCellChars = 128;

} // namespace

SRColumnTableModel::SRColumnTableModel(std::vector<SRTableColumn> columns, std::function<int()> rows,
                                       std::function<QString(const QString&, int)> value, QObject* parent)
    : QAbstractTableModel(parent), columns_(std::move(columns)), rows_(std::move(rows)),
      value_(std::move(value)) {}

// Out-of-range columns are ignored; the signal makes attached views repaint just that header.
void SRColumnTableModel::setHeader(int column, const QString& header) {
    if (column < 0 || column >= static_cast<int>(columns_.size())) {
        return;
    }
    columns_[static_cast<size_t>(column)].header = header;
    emit headerDataChanged(Qt::Horizontal, column, column);
}

void SRColumnTableModel::reloadData() {
    // An empty reset is enough: views drop what they cached and call rowCount and data again.
    beginResetModel();
    endResetModel();
}

int SRColumnTableModel::rowCount(const QModelIndex& parent) const {
    // A negative count from the callback, or a missing callback, shows as no rows. A valid parent
    // gets 0 because the table is flat.
    return parent.isValid() || !rows_ ? 0 : std::max(0, rows_());
}

int SRColumnTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QVariant SRColumnTableModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid() || index.column() >= static_cast<int>(columns_.size()) ||
        !value_) {
        return {};
    }
    // The row is passed on unchecked, so the value callback must cope with rows past its data.
    return value_(columns_[static_cast<size_t>(index.column())].identifier, index.row());
}

QVariant SRColumnTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= static_cast<int>(columns_.size())) {
        // Vertical headers and roles other than display get Qt's default.
        return QAbstractTableModel::headerData(section, orientation, role);
    }
    return columns_[static_cast<size_t>(section)].header;
}

QString SRPlainCellText(const std::string& text) {
    const QString in = QString::fromStdString(text);
    QString out;
    out.reserve(std::min<qsizetype>(in.size(), kMaxCellChars + 1));
    int chars = 0;
    for (qsizetype i = 0; i < in.size(); ++i) {
        // The limit is tested before each character is taken, so the ellipsis appears only when a
        // 129th character exists. Text of 128 characters comes back whole; 200 characters come
        // back as the first 128 plus one ellipsis.
        if (chars == kMaxCellChars) {
            out += QChar(0x2026);
            break;
        }
        QChar c = in.at(i);
        // Newline and carriage return are tested before the control category, which also contains
        // them, so they get their own Unicode control-picture symbols. A tab is a control
        // character and becomes the replacement character.
        if (c == QLatin1Char('\n')) {
            c = QChar(0x2424);
        } else if (c == QLatin1Char('\r')) {
            c = QChar(0x240D);
        } else if (c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
                   c == QChar::ParagraphSeparator) {
            c = QChar(QChar::ReplacementCharacter);
        }
        out += c;
        // A surrogate pair counts as one character and is never cut in two.
        if (c.isHighSurrogate() && i + 1 < in.size() && in.at(i + 1).isLowSurrogate()) {
            out += in.at(++i);
        }
        ++chars;
    }
    return out;
}
