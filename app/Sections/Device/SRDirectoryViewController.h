// The directory pane of the device manager (a new directory under the item) and the rename
// pane of the configuration pane (an item with a name and a touch block). The pane keeps the
// item it was opened for: a rename applies to that node whatever the tree selects meanwhile.
#pragma once

#include "DeviceViewController.h"

#include <QWidget>

#include <functional>

class QLineEdit;
class QPushButton;

class SRDirectoryViewController : public QWidget {
    Q_OBJECT
  public:
    // An item with a name makes a rename pane ("Modify The Name").
    explicit SRDirectoryViewController(KXSDevNodePtr item = nullptr, QWidget* parent = nullptr);

    static QString nibName() { return QStringLiteral("SRDirectoryViewController"); }

    // The configuration pane's rename pane for the node: OK with a name hands it to done.
    // Registered with the pane at start.
    static SRDirectoryViewController* renamePane(QWidget* parent, const KXSDevNodePtr& item,
                                                 std::function<void(QString)> done);

    KXSDevNodePtr item() const { return item_; }
    void setItem(KXSDevNodePtr item) { item_ = std::move(item); }
    void setTouchBlock(std::function<void(int)> block) { touchBlock_ = std::move(block); }
    QString nodeNameString() const;

    void onOk();

    QLineEdit* nameTextField() const { return nameTextField_; }
    QPushButton* okButton() const { return okButton_; }

  signals:
    // After an add answered: its result (0 success).
    void addFinished(int result);

  private:
    void awakeFromNib();

    KXSDevNodePtr item_;
    std::function<void(int)> touchBlock_;
    QLineEdit* nameTextField_ = nullptr;
    QPushButton* okButton_ = nullptr;
};
