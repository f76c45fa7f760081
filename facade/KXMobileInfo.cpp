/*
 * Measures free space on the file system that holds the home folder. freeBytes reads f_bavail and
 * f_frsize, either through statvfs or through a reader set for tests. The public calls turn that
 * byte count into a float or compare it with a megabyte limit. The test reader is shared state
 * behind a mutex, and freeBytes copies it out before calling it, so a reader swapped in meanwhile
 * does not disturb a measurement under way.
 */
#include "KXMobileInfo.h"

#include <cstdlib>
#include <mutex>
#include <pwd.h>
#include <sys/statvfs.h>
#include <unistd.h>

// Megabytes, compared against millions of bytes: with 20, fewer than 20,000,000 free bytes counts
// as none left.
int32_t KXMobileInfoMinSpace = 20;

namespace {

std::mutex g_readerMutex;
KXMobileInfo::StatReader g_reader;

bool ReadStatvfs(const std::string& folder, uint64_t* bavail, uint64_t* frsize) {
    struct statvfs st {};
    if (statvfs(folder.c_str(), &st) != 0) {
        return false;
    }
    *bavail = static_cast<uint64_t>(st.f_bavail);
    *frsize = static_cast<uint64_t>(st.f_frsize);
    return true;
}

} // namespace

void KXMobileInfo::setStatReaderForTest(StatReader reader) {
    std::lock_guard<std::mutex> lock(g_readerMutex);
    g_reader = std::move(reader);
}

std::string KXMobileInfo::homeFolder() {
    const char* home = getenv("HOME");
    if (home != nullptr && home[0] != '\0') {
        return home;
    }
    const passwd* pw = getpwuid(getuid());
    // Falls back to the user's password entry when HOME is unset or empty, and to "/" when that
    // lookup also fails.
    return pw != nullptr && pw->pw_dir != nullptr ? pw->pw_dir : "/";
}

uint64_t KXMobileInfo::freeBytes() {
    // The lock is held only while the reader is copied, never while it runs.
    StatReader reader;
    {
        std::lock_guard<std::mutex> lock(g_readerMutex);
        reader = g_reader;
    }
    uint64_t bavail = 0;
    uint64_t frsize = 0;
    const bool ok =
        reader ? reader(homeFolder(), &bavail, &frsize) : ReadStatvfs(homeFolder(), &bavail, &frsize);
    // Guards the product: with frsize 4096, any bavail above UINT64_MAX / 4096 would wrap, so such
    // a reading yields 0 just as a failed read does.
    if (!ok || (frsize != 0 && bavail > UINT64_MAX / frsize)) {
        return 0;
    }
    return bavail * frsize;
}

float KXMobileInfo::freeDiskSpace() {
    return static_cast<float>(freeBytes());
}

bool KXMobileInfo::freeDiskSpaceLessThan(int32_t megabytes) {
    // Compared in double: a float of a large disk's size is off by tens of kilobytes.
    return static_cast<double>(megabytes) > static_cast<double>(freeBytes()) / 1000000.0;
}

bool KXMobileInfo::freeDiskSpaceNone() {
    return freeDiskSpaceLessThan(KXMobileInfoMinSpace);
}
