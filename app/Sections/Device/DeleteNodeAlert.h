// The confirmation asked before a directory or device is deleted.
#pragma once

#include <QString>
#include <QWidget>

#include <string>

// Asks "<kind>:<name>,Are You Sure Delete the Node" under title, Cancel as the default;
// true when the user chose Delete. The name is shown as one short line of plain text.
bool confirmDeleteNode(QWidget* parent, const QString& title, const QString& kind, const std::string& name);
