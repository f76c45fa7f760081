/*
 * Lists media files under a folder in two ways. childrenImage reads only the folder itself and
 * keeps files whose extension exactly matches a filter and whose name is valid UTF-8, recording
 * the full path, the name's length and the size; the first successful list is cached.
 * childrenWithStart walks the whole tree without following directory links and keeps recordings
 * whose file name parses to the start's calendar day. Both hold the same mutex for the entire
 * scan.
 */
#include "KXLocalFolderEntity.h"

#include "KXLocalRecordName.h"

#include <algorithm>
#include <cstring>
#include <cerrno>

#include <dirent.h>
#include <sys/stat.h>

// Only stores the URL; the disk is not read until a children call.
KXLocalFolderEntity::KXLocalFolderEntity(const QUrl& folderUrl) : _folerURL(folderUrl) {}

KXLocalFolderEntity KXLocalFolderEntity::initWithFile(const QString& folderPath) {
    return KXLocalFolderEntity(QUrl::fromLocalFile(folderPath));
}

namespace {

// toStdString yields UTF-8, so the filters can be compared with the raw bytes that readdir
// returns.
std::vector<std::string> Utf8Filters(const QStringList& filters) {
    std::vector<std::string> out;
    for (const QString& f : filters) {
        out.push_back(f.toStdString());
    }
    return out;
}

// An empty filter list rejects everything, as do names like ".jpg" or "a." whose extension is
// empty.
bool Accepts(const std::vector<std::string>& filters, std::string_view name) {
    const std::string_view ext = KXLocalRecordName_Extension(name);
    return !ext.empty() &&
           std::any_of(filters.begin(), filters.end(), [ext](const std::string& f) { return f == ext; });
}

// Every file below the folder (depth-first; links to folders are not entered).
template <typename Visit> void WalkTree(const std::string& dir, int depth, Visit&& visit) {
    // Folders deeper than this are skipped, which bounds the recursion.
    constexpr int kMaxDepth = 64;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) {
        return;
    }
    while (const dirent* e = readdir(d)) {
        const std::string_view name(e->d_name);
        if (name == "." || name == "..") {
            continue;
        }
        std::string path = dir;
        path += '/';
        path += name;
        bool isDir = e->d_type == DT_DIR;
        // lstat does not follow links, so a link to a folder is not treated as a directory and
        // goes to visit as a file.
        if (e->d_type == DT_UNKNOWN) {
            struct stat st {};
            isDir = lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        }
        if (isDir) {
            if (depth < kMaxDepth) {
                WalkTree(path, depth + 1, visit);
            }
        } else {
            // The name view points into path and stays valid only for the duration of this visit
            // call.
            visit(path, std::string_view(path).substr(path.size() - name.size()));
        }
    }
    closedir(d);
}

} // namespace

std::optional<QList<LocalFileItem>> KXLocalFolderEntity::childrenImage() {
    // When a list is cached it is returned as a copy without reading the disk.
    std::lock_guard<std::mutex> guard(lock_);
    if (_children) {
        return _children;
    }
    const std::string folder = folderPath().toStdString();
    DIR* d = opendir(folder.c_str());
    if (d == nullptr) {
        return std::nullopt;
    }
    const std::vector<std::string> filters = Utf8Filters(_filters);
    QList<LocalFileItem> list;
    std::string path = folder;
    if (path.empty() || path.back() != '/') {
        path += '/';
    }
    // Each entry cuts the path back to this prefix and appends its own name, so folder "/m" gives
    // "/m/a.jpg".
    const size_t base = path.size();
    bool failed = false;
    for (;;) {
        // readdir returns null both at the end of the listing and on error, and only errno tells
        // the two apart.
        errno = 0;
        const dirent* e = readdir(d);
        if (e == nullptr) {
            failed = errno != 0;
            break;
        }
        const std::string_view name(e->d_name);
        // A name that is not UTF-8 cannot be shown or opened again by its text.
        if (!Accepts(filters, name) || !KXLocalRecordName_IsUtf8(name)) {
            continue;
        }
        path.resize(base);
        path += name;
        LocalFileItem item;
        // Holds the full path, not just the file name.
        item.fileName = QString::fromStdString(path);
        // Counted in UTF-16 units, so a character outside the BMP counts as 2.
        item.fileNameLength = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())).size();
        struct stat st {};
        if (stat(path.c_str(), &st) == 0) {
            item.fileSize = static_cast<int64_t>(st.st_size);
        }
        list.append(item);
    }
    closedir(d);
    // A partial list is discarded and nothing is cached, so the next call reads the folder again.
    if (failed) {
        return std::nullopt;
    }
    _children = list;
    return _children;
}

std::vector<LocalFileInfo> KXLocalFolderEntity::childrenWithStart(const KXSDateTime& start,
                                                                  const KXSDateTime&, int) {
    std::lock_guard<std::mutex> guard(lock_);
    _currentTime = start;
    const std::vector<std::string> filters = Utf8Filters(_filters);
    std::vector<LocalFileInfo> out;
    // Directory links are not followed, so a link back up the tree cannot loop the walk;
    // unreadable subfolders are passed over.
    WalkTree(folderPath().toStdString(), 0, [&](const std::string& full, std::string_view name) {
        if (!Accepts(filters, name) || !KXLocalRecordName_IsUtf8(name)) {
            return;
        }
        KXSDateTime t;
        // Only the date is compared; the time of day is ignored.
        if (!KXLocalRecordName_Parse(name, &t) || t.year != _currentTime.year ||
            t.month != _currentTime.month || t.day != _currentTime.day) {
            return;
        }
        LocalFileInfo info;
        info.fileName = full;
        struct stat st {};
        // Size is 0 when stat fails.
        info.fileSize = stat(full.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
        // A name longer than the field is cut at a character boundary.
        size_t n = std::min(name.size(), sizeof info.name - 1);
        // Steps back over continuation bytes so the cut falls on a character start; with 7 bytes
        // of room and a 3-byte character at bytes 5-7, n goes from 7 to 5 and bytes 0-4 are
        // copied.
        while (n > 0 && n < name.size() && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) {
            --n;
        }
        std::memcpy(info.name, name.data(), n);
        // n is at most the field size minus one, so the terminator always fits.
        info.name[n] = '\0';
        info.startTime = t;
        out.push_back(info);
    });
    return out;
}
