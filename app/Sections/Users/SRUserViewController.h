// The user management section (tag 5): the account's password change.
#pragma once

#include "SRBaseViewController.h"

class QGroupBox;
class QLineEdit;
class QPushButton;

class SRUserViewController : public SRBaseViewController {
    Q_OBJECT
  public:
    explicit SRUserViewController(QWidget* parent = nullptr);

    QWidget* viewWithTag(int tag) const;
    // Checks the fields, then changes the password of the logged-in user on a worker; the
    // result is an alert.
    void onModify();
    // Empties the three fields.
    void onCancel();

    QLineEdit* oldPwdTextField() const { return oldPwdTextField_; }
    QLineEdit* pwdTextField() const { return pwdTextField_; }
    QLineEdit* fixedPwdTextField() const { return fixedPwdTextField_; }
    QGroupBox* _pwdBox = nullptr;

  private:
    void awakeFromNib();

    QLineEdit* oldPwdTextField_ = nullptr;
    QLineEdit* pwdTextField_ = nullptr;
    QLineEdit* fixedPwdTextField_ = nullptr;
};
