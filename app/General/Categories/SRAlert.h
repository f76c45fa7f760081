// The application's alerts. Texts are shown as plain text: a message that carries markup
// (a server's reply, say) is shown as it is, never rendered.
#pragma once

#include <QString>

// From any thread: on the main queue, a modal alert titled "Note" with an "OK" button and
// the text. The standard way the application reports a failure; callers append error
// codes as "%@:%d".
void showAlert(const QString& text);

// From any thread: on the main thread, without waiting for it, a modal warning alert with
// the text and an "OK" button.
void showAlertOnlyMessage(const QString& text);

// GUI thread: runs a modal alert with the message, the informative text and one button
// with that title, and returns when it is answered.
void runModalAlert(const QString& message, const QString& informative, const QString& buttonTitle);
