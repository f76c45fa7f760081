// The result list of the remote playback section: the names of the files the last search
// found. Choosing one posts "StartRemoteRecordNotificaiton" with the list as its object, so
// only the section's own controller plays it.
#pragma once

#include "KXSPlayer.h"
#include "PFNotificationCenter.h"
#include "RecordController.h"

#include <QAbstractTableModel>
#include <QPointer>
#include <QWidget>

#include <memory>

class QPushButton;
class QTableView;

// One row per file; every column shows the file's name as plain text.
class SRResultTableModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    using QAbstractTableModel::QAbstractTableModel;
    void setVideos(std::shared_ptr<const KXSRecFileList> videos);
    const std::shared_ptr<const KXSRecFileList>& videos() const { return videos_; }
    // The name as shown: the device's bytes read as UTF-8, anything else replaced.
    static QString displayName(const std::string& name);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    // An edit sets the column's header title to the edited value.
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

  private:
    std::shared_ptr<const KXSRecFileList> videos_;
    QString header_;
};

class SRResultViewController : public QWidget {
    Q_OBJECT
  public:
    explicit SRResultViewController(QWidget* parent = nullptr);
    ~SRResultViewController() override;

    void setRecordController(RecordController* controller);
    RecordController* recordController() const { return controller_; }

    void r_endSearchVideos(const tbxpf::Notification& notification);
    void tableViewSelectionDidChange();

    QTableView* tableView() const { return tableView_; }
    SRResultTableModel* model() const { return model_; }
    QPushButton* downLoadButton() const { return downLoad_; }

  private:
    QTableView* tableView_ = nullptr;
    SRResultTableModel* model_ = nullptr;
    QPushButton* downLoad_ = nullptr;
    QPointer<RecordController> controller_;
    tbxpf::ObserverToken finishObserver_;
    tbxpf::ObserverToken searchObserver_;
};
