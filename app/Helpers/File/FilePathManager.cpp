#include "FilePathManager.h"

#include "ConfigParamTool.h"
#include "SRUserDefaults.h"

#include <QDebug>
#include <QDir>
#include <QStandardPaths>

namespace {

const char kImagePath[] = "kImagePath";
const char kRecordPath[] = "kRecordPath";

QString inAppHome(const char* name) {
    return FilePathManager::appHomeDirectory() + QStringLiteral("/Config/") + QString::fromUtf8(name);
}

// The stored folder, or the default folder below the downloads folder, made when missing
// (failures ignored: a snapshot or recording into it fails and says so).
QString folderFor(const char* key, const char* defaultName) {
    const std::optional<std::string> stored = SRUserDefaults::store().stringForKey(key);
    // An empty value would make every file land in the working folder: it counts as unset.
    if (stored && !stored->empty()) {
        return QString::fromStdString(*stored);
    }
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    const QString folder = downloads + QLatin1Char('/') + ConfigParamTool::appName() + QLatin1Char('/') +
                           QLatin1String(defaultName);
    QDir().mkpath(folder);
    return folder;
}

} // namespace

QString FilePathManager::appHomeDirectory() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QLatin1Char('/') +
           ConfigParamTool::appName();
}

QString FilePathManager::deviceFilePath() {
    return inAppHome("Device.data");
}

QString FilePathManager::newDeviceFilePath() {
    return inAppHome("newdevice.data");
}

QString FilePathManager::favoriteFilePath() {
    return inAppHome("Favorite.data");
}

QString FilePathManager::userFilePath() {
    return inAppHome("user.data");
}

QString FilePathManager::alarmFilePath() {
    const QString path = inAppHome("Alarm.data");
    qInfo().noquote() << QStringLiteral("FilePathManager:Alarm Path = %1").arg(path);
    return path;
}

QString FilePathManager::imageFolderPath() {
    return folderFor(kImagePath, "Image");
}

void FilePathManager::saveImageFolderPath(const QString& path) {
    SRUserDefaults::store().setString(kImagePath, path.toStdString());
}

QString FilePathManager::videoFolderPath() {
    return folderFor(kRecordPath, "Record");
}

void FilePathManager::saveVideoFolderPath(const QString& path) {
    SRUserDefaults::store().setString(kRecordPath, path.toStdString());
}
