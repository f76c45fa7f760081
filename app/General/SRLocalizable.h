// The application's string table: user-visible texts are looked up by their English phrase
// (a few by another key). A key without an entry is shown as it is.
#pragma once

#include <QString>

QString SRLocalizedString(const char* key);
QString SRLocalizedString(const QString& key);
