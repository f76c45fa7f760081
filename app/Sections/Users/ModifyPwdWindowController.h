// A password change window of its own (the user section holds the one in use).
#pragma once

#include <QWidget>

class QLineEdit;

class ModifyPwdWindowController : public QWidget {
    Q_OBJECT
  public:
    // Deleted when it closes.
    explicit ModifyPwdWindowController(QWidget* parent = nullptr);

    // Checks the fields like the user section, then sends the change.
    void onModify();
    void onCancel();

    QLineEdit* oldPwdTextField() const { return oldPwdTextField_; }
    QLineEdit* pwdTextField() const { return pwdTextField_; }
    QLineEdit* fixedPwdTextField() const { return fixedPwdTextField_; }

  private:
    QLineEdit* oldPwdTextField_ = nullptr;
    QLineEdit* pwdTextField_ = nullptr;
    QLineEdit* fixedPwdTextField_ = nullptr;
};
