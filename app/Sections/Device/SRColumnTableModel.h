// A table's data source whose cells are chosen by the column's identifier, never by its
// header text: the headers are only what is shown.
#pragma once

#include <QAbstractTableModel>
#include <QString>

#include <functional>
#include <string>
#include <vector>

struct SRTableColumn {
    QString identifier;
    QString header;
};

class SRColumnTableModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    // rows() gives the row count, value(identifier, row) a cell's text.
    SRColumnTableModel(std::vector<SRTableColumn> columns, std::function<int()> rows,
                       std::function<QString(const QString&, int)> value, QObject* parent = nullptr);

    const std::vector<SRTableColumn>& columns() const { return columns_; }
    void setHeader(int column, const QString& header);
    // The data source changed: the table reads it again.
    void reloadData();

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

  private:
    std::vector<SRTableColumn> columns_;
    std::function<int()> rows_;
    std::function<QString(const QString&, int)> value_;
};

// Text from a server (names, alarm texts, phone numbers) as one line of plain text: line
// breaks as their symbols, other control characters replaced, at most 128 characters.
QString SRPlainCellText(const std::string& text);
