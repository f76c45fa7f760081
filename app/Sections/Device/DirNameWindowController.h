// The tree's new-directory dialog: the name; 1 for a non-empty name, 0 for Cancel.
#pragma once

#include <QDialog>

class QLineEdit;
class QPushButton;

class DirNameWindowController : public QDialog {
    Q_OBJECT
  public:
    explicit DirNameWindowController(QWidget* parent = nullptr);

    static QString windowNibName() { return QStringLiteral("DirNameWindowController"); }

    void onAddDir();
    void onCancel();

    QLineEdit* nameTextField() const { return nameTextField_; }
    QPushButton* addButton() const { return addButton_; }

  private:
    QLineEdit* nameTextField_ = nullptr;
    QPushButton* addButton_ = nullptr;
};
