// The registration window, opened from the login window: a new cloud account from user name,
// password (twice), e-mail, name and phone, sent once the privacy policy is agreed to.
#pragma once

#include <QWidget>

class QCheckBox;
class QLineEdit;
class QPushButton;

class RegisterWindowController : public QWidget {
    Q_OBJECT
  public:
    // A window of its own, deleted when it closes.
    explicit RegisterWindowController(QWidget* parent = nullptr);

    static QString windowNibName() { return QStringLiteral("RegisterWindowController"); }

    QWidget* viewWithTag(int tag) const;
    // The Register button (tag 7) is enabled exactly while the agree box is on.
    void onCheckPrivacy();
    void onPrivacy();
    // The checks in order, the first failing one shown; then the registration on a worker
    // (it may wait for the connection), this window's buttons disabled meanwhile.
    void onRegister();
    void onClose();
    // A modal alert: "Note", the text, "OK".
    static void MyAlert(const QString& text);

    bool isRegistering() const { return registering_; }
    QLineEdit* userTextField() const { return userTextField_; }
    QLineEdit* passwordTextField() const { return passwordTextField_; }
    QLineEdit* fixPasswordTextField() const { return fixPasswordTextField_; }
    QLineEdit* emailTextField() const { return emailTextField_; }
    QLineEdit* nameTextField() const { return nameTextField_; }
    QLineEdit* phoneTextField() const { return phoneTextField_; }
    QCheckBox* checkButton() const { return checkButton_; }
    QPushButton* privacyButton() const { return privacyButton_; }

  private:
    void windowDidLoad();
    void registerFinished(int result);

    QLineEdit* userTextField_ = nullptr;
    QLineEdit* passwordTextField_ = nullptr;
    QLineEdit* fixPasswordTextField_ = nullptr;
    QLineEdit* emailTextField_ = nullptr;
    QLineEdit* nameTextField_ = nullptr;
    QLineEdit* phoneTextField_ = nullptr;
    QCheckBox* checkButton_ = nullptr;
    QPushButton* privacyButton_ = nullptr;
    QPushButton* registerButton_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    bool registering_ = false;
};
