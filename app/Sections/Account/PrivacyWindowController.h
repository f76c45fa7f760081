// The privacy policy window of the registration: the brand's privacy text.
#pragma once

#include <QWidget>

class QTextEdit;

class PrivacyWindowController : public QWidget {
    Q_OBJECT
  public:
    // A window of its own, deleted when it closes.
    explicit PrivacyWindowController(QWidget* parent = nullptr);

    static QString windowNibName() { return QStringLiteral("PrivacyWindowController"); }

    // The text view (tag 1).
    QTextEdit* textView() const { return textView_; }

  private:
    QTextEdit* textView_ = nullptr;
};
