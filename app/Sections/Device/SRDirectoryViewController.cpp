/*
 * Builds a directory pane with a name field and an OK button. The button reads "Modify The Name"
 * when the item already has a name and "Add Directory" otherwise. OK checks the name and the item
 * first. With a touch block set (the rename path), OK only calls the block. Otherwise it adds a
 * directory node under the item on the global queue and reports the result on the main queue
 * through addFinished.
 */
#include "SRDirectoryViewController.h"

#include "DEVEvizuv.h"
#include "PFDispatch.h"
#include "SRAlert.h"
#include "SRDeviceConfigViewController.h"
#include "SRLocalizable.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The configuration pane makes its rename panes through this.
[[maybe_unused]] const bool g_renamePaneRegistered = [] {
    // Runs during static initialization of this translation unit, so the configuration pane can
    // make rename panes once the program is running.
    SRDeviceConfigViewController::setRenamePaneMaker(
        [](QWidget* parent, const KXSDevNodePtr& item, std::function<void(QString)> done) -> QWidget* {
            return SRDirectoryViewController::renamePane(parent, item, std::move(done));
        });
    return true;
}();

} // namespace

SRDirectoryViewController* SRDirectoryViewController::renamePane(QWidget* parent, const KXSDevNodePtr& item,
                                                                 std::function<void(QString)> done) {
    auto* pane = new SRDirectoryViewController(item, parent);
    // The block reads the field when OK fires, so done gets the text typed by then. The int
    // argument is ignored.
    pane->setTouchBlock([pane, done = std::move(done)](int) { done(pane->nodeNameString()); });
    return pane;
}

SRDirectoryViewController::SRDirectoryViewController(KXSDevNodePtr item, QWidget* parent)
    : QWidget(parent), item_(std::move(item)) {
    setObjectName(nibName());
    auto* top = new QVBoxLayout(this);
    nameTextField_ = new QLineEdit(this);
    okButton_ = new QPushButton(this);
    top->addWidget(nameTextField_);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(okButton_);
    top->addLayout(row);
    top->addStretch(1);
    connect(okButton_, &QPushButton::clicked, this, &SRDirectoryViewController::onOk);
    awakeFromNib();
}

void SRDirectoryViewController::awakeFromNib() {
    nameTextField_->setPlaceholderText(SRLocalizedString("Directory Name"));
    // No item, or an item with an empty name, gets the add title and an empty field.
    if (item_ && !item_->nodeName().empty()) {
        nameTextField_->setText(QString::fromStdString(item_->nodeName()));
        okButton_->setText(SRLocalizedString("Modify The Name"));
    } else {
        okButton_->setText(SRLocalizedString("Add Directory"));
    }
}

QString SRDirectoryViewController::nodeNameString() const {
    return nameTextField_->text();
}

void SRDirectoryViewController::onOk() {
    const QString name = nameTextField_->text();
    if (name.isEmpty()) {
        showAlert(SRLocalizedString("The Name Of Directory Can Not Be Empty"));
        return;
    }
    if (!item_) {
        showAlert(SRLocalizedString("Please Choose a Directory"));
        return;
    }
    // The rename path returns before the type check, so any node type can be renamed.
    if (touchBlock_) {
        touchBlock_(1);
        return;
    }
    // Only a root or a directory can parent the new directory.
    if (item_->nodeType() != KXSNodeTypeRoot && item_->nodeType() != KXSNodeTypeDirectory) {
        showAlert(SRLocalizedString("Please Choose a Directory"));
        return;
    }
    auto node = std::make_shared<KXSDevNodeItem>();
    node->setNodeType(KXSNodeTypeDirectory);
    node->setNodeName(name.toStdString());
    node->setParentNodeId(item_->nodeId());
    // The pane stays disabled until the main-queue answer re-enables it, so a second OK cannot
    // send a duplicate add while one is pending.
    setEnabled(false);
    // Copied on the worker, read on the main queue only.
    auto self = std::make_shared<QPointer<SRDirectoryViewController>>(this);
    tbxpf::DispatchQueue::globalQueue().async([self, node] {
        DEVEvizuv* client = DEVEvizuv::shareClient();
        const int result = client->addDeviceNodeEx(*node);
        // The last error is read on the same worker thread, right after the failing call that set
        // it.
        if (result != 0) {
            showAlert(SRLocalizedString("Add Failed"));
            client->showLastErrorInfo();
        } else {
            showAlert(SRLocalizedString("Add Success"));
        }
        tbxpf::DispatchQueue::mainQueue().async([self, result] {
            // A pane destroyed before the answer arrives reads as null here, and the answer is
            // then dropped.
            if (!self->isNull()) {
                (*self)->setEnabled(true);
                emit(*self)->addFinished(result);
            }
        });
    });
}
