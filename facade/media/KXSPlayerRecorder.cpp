/*
 * Writes a player's snapshots as JPEG files and its H.264 frames into an MP4 file through
 * MP4Maker, and measures the rate frames arrive at. startRecordToPath only arms a recording;
 * localRecordHandle, on the decoder thread, makes the MP4Maker at the first IDR frame, writes each
 * frame, and closes the file at the length limit, on a codec other than H.264, or when the writer
 * stops taking frames. The writer, folder, name and delegates change only under m_lock, while
 * m_bRecording is also read without it as a quick test. Delegates are copied under the lock and
 * called after it is released.
 */
#include "KXSPlayerRecorder.h"

#include "KXMediaFile.h"
#include "TBX_LOG_Server.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <filesystem>
#include <system_error>

namespace {

// Without a rate in the frame heads and before the meter has measured one.
constexpr uint32_t kDefaultFrameRate = 8;

// A folder that cannot be made is only logged; making the file in it fails later instead, as an
// empty snapshot path or as KXSRecordFailureNoFile.
void MakeFolder(const std::string& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        TBX_F_LOG_SR_WriteLogF(2, "KXSPlayerRecorder create folder %s %s fail.", folder.c_str(),
                               ec.message().c_str());
    }
}

} // namespace

KXSPlayerRecorder::KXSPlayerRecorder(_TBX_S_SYS_CLOCK in_stClock) : m_speed(in_stClock) {}

KXSPlayerRecorder::~KXSPlayerRecorder() {
    stopRecordToPath();
}

void KXSPlayerRecorder::setDelegate(std::function<void(const std::string&)> in_fnFinished) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_fnFinished = std::move(in_fnFinished);
}

void KXSPlayerRecorder::setFailureDelegate(std::function<void(int32_t, const std::string&)> in_fnFailed) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_fnFailed = std::move(in_fnFailed);
}

void KXSPlayerRecorder::setWallClock(std::function<std::time_t()> in_fnNow) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_fnNow = std::move(in_fnNow);
}

void KXSPlayerRecorder::setTableEntries(uint32_t in_uEntries) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_uTableEntries = in_uEntries;
}

// Callers hold m_lock, because setWallClock may replace m_fnNow from another thread; with no clock
// set, the system time is used.
std::time_t KXSPlayerRecorder::now() const {
    return m_fnNow ? m_fnNow() : std::time(nullptr);
}

std::string KXSPlayerRecorder::savePhotosToPath(const std::string& in_sFolder,
                                                const KXPicturePtr& in_pPicture) {
    // When the picture gives a null image, nothing is made, not even the folder.
    const KXImage image = KXImageFromPicture(in_pPicture);
    if (image.isNull()) {
        return "";
    }
    MakeFolder(in_sFolder);
    std::time_t t;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        t = now();
    }
    const std::string path = KXMediaFile_Join(in_sFolder, "Image-" + KXMediaFile_TimeStamp(t) + ".jpeg");
    return KXImageSave::saveAsJpegWithName(path, image);
}

void KXSPlayerRecorder::startRecordToPath(const std::string& in_sFolder, const std::string& in_sNodeName) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_sFolder = in_sFolder;
    m_sNodeName = in_sNodeName;
    MakeFolder(in_sFolder);
    TBX_F_LOG_SR_ShowInfoF("startRecordToPath %s", in_sFolder.c_str());
    // The flag is set after the folder and name, and under the lock; the decoder thread reads
    // those two only under the same lock once it sees the flag.
    m_bRecording.store(true);
}

std::string KXSPlayerRecorder::stopRecordToPath() {
    std::string path;
    std::function<void(const std::string&)> finished;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_bRecording.load()) {
            return "";
        }
        path = stopLocked();
        finished = m_fnFinished;
    }
    // The delegate is called after the lock is released, so a delegate that calls back into the
    // recorder does not block on m_lock.
    if (!path.empty() && finished) {
        finished(path);
    }
    return path;
}

// Needs m_lock held. It clears m_bRecording even with no writer (armed, with no IDR frame seen
// yet), and returns "" in that case.
std::string KXSPlayerRecorder::stopLocked() {
    TBX_F_LOG_SR_ShowInfo("stopRecordToPath");
    std::string path;
    if (m_pMaker) {
        path = m_pMaker->stopEx();
        m_pMaker.reset();
    }
    m_bRecording.store(false);
    return path;
}

void KXSPlayerRecorder::setMaxRecordTime(int32_t in_iSeconds) {
    m_iMaxRecordTime.store(in_iSeconds);
}

uint32_t KXSPlayerRecorder::frameRateOf(const MediaData_FRAME* in_pFrame) {
    // A rate from the frame head is used when it fits a positive int, because initMP4Ex takes it
    // as an int.
    if (in_pFrame->frameRate > 0 && in_pFrame->frameRate <= INT32_MAX) {
        return in_pFrame->frameRate;
    }
    // No rate in the head: the rate the frames arrive at.
    const double measured = std::lround(m_speed.dynamicFrameRate());
    // lround turns a reading of 24.6 into 25; a reading under 0.5 becomes 0 and falls back to
    // kDefaultFrameRate.
    if (measured >= 1 && measured <= INT32_MAX) {
        return static_cast<uint32_t>(measured);
    }
    return kDefaultFrameRate;
}

void KXSPlayerRecorder::localRecordHandle(const MediaData_FRAME* in_pFrame, int in_iDecoderWidth,
                                          int in_iDecoderHeight) {
    if (in_pFrame == nullptr) {
        return;
    }
    // The meter counts every frame, recording or not, so a measured rate is ready when a recording
    // starts.
    m_speed.addVideoFrameSize(in_pFrame->length);
    // A quick test without the lock; it is repeated under the lock, because a stop may come in
    // between.
    if (!m_bRecording.load()) {
        return;
    }
    std::string path;
    int32_t failure = 0;
    std::function<void(const std::string&)> finished;
    std::function<void(int32_t, const std::string&)> failed;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_bRecording.load() || in_pFrame->data == nullptr || in_pFrame->length == 0 ||
            in_pFrame->length > SIZE_MAX) {
            return;
        }
        const size_t length = static_cast<size_t>(in_pFrame->length);
        if (in_pFrame->codecType != MEDIA_CODEC_TYPE_H264) {
            // Only H.264 goes into an avc1 track: a recording armed on another stream would wait
            // for ever, so it ends now and says why.
            TBX_F_LOG_SR_WriteLogF(2,
                                   "KXSPlayerRecorder localRecordHandle codec type %u not recordable fail.",
                                   in_pFrame->codecType);
            failure = KXSRecordFailureCodec;
            path = stopLocked();
        } else if (!m_pMaker) {
            // Frames before the first IDR frame are not recorded.
            if (!isIframe(in_pFrame->data, length)) {
                return;
            }
            m_pMaker = std::make_unique<MP4Maker>(m_uTableEntries);
            // The channel's own name as it stands (a '-' in it included): the local record
            // list reads the time from the end of the name.
            const std::string name =
                KXMediaFile_PathComponent(m_sNodeName) + "-" + KXMediaFile_TimeStamp(now()) + ".mp4";
            // A node named "Cam/1" gives the name "Cam_1-yyyyMMdd-HHmmss.mp4".
            TBX_F_LOG_SR_ShowInfoF("Start Record MP4 %s", name.c_str());
            if (!m_pMaker->startEx(KXMediaFile_Join(m_sFolder, name))) {
                // Nothing to record into: the recording ends without a file.
                m_pMaker.reset();
                // The writer is already gone, so stopLocked only clears m_bRecording; path stays
                // "", and the failure delegate is told "".
                stopLocked();
                failure = KXSRecordFailureNoFile;
            }
        }
        if (failure == 0) {
            const uint32_t rate = frameRateOf(in_pFrame);
            int width = in_iDecoderWidth;
            int height = in_iDecoderHeight;
            // Before the decoder's first picture (0 x 0), the size comes from the frame head.
            if (width <= 0 || height <= 0) {
                width = in_pFrame->width;
                height = in_pFrame->height;
            }
            m_pMaker->initMP4Ex(static_cast<int>(rate), width, height);
            const int result = m_pMaker->addH264FrameEx(in_pFrame->data, length);
            // The limit is counted in frames: 60 seconds at 25 frames per second gives 1500, and
            // the file closes once framesCount() passes that number. A time of 0 or less gives a
            // limit of 0.
            const uint64_t limit = static_cast<uint64_t>(std::max<int32_t>(m_iMaxRecordTime.load(), 0)) *
                                   static_cast<uint64_t>(rate);
            // The writer's own closing signals also end the recording; of these, only a write
            // failure is reported as a failure, and the others close like the length limit.
            if (result == MP4MAKER_FILE_CLOSING || m_pMaker->isClosing() || m_pMaker->framesCount() > limit) {
                // A failed write ends the recording with what the file holds up to it.
                if (m_pMaker->writeFailed()) {
                    failure = KXSRecordFailureWrite;
                }
                path = stopLocked();
            }
        }
        // Delegates are copied only when there is something to tell; a failed start has no path,
        // so only the failure delegate is called.
        if (!path.empty()) {
            finished = m_fnFinished;
        }
        if (failure != 0) {
            failed = m_fnFailed;
        }
    }
    if (finished) {
        finished(path);
    }
    if (failed) {
        failed(failure, path);
    }
}
