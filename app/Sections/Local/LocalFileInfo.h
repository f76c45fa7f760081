// One local recording as the local record window lists it and the playback plays it.
#pragma once

#include "KXSItemTypes.h"

#include <QMetaType>
#include <QString>

#include <cstdint>
#include <string>

struct LocalFileInfo {
    // The recording's full path (the record's file name reference): a recording in a subfolder
    // plays from where it lies.
    std::string fileName;
    uint64_t fileNameLength = 0;
    uint64_t fileSize = 0;
    char name[128] = {}; // the last path component, UTF-8, zero-terminated
    int16_t fileType = 1;
    int16_t channel = 0;
    KXSDateTime startTime;
    KXSDateTime endTime;
    uint64_t nParam1 = 1;
    uint64_t nParam2 = 0;

    QString path() const { return QString::fromStdString(fileName); }
    QString displayName() const { return QString::fromUtf8(name); }
};

Q_DECLARE_METATYPE(LocalFileInfo)
