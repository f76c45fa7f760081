// Text checks of the account windows.
#pragma once

#include <QString>

// The whole text is an e-mail address of the form the registration accepts: name characters,
// "@", a host, and a last part of 2 to 4 letters after the last dot.
bool isValidEmail(const QString& text);
