// Cut, copy, paste and select all on Ctrl-x, c, v and a in every text field of the
// application. Exactly Ctrl: with any other modifier added (Ctrl-Shift-c, say) the key
// gets the field's standard handling.
#pragma once

#include <QObject>

class SRTextFieldShortcuts : public QObject {
    Q_OBJECT
  public:
    // Installs one filter on the application (once).
    static void install();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    using QObject::QObject;
};
