// Free space of the file system that holds the user's home folder. Class functions only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// The free space (MB) below which freeDiskSpaceNone reports that none is left.
extern int32_t KXMobileInfoMinSpace;

class KXMobileInfo {
  public:
    KXMobileInfo() = delete;

    // Bytes free for an unprivileged user (f_bavail x f_frsize) on the home folder's file
    // system; 0 when it cannot be read.
    static float freeDiskSpace();
    // True when megabytes is greater than the free size in millions of bytes.
    static bool freeDiskSpaceLessThan(int32_t megabytes);
    static bool freeDiskSpaceNone();

    // Test seam: reads {f_bavail, f_frsize} of a folder (true when read); null restores
    // statvfs.
    using StatReader = std::function<bool(const std::string& folder, uint64_t* bavail, uint64_t* frsize)>;
    static void setStatReaderForTest(StatReader reader);
    // The folder whose file system is measured: $HOME, else the user's entry.
    static std::string homeFolder();

  private:
    static uint64_t freeBytes();
};
