/*
 * Runs the standalone search window: a toolbar (Search, Modify Name, Modify Password, Add Device,
 * busy bar) over a seven-column table of found devices. Search starts poller_, and each successful
 * read replaces searchDevices_ and redraws the table until the window closes, which stops the
 * loop; the window deletes itself on close. Each toolbar action takes the selected device through
 * currentSearchItem and asks for input in a modal dialog. It then sends the change on the global
 * queue and reports the result through an alert. The dialogs only collect input; Cancel ends
 * either one with 0.
 */
#include "SearchWindowController.h"

#include "ConfigParamTool.h"
#include "DEVEvizuv.h"
#include "DevInfoWindowController.h"
#include "PFDispatch.h"
#include "SRAlert.h"
#include "SRLocalizable.h"
#include "SRSearchDeviceViewController.h"
#include "SRServerInfo.h"

#include <QCloseEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// The result text of a change: the literal texts with the code of a failure.
QString changeText(int result, const char* failed, const char* done) {
    // E.g. a result of -1 gives the failure text followed by "-1", and 0 gives the success text
    // alone.
    return result != 0 ? QString::fromUtf8(failed) + QString::number(result) : QString::fromUtf8(done);
}

// The confirm button is handed back through the out-parameter so each dialog can connect its own
// handler; Cancel alone is wired here.
QHBoxLayout* buttonRow(QDialog* dialog, QPushButton** confirm) {
    auto* row = new QHBoxLayout;
    auto* cancel = new QPushButton(SRLocalizedString("Cancel"), dialog);
    *confirm = new QPushButton(SRLocalizedString("Modify"), dialog);
    (*confirm)->setDefault(true);
    row->addStretch(1);
    row->addWidget(cancel);
    row->addWidget(*confirm);
    QObject::connect(cancel, &QPushButton::clicked, dialog, [dialog] { dialog->done(0); });
    return row;
}

} // namespace

SearchWindowController::SearchWindowController(QWidget* parent)
    : QWidget(parent, Qt::Window),
      poller_([this](int r, SearchItems rows) { onRead(r, std::move(rows)); }, this) {
    setObjectName(windowNibName());
    // Deleted on close, together with its child poller; closeEvent stops the loop first.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(ConfigParamTool::appName());
    resize(720, 480);
    auto* top = new QVBoxLayout(this);
    auto* bar = new QHBoxLayout;
    searchButton_ = new QPushButton(SRLocalizedString("Search"), this);
    auto* name = new QPushButton(SRLocalizedString("Modify Name"), this);
    auto* pwd = new QPushButton(SRLocalizedString("Modify Password"), this);
    auto* add = new QPushButton(SRLocalizedString("Add Device"), this);
    searchingIndicator_ = new QProgressBar(this);
    searchingIndicator_->setRange(0, 1);
    searchingIndicator_->setTextVisible(false);
    // Toolbar order, left to right, with the busy bar last.
    for (QWidget* w : std::initializer_list<QWidget*>{searchButton_, name, pwd, add, searchingIndicator_}) {
        bar->addWidget(w);
    }
    top->addLayout(bar);
    const QStringList ids = columnIdentifiers();
    // The column count comes from columnIdentifiers, so those identifiers and the seven titles
    // below must stay the same length and order.
    tableView_ = new QTableWidget(0, static_cast<int>(ids.size()), this);
    const QStringList titles = {SRLocalizedString("Device Name"),  SRLocalizedString("SRID"),
                                SRLocalizedString("Device Model"), SRLocalizedString("Channel"),
                                SRLocalizedString("IP Address"),   SRLocalizedString("Gateway"),
                                SRLocalizedString("Netmask")};
    tableView_->setHorizontalHeaderLabels(titles);
    tableView_->setSelectionBehavior(QAbstractItemView::SelectRows);
    tableView_->setSelectionMode(QAbstractItemView::SingleSelection);
    tableView_->setWordWrap(false);
    tableView_->verticalHeader()->hide();
    top->addWidget(tableView_, 1);
    connect(searchButton_, &QPushButton::clicked, this, &SearchWindowController::onSearch);
    connect(name, &QPushButton::clicked, this, &SearchWindowController::onModifyName);
    connect(pwd, &QPushButton::clicked, this, &SearchWindowController::onModifyPwd);
    connect(add, &QPushButton::clicked, this, &SearchWindowController::addToList);
    // An edited cell names its column.
    connect(tableView_, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* cell) {
        // reloadData's setItem calls also fire itemChanged, and the reloading_ flag keeps those
        // from touching the headers. Columns without a header item are skipped.
        if (!reloading_ && tableView_->horizontalHeaderItem(cell->column()) != nullptr) {
            tableView_->horizontalHeaderItem(cell->column())->setText(cell->text());
        }
    });
    // Starts with no rows.
    windowDidLoad();
}

void SearchWindowController::windowDidLoad() {
    searchDevices_.clear();
}

QStringList SearchWindowController::columnIdentifiers() {
    // Each identifier picks a field in objectValue and lines up with the title at the same index.
    return {QStringLiteral("name"),    QStringLiteral("srid"), QStringLiteral("devicemode"),
            QStringLiteral("channel"), QStringLiteral("ip"),   QStringLiteral("netgate"),
            QStringLiteral("netmask")};
}

QString SearchWindowController::objectValue(const KXSDeviceSearchItem& item, const QString& identifier) {
    const auto& adapters = item.tAdapterTable();
    // Only the first adapter is shown; no adapters, or a null first one, gives null and leaves the
    // last three columns empty.
    const KXSDeviceSearchAdapterItem* first = adapters.empty() ? nullptr : adapters.front().get();
    // The same one-line, 64-unit clamp the search pane uses.
    const auto text = SRSearchDeviceViewController::cellText;
    if (identifier == QLatin1String("name")) {
        return text(item.sDevName());
    }
    if (identifier == QLatin1String("srid")) {
        return text(item.sDevId());
    }
    if (identifier == QLatin1String("devicemode")) {
        return text(item.sDevModel());
    }
    if (identifier == QLatin1String("channel")) {
        return QString::number(item.usChNum());
    }
    if (identifier == QLatin1String("ip")) {
        return first != nullptr ? text(first->sIpaddr()) : QString();
    }
    if (identifier == QLatin1String("netgate")) {
        return first != nullptr ? text(first->sGateway()) : QString();
    }
    if (identifier == QLatin1String("netmask")) {
        return first != nullptr ? text(first->sNetmask()) : QString();
    }
    // An unknown identifier gives an empty cell.
    return QString();
}

void SearchWindowController::onSearch() {
    // There is no stop button here; the search runs until the window closes.
    if (isSearch_) {
        return;
    }
    searchingIndicator_->setRange(0, 0);
    isSearch_ = true;
    poller_.start();
}

void SearchWindowController::onRead(int result, SearchItems rows) {
    // Unlike the pane, each successful read replaces the rows, even with an empty list, and the
    // loop keeps going.
    if (result == 0) {
        setSearchDevices(std::move(rows));
    }
}

void SearchWindowController::setSearchDevices(SearchItems rows) {
    searchDevices_ = std::move(rows);
    reloadData();
}

void SearchWindowController::reloadData() {
    reloading_ = true;
    const QStringList ids = columnIdentifiers();
    // Rows beyond the new count are dropped; every remaining cell is replaced.
    tableView_->setRowCount(static_cast<int>(searchDevices_.size()));
    for (int r = 0; r < static_cast<int>(searchDevices_.size()); ++r) {
        for (int c = 0; c < static_cast<int>(ids.size()); ++c) {
            tableView_->setItem(
                r, c, new QTableWidgetItem(objectValue(*searchDevices_[static_cast<size_t>(r)], ids[c])));
        }
    }
    reloading_ = false;
}

void SearchWindowController::closeEvent(QCloseEvent* event) {
    // The loop is stopped before the base handler lets the close go on.
    windowWillClose();
    QWidget::closeEvent(event);
}

void SearchWindowController::windowWillClose() {
    isSearch_ = false;
    // Checking first avoids queuing a stop on the shared client's search when this window has none
    // running.
    if (poller_.running()) {
        poller_.stop();
    }
    searchingIndicator_->setRange(0, 1);
}

std::shared_ptr<KXSDeviceSearchItem> SearchWindowController::currentSearchItem() const {
    const QList<QTableWidgetItem*> selected = tableView_->selectedItems();
    if (selected.isEmpty()) {
        return nullptr;
    }
    // Single row selection: the first selected cell's row, bounds-checked against searchDevices_.
    const int row = selected.front()->row();
    if (row < 0 || row >= static_cast<int>(searchDevices_.size())) {
        return nullptr;
    }
    return searchDevices_[static_cast<size_t>(row)];
}

void SearchWindowController::onModifyName() {
    std::shared_ptr<KXSDeviceSearchItem> item = currentSearchItem();
    if (!item) {
        return;
    }
    // The found device is passed in so the dialog can show its current name.
    SearchNameWindowController dialog(item, this);
    if (dialog.exec() == 0) {
        return;
    }
    // Read after exec returns but before the dialog goes out of scope; the copy travels into the
    // closure.
    const std::string name = dialog.nameTextField->text().toStdString();
    tbxpf::DispatchQueue::globalQueue().async([item, name] {
        const int result = DEVEvizuv::shareClient()->modifyDevName(item.get(), name);
        showAlert(changeText(result, "修改失败:", "修改成功"));
    });
}

void SearchWindowController::onModifyPwd() {
    std::shared_ptr<KXSDeviceSearchItem> item = currentSearchItem();
    if (!item) {
        return;
    }
    SearchModifyPwdWindowController dialog(this);
    if (dialog.exec() == 0) {
        return;
    }
    const std::string oldPwd = dialog.oldPwdTextField->text().toStdString();
    // The confirm field is sent as the new password; onModify has already required it to match the
    // new-password field.
    const std::string newPwd = dialog.fixedPwdTextField->text().toStdString();
    tbxpf::DispatchQueue::globalQueue().async([item, oldPwd, newPwd] {
        const int result = DEVEvizuv::shareClient()->modifyDevPassword(item.get(), oldPwd, newPwd);
        showAlert(changeText(result, "修改失败:", "修改成功"));
    });
}

void SearchWindowController::addToList() {
    std::shared_ptr<KXSDeviceSearchItem> item = currentSearchItem();
    if (!item) {
        return;
    }
    DevInfoWindowController dialog(this);
    dialog.setIsAddAction(true);
    // Direct connection mode, where the search pane's "Add Device" uses P2P.
    dialog.setItem(SRSearchDeviceViewController::nodeForSearchItem(*item, KXSConnModeDirect));
    if (dialog.window()->exec() == 0) {
        return;
    }
    KXSDevNodePtr node = dialog.outputItem();
    node->setParentNodeId(SRServerInfo::parentNodeId());
    tbxpf::DispatchQueue::globalQueue().async([node] {
        const int result = DEVEvizuv::shareClient()->addDeviceNodeEx(*node);
        showAlert(changeText(result, "添加失败:", "添加成功"));
    });
}

// ---- Dialogs -------------------------------------------------------------------------------

SearchNameWindowController::SearchNameWindowController(std::shared_ptr<KXSDeviceSearchItem> item,
                                                       QWidget* parent)
    : QDialog(parent), item_(std::move(item)) {
    setObjectName(QStringLiteral("SearchNameWindowController"));
    auto* top = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    oldNameTextField = new QLineEdit(this);
    // The current name is shown for reference only.
    oldNameTextField->setReadOnly(true);
    // A null item shows an empty name.
    oldNameTextField->setText(item_ ? QString::fromStdString(item_->sDevName()) : QString());
    nameTextField = new QLineEdit(this);
    form->addRow(SRLocalizedString("Name"), oldNameTextField);
    form->addRow(SRLocalizedString("New Name"), nameTextField);
    top->addLayout(form);
    top->addLayout(buttonRow(this, &modifyButton));
    connect(modifyButton, &QPushButton::clicked, this, &SearchNameWindowController::onModify);
}

SearchModifyPwdWindowController::SearchModifyPwdWindowController(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("SearchModifyPwdWindowController"));
    auto* top = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    oldPwdTextField = new QLineEdit(this);
    nowPwdTextField = new QLineEdit(this);
    fixedPwdTextField = new QLineEdit(this);
    // All three fields are masked.
    for (QLineEdit* f : {oldPwdTextField, nowPwdTextField, fixedPwdTextField}) {
        f->setEchoMode(QLineEdit::Password);
    }
    form->addRow(SRLocalizedString("Old Password"), oldPwdTextField);
    form->addRow(SRLocalizedString("New Password"), nowPwdTextField);
    form->addRow(SRLocalizedString("Confirm Password"), fixedPwdTextField);
    top->addLayout(form);
    top->addLayout(buttonRow(this, &modifyButton));
    connect(modifyButton, &QPushButton::clicked, this, &SearchModifyPwdWindowController::onModify);
}

void SearchModifyPwdWindowController::onModify() {
    // A mismatch keeps the dialog open after the alert; the old password is not checked here.
    if (nowPwdTextField->text() != fixedPwdTextField->text()) {
        showAlert(QString::fromUtf8("密码和确认密码不一致"));
        return;
    }
    // Makes exec return 1, which onModifyPwd takes as confirmed.
    done(1);
}
