// The login window, the application's first window: user name and password, keep password,
// automatic login at start, the server settings, registration and the forgotten-password
// window, and Exit. A successful login fetches the device tree, starts the pushed updates,
// shows the main window and closes this one.
#pragma once

#include <QWidget>

class QAbstractButton;
class QCheckBox;
class QLineEdit;
class QProgressBar;
class QPushButton;
class SornaAppDelegate;

class LoginWindowController : public QWidget {
    Q_OBJECT
  public:
    // Loads the window (windowDidLoad); with automatic login on, the login starts at once.
    explicit LoginWindowController(SornaAppDelegate* delegate, QWidget* parent = nullptr);
    ~LoginWindowController() override;

    static QString windowNibName() { return QStringLiteral("LoginWindowController"); }

    // The localized texts of the views tagged 1 to 9 (labels, check boxes and buttons).
    void initLanguage();
    // The view carrying the tag ("tag" property), or none.
    QWidget* viewWithTag(int tag) const;

    // Login button and automatic login. While a login runs, another is not started: two
    // logins would race on the shared client.
    void onLogin();
    void onSavePwd();
    void onAutoLogin();
    void onSetting();
    void onRegister();
    void onForgetPwd();
    // Ends the process at once with status 0.
    [[noreturn]] void onExit();

    bool isLogin() const { return isLogin_; }
    QLineEdit* userTextField() const { return userTextField_; }
    QLineEdit* pwdTextField() const { return pwdTextField_; }
    QCheckBox* savePwdButton() const { return savePwdButton_; }
    QCheckBox* autoPlayButton() const { return autoPlayButton_; }
    QProgressBar* progressIndicator() const { return progressIndicator_; }
    QPushButton* loginButton() const { return loginButton_; }

  private:
    void windowDidLoad();
    // GUI thread: the login's result.
    void loginFinished(int result);

    SornaAppDelegate* delegate_;
    QLineEdit* userTextField_ = nullptr;
    QLineEdit* pwdTextField_ = nullptr;
    QCheckBox* savePwdButton_ = nullptr;
    QCheckBox* autoPlayButton_ = nullptr;
    QProgressBar* progressIndicator_ = nullptr;
    QPushButton* loginButton_ = nullptr;
    bool isLogin_ = false;
};
