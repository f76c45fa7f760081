// File names of snapshots and local recordings: "<name>-yyyyMMdd-HHmmss.<ext>" in a folder the
// application chose. The time stays last in the name: the local media scanner reads it from there.
#pragma once

#include <ctime>
#include <string>

// The local time as "yyyyMMdd-HHmmss".
std::string KXMediaFile_TimeStamp(std::time_t in_tNow);

// A name that stays one component inside its folder: '/' and NUL become '_', and so does a
// leading '.' (no "..", no hidden file).
std::string KXMediaFile_PathComponent(const std::string& in_sName);

// folder + "/" + name, without doubling a trailing '/'.
std::string KXMediaFile_Join(const std::string& in_sFolder, const std::string& in_sName);

// Creates the file at io_sPath for writing, never opening one that exists. When the name is
// taken, "_2", "_3", ... go in before the "-yyyyMMdd-HHmmss" at the end of the name (before
// the extension when the name carries no time), and io_sPath becomes the name created. The
// open descriptor, or -1 (errno set) when no file could be made. in_iFlags adds to
// O_CREAT | O_EXCL | O_CLOEXEC (O_WRONLY or O_RDWR).
int KXMediaFile_CreateNew(std::string* io_sPath, int in_iFlags);

// Writes all of the bytes at the offset (retrying short writes); false on any failure.
bool KXMediaFile_WriteAll(int in_iFd, const void* in_pData, size_t in_ulLen, uint64_t in_ullOffset);
