// One picture of the snapshot browser.
#pragma once

#include "DateTime.h"

#include <QString>

#include <cstdint>

class LocalFileItem {
  public:
    QString fileName;           // the full path
    int64_t fileNameLength = 0; // of the name within its folder
    int64_t fileSize = 0;
    int64_t fileType = 0;
    int64_t channel = 0;
    DateTime startTime;
    DateTime endTime;
    uint64_t nParam1 = 0;
    uint64_t nParam2 = 0;

    // As a browser item: shown from its file path, known by it, titled by its last component.
    static QString imageRepresentationType() { return QStringLiteral("path"); }
    QString imageRepresentation() const { return fileName; }
    QString imageUID() const { return fileName; }
    QString imageTitle() const;
};
