// Reads the user's media folders back: the pictures of a folder as browser items, the
// recordings of one day (the whole folder tree) as LocalFileInfo records.
#pragma once

#include "KXSItemTypes.h"
#include "LocalFileInfo.h"
#include "LocalFileItem.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

class KXLocalFolderEntity {
  public:
    explicit KXLocalFolderEntity(const QUrl& folderUrl); // initWithURL:
    static KXLocalFolderEntity initWithFile(const QString& folderPath);
    // A moved scanner takes the lists, not the lock.
    KXLocalFolderEntity(KXLocalFolderEntity&& other) noexcept
        : _folerURL(std::move(other._folerURL)), _children(std::move(other._children)),
          _filters(std::move(other._filters)), _currentTime(other._currentTime) {}

    // Accepted extensions, compared exactly (case matters).
    void setFilters(const QStringList& filters) { _filters = filters; }
    const QStringList& filters() const { return _filters; }

    // The folder's own pictures (no subfolders), in listing order; built once and kept. None
    // when the folder cannot be listed (nothing kept then).
    std::optional<QList<LocalFileItem>> childrenImage();

    // The recordings of the start's day anywhere under the folder; end and channel do not
    // filter. A fresh list each call.
    std::vector<LocalFileInfo> childrenWithStart(const KXSDateTime& start, const KXSDateTime& end,
                                                 int channel);

    QString folderPath() const { return _folerURL.toLocalFile(); }

  private:
    QUrl _folerURL;
    std::optional<QList<LocalFileItem>> _children;
    QStringList _filters;
    KXSDateTime _currentTime;
    std::mutex lock_;
};
