/*
 * Builds and drives the LAN search pane. Only one of two pages is visible at a time: a searching
 * page (busy bar, Search, Stop) and a result page (found-device table, change form, Search again,
 * Add Device). A search runs onSearchDevice → poller_ → onRead on the GUI thread →
 * onStopSearchDevice, which reloads the table from searchDevices_ and swaps to the result page.
 * Selecting a row fills the change form; Save sends the changes and then the add on the global
 * queue, and the work returns to the main queue through a QPointer. currentSearchItem maps a table
 * row back to searchDevices_ by index, so table rows and vector must stay in the same order.
 */
#include "SRSearchDeviceViewController.h"

#include "DEVEvizuv.h"
#include "DevInfoWindowController.h"
#include "PFDispatch.h"
#include "SRAlert.h"
#include "SRLocalizable.h"
#include "SRServerInfo.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

constexpr int kMaxCellChars = 64;

} // namespace

SRSearchDeviceViewController::SRSearchDeviceViewController(QWidget* parent)
    : QWidget(parent), poller_([this](int r, SearchItems rows) { onRead(r, std::move(rows)); }, this) {
    setObjectName(nibName());
    auto* top = new QVBoxLayout(this);
    auto* title = new QWidget(this);
    title->setProperty("tag", 100);
    auto* titleLayout = new QHBoxLayout(title);
    auto* titleLabel = new QLabel(SRLocalizedString("Search Devices"), title);
    QFont big = titleLabel->font();
    big.setPixelSize(19);
    titleLabel->setFont(big);
    titleLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    titleLayout->addWidget(titleLabel);
    top->addWidget(title);

    searchDeviceView_ = new QWidget(this);
    auto* searching = new QVBoxLayout(searchDeviceView_);
    searchingIndicator_ = new QProgressBar(searchDeviceView_);
    // A 0..1 range shows an idle bar; onSearchDevice switches to 0..0 for the busy display and
    // onStopSearchDevice switches back.
    searchingIndicator_->setRange(0, 1);
    searchingIndicator_->setTextVisible(false);
    searchButton_ = new QPushButton(SRLocalizedString("Search"), searchDeviceView_);
    leftSearchButton_ = new QPushButton(SRLocalizedString("Stop"), searchDeviceView_);
    searching->addWidget(searchingIndicator_);
    searching->addWidget(searchButton_);
    searching->addWidget(leftSearchButton_);
    searching->addStretch(1);
    top->addWidget(searchDeviceView_, 1);

    searchResultView_ = new QWidget(this);
    auto* result = new QVBoxLayout(searchResultView_);
    auto* head = new QHBoxLayout;
    searchResult_ = new QLabel(searchResultView_);
    reSearch_ = new QPushButton(searchResultView_);
    addSearchDev_ = new QPushButton(searchResultView_);
    head->addWidget(searchResult_, 1);
    head->addWidget(reSearch_);
    head->addWidget(addSearchDev_);
    result->addLayout(head);
    // Five columns and no rows; reloadTable sets the row count each time.
    table_ = new QTableWidget(0, 5, searchResultView_);
    table_->setHorizontalHeaderLabels({SRLocalizedString("Device Name"), SRLocalizedString("SRID"),
                                       SRLocalizedString("Device Model"), SRLocalizedString("Channel"),
                                       SRLocalizedString("IP Address")});
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    // Cells are read-only; found devices are changed through the form only.
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setWordWrap(false);
    table_->verticalHeader()->hide();
    result->addWidget(table_, 1);

    configView_ = new QWidget(searchResultView_);
    auto* form = new QFormLayout(configView_);
    ipTextField_ = new QLineEdit(configView_);
    nameTextField_ = new QLineEdit(configView_);
    pwdTextField_ = new QLineEdit(configView_);
    pwdTextField_->setEchoMode(QLineEdit::Password);
    // The form's labels are created blank with a tag property; custormButton later finds them by
    // tag to set their texts.
    auto tagged = [this](int tag) {
        auto* l = new QLabel(configView_);
        l->setProperty("tag", tag);
        return l;
    };
    form->addRow(tagged(41), ipTextField_);
    form->addRow(tagged(42), nameTextField_);
    form->addRow(tagged(43), pwdTextField_);
    saveButton_ = new QPushButton(configView_);
    saveButton_->setProperty("tag", 44);
    form->addRow(saveButton_);
    // Stays hidden until a row is selected.
    configView_->hide();
    result->addWidget(configView_);
    top->addWidget(searchResultView_, 1);
    // The result page waits hidden until the first search ends.
    searchResultView_->hide();

    connect(searchButton_, &QPushButton::clicked, this, &SRSearchDeviceViewController::onSearchDevice);
    connect(reSearch_, &QPushButton::clicked, this, &SRSearchDeviceViewController::onSearchDevice);
    connect(leftSearchButton_, &QPushButton::clicked, this,
            &SRSearchDeviceViewController::onStopSearchDevice);
    connect(saveButton_, &QPushButton::clicked, this, &SRSearchDeviceViewController::onModifyParams);
    connect(addSearchDev_, &QPushButton::clicked, this, &SRSearchDeviceViewController::onAddSearchDevice);
    connect(table_, &QTableWidget::itemSelectionChanged, this,
            &SRSearchDeviceViewController::tableViewSelectionDidChange);
    // Must run after configView_ and its labels exist, since it looks them up by tag.
    custormButton();
}

SRSearchDeviceViewController::~SRSearchDeviceViewController() = default; // the poller stops

void SRSearchDeviceViewController::custormButton() {
    const std::pair<int, const char*> texts[] = {
        {41, "Modify Ip Address"}, {42, "Modify Name"}, {43, "Modify Password"}};
    // Every label under the form is checked against all three tags; a label without a tag reads 0
    // and matches none.
    for (QLabel* l : configView_->findChildren<QLabel*>()) {
        for (const auto& [tag, key] : texts) {
            if (l->property("tag").toInt() == tag) {
                l->setText(SRLocalizedString(key));
            }
        }
    }
    QFont font = saveButton_->font();
    font.setPixelSize(16);
    saveButton_->setFont(font);
    saveButton_->setText(SRLocalizedString("Save"));
    addSearchDev_->setText(SRLocalizedString("Add Device"));
    reSearch_->setText(SRLocalizedString("Search"));
    searchResult_->setText(SRLocalizedString("Search Result"));
}

QString SRSearchDeviceViewController::cellText(const std::string& text) {
    QString s = QString::fromUtf8(text);
    // Control characters and line or paragraph separators become spaces, so a cell always stays on
    // one line.
    for (QChar& c : s) {
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator) {
            c = QLatin1Char(' ');
        }
    }
    // Counted in UTF-16 units: a longer text keeps 63 units plus an ellipsis, exactly 64; e.g. 100
    // units become the first 63 followed by "…".
    if (s.size() > kMaxCellChars) {
        s = s.left(kMaxCellChars - 1) + QChar(0x2026);
    }
    return s;
}

KXSDevNodePtr SRSearchDeviceViewController::nodeForSearchItem(const KXSDeviceSearchItem& item,
                                                              int32_t connMode) {
    auto node = std::make_shared<KXSDevNodeItem>();
    node->setNodeName(item.sDevName());
    node->setIVendorId(static_cast<int32_t>(item.dwVendorId()));
    node->setSDeviceId(item.sDevId());
    node->setSUserId(item.sDevUserName());
    node->setIChannel(item.usChNum());
    node->setIConnMode(connMode);
    node->setNodeType(KXSNodeTypeDvr);
    // Address and port are set only when the first adapter exists and is non-null; otherwise the
    // node has neither.
    if (!item.tAdapterTable().empty() && item.tAdapterTable().front()) {
        node->setSAddress(item.tAdapterTable().front()->sIpaddr());
        node->setIPort(item.dwVendorId() == 2060 ? 34567 : 5800);
    }
    return node;
}

void SRSearchDeviceViewController::onSearchDevice() {
    // A second click while a search runs is ignored, so the poller is never restarted mid-search.
    if (isSearch_) {
        return;
    }
    isSearch_ = true;
    searchDeviceView_->show();
    searchResultView_->hide();
    searchingIndicator_->setRange(0, 0); // busy
    searchButton_->hide();
    // The first read comes a full interval later; until then the busy bar is all the user sees.
    poller_.start();
}

void SRSearchDeviceViewController::onRead(int result, SearchItems rows) {
    if (result != 0) {
        return; // read again after the next wait
    }
    // A successful read with no rows keeps the previous rows rather than blanking the table.
    if (!rows.empty()) {
        searchDevices_ = std::move(rows);
    }
    // Any successful read ends the search, with rows or without.
    onStopSearchDevice();
}

void SRSearchDeviceViewController::onStopSearchDevice() {
    isSearch_ = false;
    // Stopping first means no late read can replace searchDevices_ while the table is being
    // rebuilt.
    poller_.stop();
    reloadTable();
    searchDeviceView_->hide();
    searchResultView_->show();
    searchButton_->show();
    searchingIndicator_->setRange(0, 1);
}

void SRSearchDeviceViewController::setSearchDevices(SearchItems rows) {
    searchDevices_ = std::move(rows);
    reloadTable();
}

void SRSearchDeviceViewController::reloadTable() {
    // Clearing first stops a row index from the old rows from selecting a different device among
    // the new ones.
    table_->clearSelection();
    table_->setRowCount(static_cast<int>(searchDevices_.size()));
    for (int r = 0; r < static_cast<int>(searchDevices_.size()); ++r) {
        const KXSDeviceSearchItem& d = *searchDevices_[static_cast<size_t>(r)];
        // A device without a usable first adapter shows an empty address cell.
        const QString ip = d.tAdapterTable().empty() || !d.tAdapterTable().front()
                               ? QString()
                               : cellText(d.tAdapterTable().front()->sIpaddr());
        const QString cells[] = {cellText(d.sDevName()), cellText(d.sDevId()), cellText(d.sDevModel()),
                                 QString::number(d.usChNum()), ip};
        for (int c = 0; c < 5; ++c) {
            // setItem hands each new cell to the table, which replaces any cell already in that
            // place.
            table_->setItem(r, c, new QTableWidgetItem(cells[c]));
        }
    }
}

std::shared_ptr<KXSDeviceSearchItem> SRSearchDeviceViewController::currentSearchItem() const {
    const QList<QTableWidgetItem*> selected = table_->selectedItems();
    if (selected.isEmpty()) {
        return nullptr;
    }
    // Single selection by rows means the first selected cell's row is the selected row. The bounds
    // check covers a table out of step with searchDevices_.
    const int row = selected.front()->row();
    if (row < 0 || row >= static_cast<int>(searchDevices_.size())) {
        return nullptr;
    }
    return searchDevices_[static_cast<size_t>(row)];
}

void SRSearchDeviceViewController::tableViewSelectionDidChange() {
    const QList<QTableWidgetItem*> selected = table_->selectedItems();
    // -1 stands for no selection, so every row is drawn plain.
    const int chosen = selected.isEmpty() ? -1 : selected.front()->row();
    for (int r = 0; r < table_->rowCount(); ++r) {
        for (int c = 0; c < table_->columnCount(); ++c) {
            QTableWidgetItem* cell = table_->item(r, c);
            if (cell == nullptr) {
                continue;
            }
            QFont f = cell->font();
            // The chosen row is bold on light grey; every other row is reset to normal on white,
            // clearing the last highlight.
            f.setBold(r == chosen);
            cell->setFont(f);
            cell->setBackground(r == chosen ? QColor(234, 234, 234) : QColor(Qt::white));
        }
    }
    std::shared_ptr<KXSDeviceSearchItem> item = currentSearchItem();
    // Without a selection the form is left as it was, shown or hidden.
    if (item) {
        // The change form starts from what was found.
        ipTextField_->setText(item->tAdapterTable().empty() || !item->tAdapterTable().front()
                                  ? QString()
                                  : QString::fromStdString(item->tAdapterTable().front()->sIpaddr()));
        nameTextField_->setText(QString::fromStdString(item->sDevName()));
        // The password field is cleared on every selection so a typed password never carries over
        // to another device.
        pwdTextField_->clear();
        configView_->show();
    }
}

void SRSearchDeviceViewController::onModifyParams() {
    // Address, then name, must be filled in; an empty password is allowed and skipped later.
    if (ipTextField_->text().isEmpty()) {
        showAlert(SRLocalizedString("IP Address Can Not Be Empty"));
        return;
    }
    if (nameTextField_->text().isEmpty()) {
        showAlert(SRLocalizedString("The Name Can Not Be Empty"));
        return;
    }
    std::shared_ptr<KXSDeviceSearchItem> item = currentSearchItem();
    if (!item) {
        return;
    }
    const std::string ip = ipTextField_->text().toStdString();
    const std::string name = nameTextField_->text().toStdString();
    const std::string pwd = pwdTextField_->text().toStdString();
    // Direct connection mode here, while "Add Device" uses P2P; the typed name replaces the found
    // one.
    KXSDevNodePtr node = nodeForSearchItem(*item, KXSConnModeDirect);
    node->setNodeName(name);
    node->setParentNodeId(SRServerInfo::parentNodeId());
    // The form stays disabled until the main-queue answer re-enables it, so Save cannot start a
    // second run meanwhile.
    configView_->setEnabled(false);
    // The QPointer turns null once the pane is destroyed; the shared_ptr lets both queued closures
    // hold the same one.
    auto self = std::make_shared<QPointer<SRSearchDeviceViewController>>(this);
    // Everything is captured by value, so the strings, the found item and the node outlive the
    // pane if it is closed.
    tbxpf::DispatchQueue::globalQueue().async([self, item, ip, name, pwd, node] {
        DEVEvizuv* client = DEVEvizuv::shareClient();
        // Address, name and password are sent in that order, and the device is added only after
        // all three.
        const int moved = client->modifyDevIpaddr(item.get(), ip);
        client->modifyDevName(item.get(), name);
        // An empty field would blank the device's password: only a typed one is sent.
        if (!pwd.empty()) {
            client->modifyDevPassword(item.get(), pwd, pwd);
        }
        // The node keeps the found address unless the address change returned 0.
        if (moved == 0) {
            node->setSAddress(ip); // the found address is gone
        }
        const int result = client->addDeviceNodeEx(*node);
        if (result != 0) {
            // Reads like "Add Failed:" followed by the code; a result of -2 ends in ":-2".
            showAlert(QStringLiteral("%1:%2").arg(SRLocalizedString("Add Failed")).arg(result));
        } else {
            showAlert(SRLocalizedString("Add Success"));
            client->ManualUpdateAddDeviceUI(node);
        }
        // Only the add's result is carried back; the results of the three changes are not.
        tbxpf::DispatchQueue::mainQueue().async([self, result] {
            if (self->isNull()) {
                return;
            }
            (*self)->configView_->setEnabled(true);
            (*self)->configView_->hide();
            // The form is re-enabled and hidden before the signal, so a listener sees the pane at
            // rest.
            emit(*self)->modifyFinished(result);
        });
    });
}

void SRSearchDeviceViewController::onAddSearchDevice() {
    std::shared_ptr<KXSDeviceSearchItem> item = currentSearchItem();
    if (!item) {
        return;
    }
    // A modal dialog on the stack, seeded with the found device in P2P mode.
    DevInfoWindowController dialog(this);
    dialog.setIsAddAction(true);
    dialog.setItem(nodeForSearchItem(*item, KXSConnModeP2P));
    // 0 means the dialog was dismissed, and nothing is added.
    if (dialog.window()->exec() == 0) {
        return;
    }
    KXSDevNodePtr node = dialog.outputItem();
    // The edited node is attached under the server's parent node before it is added.
    node->setParentNodeId(SRServerInfo::parentNodeId());
    // Only the node is captured, and no answer comes back to the pane; the result is shown only as
    // an alert.
    tbxpf::DispatchQueue::globalQueue().async([node] {
        const int result = DEVEvizuv::shareClient()->addDeviceNodeEx(*node);
        showAlert(result != 0 ? QStringLiteral("%1:%2").arg(SRLocalizedString("Add Failed")).arg(result)
                              : SRLocalizedString("Add Success"));
    });
}
