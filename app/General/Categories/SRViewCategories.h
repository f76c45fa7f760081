// Small helpers over the toolkit's classes: a button's title colour, folder creation and
// colours from 0-255 components.
#pragma once

#include <QColor>
#include <QString>

class QAbstractButton;

// The button's whole title in that colour.
void setButtonColor(QAbstractButton* button, const QColor& color);

// Makes the folder at the path (without its extension) with its intermediate folders when
// nothing exists there; failures are ignored.
void createFolder(const QString& path);

class ColorRef {
  public:
    // Components 0 to 255 each (clamped).
    static QColor getColorFromRed(int red, int green, int blue, int alpha);
};
