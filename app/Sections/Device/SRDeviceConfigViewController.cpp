/*
 * Drives the device configuration pane: five buttons, each with a status icon, run actions on the
 * device tree's current node and put their view in the right-hand area. Every action first marks
 * its icon and empties the right area with removeSubviews. It then either alerts about a missing
 * selection or starts its work. Server calls go through requests_, whose completion runs the
 * follow-up here, or straight to the global dispatch queue. Edit forms and rename panes come from
 * makers that other files register through the static setters.
 */
#include "SRDeviceConfigViewController.h"

#include "DeleteNodeAlert.h"
#include "DEVEvizuv.h"
#include "PFDispatch.h"
#include "SR2AlertSetViewController.h"
#include "SRAlert.h"
#include "SRAlertInfoViewController.h"
#include "SRLocalizable.h"

#include <QAbstractButton>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// A function-local static is built on its first call. A maker registered from another file's
// static initialiser therefore finds it constructed, whatever order the files are initialised in.
SRDeviceConfigViewController::DeviceFormMaker& deviceFormMaker() {
    static SRDeviceConfigViewController::DeviceFormMaker maker;
    return maker;
}

SRDeviceConfigViewController::RenamePaneMaker& renamePaneMaker() {
    static SRDeviceConfigViewController::RenamePaneMaker maker;
    return maker;
}

bool isRealNode(const KXSDevNodePtr& node) {
    // Only nodes whose type lies between KXSNodeTypeDirectory and KXSNodeTypeIpc count; a null
    // pointer never does.
    return node && node->nodeType() >= KXSNodeTypeDirectory && node->nodeType() <= KXSNodeTypeIpc;
}

// The action icons: "d9.png" marks the action chosen last, "d10.png" the others.
void setIcon(QLabel* icon, const char* name) {
    // The icon is drawn rather than loaded: a red filled circle for the marked name, a grey
    // outline otherwise. The name is kept as the "imageName" property so the label's state can be
    // read back.
    QPixmap pixmap(12, 12);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const bool marked = qstrcmp(name, "d9.png") == 0;
    p.setPen(QPen(marked ? QColor(221, 28, 41) : QColor(150, 150, 150), 1.5));
    p.setBrush(marked ? QColor(221, 28, 41) : QColor(Qt::transparent));
    p.drawEllipse(QRectF(1.5, 1.5, 9, 9));
    p.end();
    icon->setPixmap(pixmap);
    icon->setProperty("imageName", QString::fromLatin1(name));
}

void noteAlert(const char* key) {
    runModalAlert(SRLocalizedString("Note"), SRLocalizedString(key), SRLocalizedString("OK"));
}

} // namespace

void SRDeviceConfigViewController::setDeviceFormMaker(DeviceFormMaker maker) {
    deviceFormMaker() = std::move(maker);
}

void SRDeviceConfigViewController::setRenamePaneMaker(RenamePaneMaker maker) {
    renamePaneMaker() = std::move(maker);
}

SRDeviceConfigViewController::SRDeviceConfigViewController(QWidget* parent) : QWidget(parent) {
    setObjectName(nibName());
    auto* top = new QHBoxLayout(this);
    auto* actions = new QGridLayout;
    QLabel** icons[] = {&paramIconImageView_, &nameIconImageView_, &alertIconImageView_,
                        &alertInfoIconImageView_, &deleteIconImageView_};
    const char* const titles[] = {"Modify Connect Param", "Modify The Name", "Set Alarm and Defence",
                                  "Alarm Logging", "Delete"};
    void (SRDeviceConfigViewController::*const handlers[])() = {
        &SRDeviceConfigViewController::onModifyParams, &SRDeviceConfigViewController::onModifyName,
        &SRDeviceConfigViewController::onConfigAlert, &SRDeviceConfigViewController::onShowAlertInfo,
        &SRDeviceConfigViewController::onDeleteNode};
    QFont font = this->font();
    font.setPixelSize(12);
    // Button i gets tag 10 + i, so tag 12 is the alarm settings action; actionButton relies on
    // this numbering.
    for (int i = 0; i < 5; ++i) {
        *icons[i] = new QLabel(this);
        setIcon(*icons[i], "d10.png");
        buttons_[i] = new QPushButton(this);
        buttons_[i]->setProperty("tag", 10 + i);
        buttons_[i]->setFont(font);
        buttons_[i]->setText(SRLocalizedString(titles[i]));
        connect(buttons_[i], &QPushButton::clicked, this, handlers[i]);
        actions->addWidget(*icons[i], i, 0);
        actions->addWidget(buttons_[i], i, 1);
    }
    // Row 5 takes the spare height, which pushes the progress bar in row 6 below the buttons.
    actions->setRowStretch(5, 1);
    waitProcess_ = new QProgressBar(this);
    // A range of 0 to 0 makes the bar an indeterminate busy indicator.
    waitProcess_->setRange(0, 0);
    waitProcess_->hide();
    actions->addWidget(waitProcess_, 6, 0, 1, 2);
    top->addLayout(actions);
    rightLayoutView_ = new QWidget(this);
    rightLayoutView_->setObjectName(QStringLiteral("rightLayoutView"));
    auto* right = new QVBoxLayout(rightLayoutView_);
    right->setContentsMargins(0, 0, 0, 0);
    top->addWidget(rightLayoutView_, 1);
}

void SRDeviceConfigViewController::setDeviceViewController(DeviceViewController* tree) {
    if (tree == deviceViewController_) {
        return;
    }
    // The old tree's connection is dropped first, so a pane moved between trees follows only the
    // newest one.
    disconnect(selectionConnection_);
    deviceViewController_ = tree;
    if (tree != nullptr) {
        selectionConnection_ = connect(tree, &DeviceViewController::currentItemChanged, this,
                                       &SRDeviceConfigViewController::followSelection);
    }
}

void SRDeviceConfigViewController::followSelection(const KXSDevNodePtr& node) {
    // Selection changes matter only while a rename pane is on show. The QPointer also reads null
    // once the pane itself is destroyed.
    if (renamePane_.isNull()) {
        return;
    }
    if (!isRealNode(node)) {
        removeSubviews();
        return;
    }
    // The same node again (the tree reloaded it, renamed): the pane keeps what was typed.
    if (node->nodeId() != renameNodeId_) {
        onModifyName();
    }
}

QPushButton* SRDeviceConfigViewController::actionButton(int tag) const {
    // Tags 10 to 14 index buttons_ 0 to 4; tag 9 or 15 gives null.
    return tag >= 10 && tag <= 14 ? buttons_[tag - 10] : nullptr;
}

KXSDevNodePtr SRDeviceConfigViewController::currentNodeItem() const {
    return deviceViewController_ != nullptr ? deviceViewController_->currentItem() : nullptr;
}

void SRDeviceConfigViewController::resetSelectImageViewIcon(QLabel* icon) {
    if (selectImageView_ != nullptr) {
        setIcon(selectImageView_, "d10.png");
    }
    setIcon(icon, "d9.png");
    selectImageView_ = icon;
}

void SRDeviceConfigViewController::removeSubviews() {
    // Cleared first, so followSelection stops reacting as soon as the rename pane leaves.
    renamePane_.clear();
    for (QWidget* w : rightLayoutView_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        w->hide();
        rightLayoutView_->layout()->removeWidget(w);
        // The alarm settings pane is moved to this widget instead of being deleted, so
        // onConfigAlert can show the same instance again with its state. Every other view is
        // deleted after the current event.
        if (w == vc_) {
            vc_->setParent(this); // kept for the next use, out of the right area
            vc_->hide();
        } else {
            w->deleteLater();
        }
    }
}

void SRDeviceConfigViewController::addSubview(QWidget* view) {
    view->setParent(rightLayoutView_);
    rightLayoutView_->layout()->addWidget(view);
    view->show();
}

void SRDeviceConfigViewController::showNoSelectDeviceOrDVRChildNodeAlert() {
    noteAlert("Please choose the device(except the channel of DVR)");
}

void SRDeviceConfigViewController::showNoSelectAlert() {
    noteAlert("Please First Choose One Directory or Device");
}

void SRDeviceConfigViewController::onModifyParams() {
    resetSelectImageViewIcon(paramIconImageView_);
    removeSubviews();
    KXSDevNodePtr node =
        deviceViewController_ != nullptr ? deviceViewController_->currentNotDVRSubNode() : nullptr;
    if (!node) {
        showNoSelectDeviceOrDVRChildNodeAlert();
        return;
    }
    // The query fills a copy off the GUI thread; the node takes the connection on the GUI
    // thread, where the views read it.
    KXSDevNodePtr scratch = node->copy();
    // Both lambdas hold the scratch pointer, so the copy stays alive until the query and its
    // completion are done.
    requests_.run([scratch] { return DEVEvizuv::shareClient()->queryDeviceNodeInfo(*scratch); },
                  [this, node, scratch](int result) {
                      if (result != 0) {
                          return;
                      }
                      // Only the KXSDeviceConnItem part of the node is overwritten. The queried
                      // connection fields replace the old ones, and the rest of the node stays as
                      // it was.
                      static_cast<KXSDeviceConnItem&>(*node) =
                          static_cast<const KXSDeviceConnItem&>(*scratch);
                      // With no registered maker the query still runs, but nothing is shown.
                      if (!deviceFormMaker()) {
                          return;
                      }
                      QWidget* form =
                          deviceFormMaker()(rightLayoutView_, node, [node](KXSDevNodePtr outputItem) {
                              modifyConnectParam(node, outputItem);
                          });
                      if (form != nullptr) {
                          addSubview(form);
                      }
                  });
}

void SRDeviceConfigViewController::modifyConnectParam(const KXSDevNodePtr& item,
                                                      const KXSDevNodePtr& outputItem) {
    if (!item || !outputItem) {
        return;
    }
    // The send and its alert both run on the global queue; the captured shared pointers keep both
    // nodes alive until then.
    tbxpf::DispatchQueue::globalQueue().async([item, outputItem] {
        const int result = DEVEvizuv::shareClient()->modifyDeviceConnectParam(*item, *outputItem);
        showAlert(SRLocalizedString(result != 0 ? "Modify Failed" : "Modify Success"));
    });
}

void SRDeviceConfigViewController::onModifyName() {
    resetSelectImageViewIcon(nameIconImageView_);
    removeSubviews();
    KXSDevNodePtr node = currentNodeItem();
    if (!isRealNode(node)) {
        showNoSelectAlert();
        return;
    }
    if (!renamePaneMaker()) {
        return;
    }
    // The rename is for the node the pane was opened for; the pane is opened again for each
    // node the tree chooses while it is on show (followSelection), so that is the one selected.
    QPointer<SRDeviceConfigViewController> self(this);
    // self guards the callback: if this pane is destroyed before a name is submitted, the rename
    // is dropped.
    QWidget* pane = renamePaneMaker()(rightLayoutView_, node, [self, node](QString name) {
        if (self) {
            self->renameNode(node, name);
        }
    });
    if (pane != nullptr) {
        addSubview(pane);
        renamePane_ = pane;
        // followSelection compares against this id, so reselecting the same node keeps the pane
        // and its typed text.
        renameNodeId_ = node->nodeId();
    }
}

void SRDeviceConfigViewController::renameNode(const KXSDevNodePtr& item, const QString& newName) {
    if (!item) {
        return;
    }
    const std::string name = newName.toStdString();
    requests_.run([item, name] { return DEVEvizuv::shareClient()->modifyServerDevOrNodeName(*item, name); },
                  [item, name](int result) {
                      if (result != 0) {
                          return;
                      }
                      // The local name changes only after the server accepted it; on failure
                      // nothing is shown or changed.
                      noteAlert("Modify Success");
                      item->setNodeName(name);
                      DEVEvizuv::shareClient()->ManualUpdatModifyeDeviceUI(item);
                  });
}

void SRDeviceConfigViewController::onConfigAlert() {
    resetSelectImageViewIcon(alertIconImageView_);
    removeSubviews();
    // Created on first use with the tree known at that moment, then reused by every later visit.
    if (vc_ == nullptr) {
        vc_ = new SR2AlertSetViewController(this);
        vc_->setDeviceView(deviceViewController_);
    }
    addSubview(vc_);
}

void SRDeviceConfigViewController::onShowAlertInfo() {
    resetSelectImageViewIcon(alertInfoIconImageView_);
    removeSubviews();
    waitProcess_->show();
    // The list is shared between the worker, which fills it, and the completion, which copies it
    // into the new table view.
    auto infos = std::make_shared<KXSAlarmRecordList>();
    // The result is not examined: whatever the list holds is shown, empty after a failure.
    requests_.run(
        [infos] {
            return DEVEvizuv::shareClient()->armQueryArmLog(nullptr, 0, KXSDateTime{}, KXSDateTime{},
                                                            infos.get());
        },
        [this, infos](int) {
            // The busy bar shown before the query is hidden here, whatever the result.
            waitProcess_->hide();
            addSubview(new SRAlertInfoViewController(*infos));
        });
}

void SRDeviceConfigViewController::onDeleteNode() {
    resetSelectImageViewIcon(deleteIconImageView_);
    removeSubviews();
    KXSDevNodePtr node = currentNodeItem();
    if (!isRealNode(node)) {
        showNoSelectAlert();
        return;
    }
    // Nothing is sent when the user declines.
    if (!confirmDeleteNode(this, SRLocalizedString("Note"), SRLocalizedString("Device"), node->nodeName())) {
        return;
    }
    tbxpf::DispatchQueue::globalQueue().async([node] {
        DEVEvizuv* client = DEVEvizuv::shareClient();
        const int result = client->deleteDeviceNode(*node);
        showAlert(SRLocalizedString(result != 0 ? "Delete Failed" : "Delete Success"));
        // The trees are updated only after a successful delete.
        if (result == 0) {
            client->ManualUpdateDelDeviceUI(node);
        }
    });
}
