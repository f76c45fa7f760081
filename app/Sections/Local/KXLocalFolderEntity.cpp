#include "KXLocalFolderEntity.h"

#include "KXLocalRecordName.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

KXLocalFolderEntity::KXLocalFolderEntity(const QUrl& folderUrl) : _folerURL(folderUrl) {}

KXLocalFolderEntity KXLocalFolderEntity::initWithFile(const QString& folderPath) {
    return KXLocalFolderEntity(QUrl::fromLocalFile(folderPath));
}

bool KXLocalFolderEntity::accepts(const std::string& name) const {
    const std::string_view ext = KXLocalRecordName_Extension(name);
    if (ext.empty()) {
        return false;
    }
    const QString e = QString::fromUtf8(ext.data(), static_cast<qsizetype>(ext.size()));
    return std::any_of(_filters.begin(), _filters.end(), [&e](const QString& f) { return f == e; });
}

std::optional<QList<LocalFileItem>> KXLocalFolderEntity::childrenImage() {
    std::lock_guard<std::mutex> guard(lock_);
    if (_children) {
        return _children;
    }
    const std::string folder = folderPath().toStdString();
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) {
        return std::nullopt;
    }
    QList<LocalFileItem> list;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // A name that is not UTF-8 cannot be shown or opened again by its text.
        if (!KXLocalRecordName_IsUtf8(name) || !accepts(name)) {
            continue;
        }
        LocalFileItem item;
        item.fileName = QString::fromStdString((fs::path(folder) / name).string());
        item.fileNameLength = QString::fromStdString(name).size();
        std::error_code sizeError;
        const auto size = it->file_size(sizeError);
        if (!sizeError) {
            item.fileSize = static_cast<int64_t>(size);
        }
        list.append(item);
    }
    if (ec) {
        return std::nullopt;
    }
    _children = list;
    return _children;
}

std::vector<LocalFileInfo> KXLocalFolderEntity::childrenWithStart(const KXSDateTime& start,
                                                                  const KXSDateTime&, int) {
    std::lock_guard<std::mutex> guard(lock_);
    _currentTime = start;
    std::vector<LocalFileInfo> out;
    std::error_code ec;
    // Directory links are not followed, so a link back up the tree cannot loop the walk;
    // unreadable subfolders are passed over.
    fs::recursive_directory_iterator it(folderPath().toStdString(),
                                        fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!KXLocalRecordName_IsUtf8(name) || !accepts(name)) {
            continue;
        }
        KXSDateTime t;
        if (!KXLocalRecordName_Parse(name, &t) || t.year != _currentTime.year ||
            t.month != _currentTime.month || t.day != _currentTime.day) {
            continue;
        }
        LocalFileInfo info;
        info.fileName = it->path().string();
        std::error_code sizeError;
        const auto size = it->file_size(sizeError);
        info.fileSize = sizeError ? 0 : static_cast<uint64_t>(size);
        // A name longer than the field is cut at a character boundary.
        size_t n = std::min(name.size(), sizeof info.name - 1);
        while (n > 0 && n < name.size() && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) {
            --n;
        }
        std::memcpy(info.name, name.data(), n);
        info.name[n] = '\0';
        info.startTime = t;
        out.push_back(info);
    }
    return out;
}
