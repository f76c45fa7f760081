/*
 * Three unrelated helpers: recolouring a button's text roles, making a folder from a file-like
 * path, and building a colour from clamped components.
 */
#include "SRViewCategories.h"

#include <QAbstractButton>
#include <QDir>
#include <QFileInfo>

#include <algorithm>

void setButtonColor(QAbstractButton* button, const QColor& color) {
    if (button == nullptr) {
        return;
    }
    QPalette palette = button->palette();
    palette.setColor(QPalette::ButtonText, color);
    // Both text roles get the colour, whichever one the button's style paints with.
    palette.setColor(QPalette::WindowText, color);
    button->setPalette(palette);
}

void createFolder(const QString& path) {
    // The path without its extension: the extension is what follows the last dot of the
    // last path component.
    QString folder = path;
    const int slash = static_cast<int>(folder.lastIndexOf(QLatin1Char('/')));
    const int dot = static_cast<int>(folder.lastIndexOf(QLatin1Char('.')));
    // "/a/b/c.mp4": slash 4, dot 6, so "/a/b/c"; "/a/.hidden" is kept whole, since dot 3 is not
    // past slash+1.
    if (dot > slash + 1) {
        folder.truncate(dot);
    }
    if (folder.isEmpty() || QFileInfo::exists(folder)) {
        return;
    }
    QDir().mkpath(folder);
}

QColor ColorRef::getColorFromRed(int red, int green, int blue, int alpha) {
    // 300 becomes 255 and -5 becomes 0.
    const auto c = [](int v) { return std::clamp(v, 0, 255); };
    return QColor(c(red), c(green), c(blue), c(alpha));
}
