// The server settings sheet of the login window: the cloud server's address and port, stored
// as typed (a wrong value shows up as a failed login).
#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

class ServerWindowController : public QDialog {
    Q_OBJECT
  public:
    // Modal to the parent window only; deleted when it closes.
    explicit ServerWindowController(QWidget* parent = nullptr);

    static QString windowNibName() { return QStringLiteral("ServerWindowController"); }

    // Stores both texts as typed, then closes.
    void onOK();
    void onCancel();

    QLineEdit* addressTextField() const { return addressTextField_; }
    QLineEdit* portTextField() const { return portTextField_; }

    QPushButton* _ok = nullptr;
    QPushButton* _cancel = nullptr;
    QLabel* _searverAddress = nullptr;
    QLabel* _searverPort = nullptr;

  private:
    void windowDidLoad();

    QLineEdit* addressTextField_ = nullptr;
    QLineEdit* portTextField_ = nullptr;
};
