/*
 * Gives a snapshot item its title: the last component of its path.
 */
#include "LocalFileItem.h"

#include <QFileInfo>

QString LocalFileItem::imageTitle() const {
    return QFileInfo(fileName).fileName();
}
