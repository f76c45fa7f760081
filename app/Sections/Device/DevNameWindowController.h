// The tree's rename dialog: renames its item on the server itself (on a worker, the dialog
// disabled meanwhile); 1 after a rename, 0 for Cancel. A failed rename leaves it open.
#pragma once

#include "DeviceViewController.h"

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

class DevNameWindowController : public QDialog {
    Q_OBJECT
  public:
    explicit DevNameWindowController(QWidget* parent = nullptr);

    static QString windowNibName() { return QStringLiteral("DevNameWindowController"); }

    // Shows the item's type and name.
    void setItem(KXSDevNodePtr item);
    KXSDevNodePtr item() const { return item_; }

    void onModifyName();
    void onCancel();

    QLineEdit* typeTextField() const { return typeTextField_; }
    QLineEdit* nameTextField() const { return nameTextField_; }
    QPushButton* modifyButton() const { return modifyButton_; }

  private:
    KXSDevNodePtr item_;
    QLabel* typeLabel_ = nullptr;
    QLabel* nameLabel_ = nullptr;
    QLineEdit* typeTextField_ = nullptr;
    QLineEdit* nameTextField_ = nullptr;
    QPushButton* modifyButton_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
};
