// A player's snapshots and local recording. The player owns one and forwards to it:
// savePhotosToPath with its decoder thread's newest picture, startRecordToPath /
// stopRecordToPath / setMaxRecordTime / isRecording, and localRecordHandle with every video
// frame it hands to its decoder thread. One lock per recorder serialises the writer between the
// decoder thread (frames) and the thread that stops the recording (the record button, the
// player's stop).
#pragma once

#include "KXImageSave.h"
#include "KXYUV422Picture.h"
#include "MP4Maker.h"
#include "MediaData_FRAME.h"
#include "TBX_SYS_Clock.h"
#include "WJNetworkSpeed.h"

#include <atomic>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

// Why a recording ended that neither the user nor its length limit ended.
enum KXSRecordFailure : int32_t {
    KXSRecordFailureCodec = 1,  // the stream is not H.264: nothing of it can be recorded
    KXSRecordFailureNoFile = 2, // no file could be made in the record folder
    KXSRecordFailureWrite = 3,  // the file took no more bytes (a full disk): what was written is kept
};

class KXSPlayerRecorder {
  public:
    // The clock paces the network speed meter; the wall clock names the files.
    explicit KXSPlayerRecorder(_TBX_S_SYS_CLOCK in_stClock = {});
    // Closes a running recording (its delegate is told).
    ~KXSPlayerRecorder();
    KXSPlayerRecorder(const KXSPlayerRecorder&) = delete;
    KXSPlayerRecorder& operator=(const KXSPlayerRecorder&) = delete;

    // Saves the picture as "Image-yyyyMMdd-HHmmss.jpeg" in the folder (made when missing); the
    // file's path, or "" without a picture or when nothing could be saved.
    std::string savePhotosToPath(const std::string& in_sFolder, const KXPicturePtr& in_pPicture);

    // Arms a recording into the folder (made when missing); the file
    // "<nodeName>-yyyyMMdd-HHmmss.mp4" is made at the first IDR frame.
    void startRecordToPath(const std::string& in_sFolder, const std::string& in_sNodeName);
    // Ends the recording: the file's path, or "" when not recording or no file was made. The
    // delegate is told the path.
    std::string stopRecordToPath();
    void setMaxRecordTime(int32_t in_iSeconds);
    int32_t maxRecordTime() const { return m_iMaxRecordTime.load(); }
    bool isRecording() const { return m_bRecording.load(); }

    // Every video frame handed to the decoder thread, with the decoder's picture size (0 x 0
    // before its first picture). Writes the frame while recording; closes the recording at its
    // limit of maxRecordTime x frame rate frames, or when the file takes no more. A recording
    // that cannot go on (a stream that is not H.264, no file, a failed write) ends at once and
    // its failure is told.
    void localRecordHandle(const MediaData_FRAME* in_pFrame, int in_iDecoderWidth, int in_iDecoderHeight);

    // Told the path of each closed recording (the player's playerFeedback:filishRecord:), on the
    // thread that closed it, with no lock held.
    void setDelegate(std::function<void(const std::string&)> in_fnFinished);
    // Told each failure that ended a recording (KXSRecordFailure) with the path of the file it
    // kept ("" when none; that path was told to the finished delegate first), on the thread
    // that met it, with no lock held.
    void setFailureDelegate(std::function<void(int32_t, const std::string&)> in_fnFailed);
    // The wall clock of the file names (tests pin it).
    void setWallClock(std::function<std::time_t()> in_fnNow);
    // Most samples in one file (the writer's tables).
    void setTableEntries(uint32_t in_uEntries);

    WJNetworkSpeed& networkSpeed() { return m_speed; }

  private:
    std::string stopLocked();
    std::time_t now() const;
    uint32_t frameRateOf(const MediaData_FRAME* in_pFrame);

    WJNetworkSpeed m_speed;
    std::mutex m_lock; // the writer's lock
    std::atomic<bool> m_bRecording{false};
    std::atomic<int32_t> m_iMaxRecordTime{60};
    std::string m_sFolder;
    std::string m_sNodeName;
    std::unique_ptr<MP4Maker> m_pMaker;
    uint32_t m_uTableEntries = MP4Maker::kTableEntries;
    std::function<void(const std::string&)> m_fnFinished;
    std::function<void(int32_t, const std::string&)> m_fnFailed;
    std::function<std::time_t()> m_fnNow;
};
