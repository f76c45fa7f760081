/*
 * Names and writes media files. A time stamp and a cleaned name are joined into a path, and
 * KXMediaFile_CreateNew opens it exclusively. While the name is taken it tries "_2", "_3" and so
 * on, inserted before the time stamp or the extension. KXMediaFile_WriteAll writes a buffer at an
 * offset until all of it is out.
 */
#include "KXMediaFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// "yyyyMMdd-HHmmss"
bool IsTimeStamp(const std::string& s, size_t at) {
    if (at + 15 > s.size()) {
        return false;
    }
    // Fifteen characters: digits everywhere except index 8, which must be '-'.
    for (size_t i = 0; i < 15; ++i) {
        const char c = s[at + i];
        if (i == 8 ? c != '-' : (c < '0' || c > '9')) {
            return false;
        }
    }
    return true;
}

// Where a "_n" goes in the last component of the path.
size_t SuffixPosition(const std::string& path) {
    const size_t slash = path.rfind('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = path.rfind('.');
    // A dot inside a folder name, or one that starts the name, is no extension: the suffix goes at
    // the end.
    if (dot == std::string::npos || dot < nameStart || dot == nameStart) {
        dot = path.size();
    }
    // "...-yyyyMMdd-HHmmss.ext": before the '-' in front of the time.
    if (dot >= nameStart + 16 && path[dot - 16] == '-' && IsTimeStamp(path, dot - 15)) {
        return dot - 16;
    }
    // "yyyyMMdd-HHmmss.ext" alone: after the time, which has nothing in front of it.
    return dot;
}

} // namespace

std::string KXMediaFile_TimeStamp(std::time_t in_tNow) {
    struct tm local {};
    localtime_r(&in_tNow, &local);
    char text[32];
    // strftime gives 0 when the text does not fit. The fallback keeps the 15-character shape.
    if (strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local) == 0) {
        return "00000000-000000";
    }
    return text;
}

std::string KXMediaFile_PathComponent(const std::string& in_sName) {
    std::string out = in_sName;
    for (char& c : out) {
        // A slash would add a folder and a NUL would cut the path short. A leading dot would hide
        // the file or make "." or "..".
        if (c == '/' || c == '\0') {
            c = '_';
        }
    }
    if (!out.empty() && out[0] == '.') {
        out[0] = '_';
    }
    return out;
}

std::string KXMediaFile_Join(const std::string& in_sFolder, const std::string& in_sName) {
    if (in_sFolder.empty()) {
        return in_sName;
    }
    if (in_sFolder.back() == '/') {
        return in_sFolder + in_sName;
    }
    return in_sFolder + "/" + in_sName;
}

int KXMediaFile_CreateNew(std::string* io_sPath, int in_iFlags) {
    if (io_sPath == nullptr || io_sPath->empty()) {
        errno = EINVAL;
        return -1;
    }
    const std::string base = *io_sPath;
    const size_t at = SuffixPosition(base);
    // Enough for any number of players saving in one second.
    for (int n = 1; n <= 1000; ++n) {
        const std::string path =
            n == 1 ? base : base.substr(0, at) + "_" + std::to_string(n) + base.substr(at);
        // O_EXCL fails with EEXIST on a taken name, so concurrent savers never share a file. Only
        // EEXIST moves on to the next number.
        const int fd = open(path.c_str(), O_CREAT | O_EXCL | O_CLOEXEC | in_iFlags, 0644);
        if (fd >= 0) {
            *io_sPath = path;
            return fd;
        }
        if (errno != EEXIST) {
            return -1;
        }
    }
    errno = EEXIST;
    return -1;
}

bool KXMediaFile_WriteAll(int in_iFd, const void* in_pData, size_t in_ulLen, uint64_t in_ullOffset) {
    const unsigned char* p = static_cast<const unsigned char*>(in_pData);
    while (in_ulLen > 0) {
        // A short write advances p and the offset and loops. EINTR retries, and a write of zero
        // bytes is reported as ENOSPC.
        const ssize_t n = pwrite(in_iFd, p, in_ulLen, static_cast<off_t>(in_ullOffset));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        p += n;
        in_ulLen -= static_cast<size_t>(n);
        in_ullOffset += static_cast<uint64_t>(n);
    }
    return true;
}
