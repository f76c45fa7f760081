// An MP4 writer that keeps its own path, recording flag and time limit (the player records
// through KXSPlayerRecorder instead).
#pragma once

#include "MP4Maker.h"

#include <cstdint>
#include <string>

class KXMP4Maker : public MP4Maker {
  public:
    using MP4Maker::MP4Maker;

    const std::string& path() const { return m_sPath; }
    bool isRecording() const { return m_bRecording; }
    int32_t maxRecordTime() const { return m_iMaxRecordTime; }
    void setMaxRecordTime(int32_t in_iSeconds) { m_iMaxRecordTime = in_iSeconds; }

    // Stores the path, sets the recording flag and starts the file; false when no file was made.
    bool start(const std::string& in_sPath);
    int writeH264Frame(const uint8_t* in_pBytes, size_t in_ulLength);
    // The file's path, or "" when none was made.
    std::string stop();

  private:
    std::string m_sPath;
    bool m_bRecording = false;
    int32_t m_iMaxRecordTime = 0;
};
