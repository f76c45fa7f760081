/*
 * Shows a list of alarm records as a read-only table. The constructor keeps the records and builds
 * an SRColumnTableModel whose row-count and cell callbacks point back at this widget. awakeFromNib
 * then fills in the localised headers. From then on the view pulls every cell through
 * objectValueForTableColumn, which picks the text by the column's identifier.
 */
#include "SRAlertInfoViewController.h"

#include "SRLocalizable.h"

#include <QHeaderView>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

SRAlertInfoViewController::SRAlertInfoViewController(KXSAlarmRecordList infos, QWidget* parent)
    : QWidget(parent), alertInfos_(std::move(infos)) {
    setObjectName(nibName());
    // The identifiers are the keys the cells are chosen by; the headers are set at load.
    std::vector<SRTableColumn> columns;
    // Each identifier is stored in its localised form, and objectValueForTableColumn compares
    // against the same localised strings. The two lists must keep the same spelling, or a column
    // shows only empty cells.
    for (const char* id :
         {"index", "Device ID", "devicename", "alerttype", "Alarm Infomation", "alerttime"}) {
        columns.push_back({SRLocalizedString(id), QString()});
    }
    // The callbacks capture this; the model is a child of this widget and is deleted with it.
    model_ = new SRColumnTableModel(
        std::move(columns), [this] { return numberOfRowsInTableView(); },
        [this](const QString& id, int row) { return objectValueForTableColumn(id, row); }, this);
    alertTable_ = new QTableView(this);
    alertTable_->setObjectName(QStringLiteral("alertTable"));
    alertTable_->setModel(model_);
    alertTable_->setWordWrap(false);
    alertTable_->setTextElideMode(Qt::ElideRight);
    alertTable_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    alertTable_->setSelectionBehavior(QAbstractItemView::SelectRows);
    alertTable_->verticalHeader()->hide();
    alertTable_->horizontalHeader()->setStretchLastSection(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(alertTable_);
    awakeFromNib();
}

void SRAlertInfoViewController::awakeFromNib() {
    const char* const headers[] = {"Index",      "Device ID",         "Device Name",
                                   "Alarm Type", "Alarm Information", "Triggering Time"};
    QHeaderView* header = alertTable_->horizontalHeader();
    // The six headers map by position onto the six columns built in the constructor.
    for (int i = 0; i < 6; ++i) {
        model_->setHeader(i, SRLocalizedString(headers[i]));
        // Each heading shows whole.
        const int needed = header->fontMetrics().horizontalAdvance(SRLocalizedString(headers[i])) + 16;
        // A section only ever widens. A heading 120 pixels wide in a 100-pixel section makes it
        // 136, while a 90-pixel heading leaves it at 100.
        header->resizeSection(i, std::max(header->sectionSize(i), needed));
    }
}

QString SRAlertInfoViewController::descripAlarmType(int32_t type) {
    static const char* const texts[] = {"Device Trouble Alarm", "Motion Detection Alarm", "Video Shade Alarm",
                                        "Video Loss Alarm", "I/O Alarm"};
    if (type < 1 || type > 5) {
        return QString();
    }
    // Types count from 1, so type 3 takes the third text.
    return SRLocalizedString(texts[type - 1]);
}

QString SRAlertInfoViewController::objectValueForTableColumn(const QString& identifier, int row) const {
    // Rows past the end of the list, and rows whose record pointer is null, give empty cells in
    // every column.
    if (row < 0 || row >= numberOfRowsInTableView() || !alertInfos_[static_cast<size_t>(row)]) {
        return QString();
    }
    const KXSDeviceAlarmRecordItem& item = *alertInfos_[static_cast<size_t>(row)];
    if (identifier == SRLocalizedString("index")) {
        // Shown numbering starts at 1: row 0 reads "1".
        return QString::asprintf("%d", row + 1);
    }
    if (identifier == SRLocalizedString("Device ID")) {
        return SRPlainCellText(item.sDevId());
    }
    if (identifier == SRLocalizedString("devicename")) {
        return SRPlainCellText(item.sDevShowName());
    }
    if (identifier == SRLocalizedString("alerttype")) {
        return descripAlarmType(item.iAlarmType());
    }
    if (identifier == SRLocalizedString("Alarm Infomation")) {
        return SRPlainCellText(item.sAlarmInfo());
    }
    if (identifier == SRLocalizedString("alerttime")) {
        const KXSDateTime& t = item.tAlarmTime();
        // Each part is zero-padded, so month 3 and second 7 come out as "03" and "07".
        return QString::asprintf("%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                                 t.second);
    }
    return QString();
}
