// The forgotten-password window, opened from the login window: the registered e-mail address
// of a user, and a password-reset mail to it.
#pragma once

#include <QWidget>

#include <functional>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;

class ForgetPwdWindowController : public QWidget {
    Q_OBJECT
  public:
    // A window of its own, deleted when it closes.
    explicit ForgetPwdWindowController(QWidget* parent = nullptr);

    static QString windowNibName() { return QStringLiteral("ForgetPwdWindowController"); }

    // Each request runs on a worker (it may wait for the connection) with the buttons
    // disabled. The e-mail found is shown as "Email:<address>"; a failure shows nothing.
    void onQueryEmail();
    // "Please Check Mail" once the reset mail is sent; a failure is only logged.
    void findPassword();

    bool isBusy() const { return busy_; }
    QLineEdit* userTextField() const { return userTextField_; }
    QLabel* _username = nullptr;
    QPushButton* _queryMail = nullptr;
    QPushButton* _getbackPwd = nullptr;

  private:
    void windowDidLoad();
    // Runs the request on a worker with the shared client aimed at the stored server; the
    // result comes back on the GUI thread.
    void runRequest(std::function<int(const std::string& user, std::string* email)> request,
                    std::function<void(int result, const std::string& email)> done);

    QLineEdit* userTextField_ = nullptr;
    bool busy_ = false;
};
