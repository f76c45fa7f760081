/*
 * Shows the remote search results and turns a chosen row into a playback request. When the pane's
 * own RecordController posts a search finish, the model takes that controller's file list and
 * resets. Choosing a row reads the controller's current list again and posts kStartRemoteRecord
 * with the chosen file and the controller's device node, with this pane as the object. The single
 * column's header title is whatever was last typed into an edited cell.
 */
#include "SRResultViewController.h"

#include "PFDispatch.h"
#include "SRLocalizable.h"
#include "TBX_LOG_Server.h"

#include <QHeaderView>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

// ---- SRResultTableModel ------------------------------------------------------------------

void SRResultTableModel::setVideos(std::shared_ptr<const KXSRecFileList> videos) {
    // The whole list is replaced at once, so the model is fully reset and views drop their old
    // rows and selection.
    beginResetModel();
    videos_ = std::move(videos);
    endResetModel();
}

QString SRResultTableModel::displayName(const std::string& name) {
    return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

int SRResultTableModel::rowCount(const QModelIndex& parent) const {
    // With no list yet there are no rows.
    return parent.isValid() || !videos_ ? 0 : static_cast<int>(videos_->size());
}

int SRResultTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 1;
}

QVariant SRResultTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || !videos_ || index.row() >= static_cast<int>(videos_->size()) ||
        (role != Qt::DisplayRole && role != Qt::EditRole && role != Qt::ToolTipRole)) {
        return {};
    }
    const std::shared_ptr<KXSRecFile>& file = (*videos_)[static_cast<size_t>(index.row())];
    return file ? displayName(file->fileName()) : QString();
}

bool SRResultTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || role != Qt::EditRole) {
        return false;
    }
    // Every cell edits the same header title, so the edit emits headerDataChanged for its column
    // and leaves the row's file name unchanged.
    header_ = value.toString();
    emit headerDataChanged(Qt::Horizontal, index.column(), index.column());
    return true;
}

QVariant SRResultTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && section == 0 && role == Qt::DisplayRole) {
        return header_;
    }
    return QAbstractTableModel::headerData(section, orientation, role);
}

Qt::ItemFlags SRResultTableModel::flags(const QModelIndex& index) const {
    // Valid cells are editable, and the view's DoubleClicked trigger opens the editor.
    return QAbstractTableModel::flags(index) | (index.isValid() ? Qt::ItemIsEditable : Qt::NoItemFlags);
}

// ---- SRResultViewController --------------------------------------------------------------

SRResultViewController::SRResultViewController(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("SRResultViewController"));
    model_ = new SRResultTableModel(this);
    tableView_ = new QTableView(this);
    tableView_->setModel(model_);
    tableView_->setSelectionBehavior(QAbstractItemView::SelectRows);
    tableView_->setSelectionMode(QAbstractItemView::SingleSelection);
    tableView_->setEditTriggers(QAbstractItemView::DoubleClicked);
    tableView_->setWordWrap(false);
    tableView_->setTextElideMode(Qt::ElideMiddle);
    tableView_->horizontalHeader()->setStretchLastSection(true);
    tableView_->verticalHeader()->hide();
    downLoad_ = new QPushButton(this);
    downLoad_->setText(SRLocalizedString("Download"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(tableView_, 1);
    column->addWidget(downLoad_);
    connect(tableView_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &SRResultViewController::tableViewSelectionDidChange);

    // The handler holds a shared QPointer instead of this, so once the pane is destroyed the
    // pointer turns null and queued calls do nothing. The work moves to the main queue, where Qt
    // widgets may be touched.
    auto self = std::make_shared<QPointer<SRResultViewController>>(this);
    auto& center = tbxpf::NotificationCenter::defaultCenter();
    finishObserver_ =
        center.addObserver(RecordController::kSearchRecordFileFinish, [self](const tbxpf::Notification& n) {
            tbxpf::DispatchQueue::mainQueue().async([self, n] {
                if (!self->isNull()) {
                    (*self)->r_endSearchVideos(n);
                }
            });
        });
    // The start of a search is only logged.
    searchObserver_ = center.addObserver(RecordController::kSearchRecordFile, [](const tbxpf::Notification&) {
        TBX_F_LOG_SR_WriteLogF(3, "startSearchVideos");
    });
}

SRResultViewController::~SRResultViewController() {
    finishObserver_.reset();
    searchObserver_.reset();
}

void SRResultViewController::setRecordController(RecordController* controller) {
    controller_ = controller;
}

void SRResultViewController::r_endSearchVideos(const tbxpf::Notification& n) {
    // Finishes posted by other controllers, or arriving after this pane's controller is gone, are
    // ignored.
    if (controller_.isNull() || n.object != controller_.data()) {
        return;
    }
    model_->setVideos(controller_->searchRecFiles());
}

void SRResultViewController::tableViewSelectionDidChange() {
    const QModelIndexList rows = tableView_->selectionModel()->selectedRows();
    if (rows.isEmpty() || controller_.isNull()) {
        return;
    }
    const int row = rows.first().row();
    // The controller's list, as the section plays from it.
    std::shared_ptr<const KXSRecFileList> files = controller_->searchRecFiles();
    // The row is checked against the size of this list, because the list is read now and not taken
    // from the model.
    if (row < 0 || !files || row >= static_cast<int>(files->size())) {
        return;
    }
    tbxpf::NotificationCenter::defaultCenter().postNotification(
        RecordController::kStartRemoteRecord, this,
        {{"recordfile", (*files)[static_cast<size_t>(row)]}, {"devicenode", controller_->deviceNodeItem()}});
}
