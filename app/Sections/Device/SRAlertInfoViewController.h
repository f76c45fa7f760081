// The alarm log: one row per record of the account's alarm log, the cells chosen by the
// columns' identifiers.
#pragma once

#include "KXSItemTypes.h"
#include "SRColumnTableModel.h"

#include <QWidget>

#include <memory>
#include <vector>

class QTableView;

using KXSAlarmRecordList = std::vector<std::shared_ptr<KXSDeviceAlarmRecordItem>>;

class SRAlertInfoViewController : public QWidget {
    Q_OBJECT
  public:
    // Keeps the records and builds the table.
    explicit SRAlertInfoViewController(KXSAlarmRecordList infos, QWidget* parent = nullptr);

    static QString nibName() { return QStringLiteral("SRAlertInfoViewController"); }

    const KXSAlarmRecordList& alertInfos() const { return alertInfos_; }
    QTableView* alertTable() const { return alertTable_; }
    SRColumnTableModel* model() const { return model_; }

    int numberOfRowsInTableView() const { return static_cast<int>(alertInfos_.size()); }
    // The cell of the column with that identifier; "" for an unknown identifier or row.
    QString objectValueForTableColumn(const QString& identifier, int row) const;
    // The looked-up text of alarm types 1 to 5; "" for any other.
    static QString descripAlarmType(int32_t type);

  private:
    void awakeFromNib();

    KXSAlarmRecordList alertInfos_;
    QTableView* alertTable_ = nullptr;
    SRColumnTableModel* model_ = nullptr;
};
