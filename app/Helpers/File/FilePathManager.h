// The application's folders: its data folder and the folders for snapshots and recordings.
#pragma once

#include <QString>

class FilePathManager {
  public:
    // The user's data folder joined with the application's name.
    static QString appHomeDirectory();
    // Data files under it (kept for their names; the application neither reads nor writes them).
    static QString deviceFilePath();
    static QString newDeviceFilePath();
    static QString favoriteFilePath();
    static QString userFilePath();
    static QString alarmFilePath();

    // "kImagePath" when set (returned as stored, whether or not it exists); otherwise
    // "<downloads>/<application>/Image", made when missing.
    static QString imageFolderPath();
    static void saveImageFolderPath(const QString& path);
    // "kRecordPath" when set; otherwise "<downloads>/<application>/Record", made when missing.
    static QString videoFolderPath();
    static void saveVideoFolderPath(const QString& path);
};
