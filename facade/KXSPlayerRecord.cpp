// The record part of the player: search of a device's recordings and their playback.
#include "DEVEvizuv.h"
#include "KXSFieldText.h"
#include "KXSPlayer.h"
#include "PFDispatch.h"

#include "TBX_LOG_Server.h"
#include "TBX_MPI_MON_Camera.h"

#include <climits>
#include <cstdint>

namespace {

constexpr int kConnectTimeoutMs = 6000;

// Days since 1970-01-01 of a proleptic Gregorian date (any field values, no normalising
// library call that could fail).
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
    y -= m <= 2 ? 1 : 0;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t mp = (m + 9) % 12;
    const int64_t doy = (153 * mp + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

int64_t SecondsOf(const KXSDateTime& t) {
    // A month outside 1-12 from a device is taken as its nearest month, not as another year.
    const int64_t month = t.month < 1 ? 1 : (t.month > 12 ? 12 : t.month);
    return DaysFromCivil(t.year, month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
}

} // namespace

int32_t KXSPlayer::searchRecoreFile(const KXSDateTime& start, const KXSDateTime& end, uint32_t fileType) {
    {
        std::lock_guard<std::mutex> guard(recordLock_);
        if (!recordFiles_) {
            recordFiles_ = std::make_shared<const KXSRecFileList>();
        }
    }
    DEVEvizuv* shared = DEVEvizuv::shareClient();
    std::shared_lock<std::shared_mutex> cam(cameraLock_);
    if (camera_ == nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, "KXSPlayer searchRecoreFile no camera fail.");
        return TBX_D_CAMERA_ERR_NOT_CONNECTED;
    }
    const int connected = camera_->TBX_F_MPI_MON_Camera_Connect(kConnectTimeoutMs);
    if (connected != 0) {
        // The client's error, or the camera's own when the client has none: never success.
        const int code = shared->lastErrorCode();
        return code != 0 ? code : connected;
    }
    _TBX_S_TD_DATE_TIME from = KXSDateTimeToTBX(start);
    _TBX_S_TD_DATE_TIME to = KXSDateTimeToTBX(end);
    void* list = camera_->TBX_F_MPI_MON_Camera_SearchRecFileFromDev(&from, &to, fileType);
    if (list == nullptr) {
        const int code = shared->lastErrorCode();
        return code != 0 ? code : TBX_D_CAMERA_ERR_OTHER;
    }
    auto found = std::make_shared<KXSRecFileList>();
    camera_->TBX_F_MPI_MON_Camera_SearchColl_MoveFirst(list);
    _TBX_S_MPI_MON_REC_FILE rec{};
    while (camera_->TBX_F_MPI_MON_Camera_SearchColl_GetNextRecFile(list, &rec) == 1) {
        auto file = std::make_shared<KXSRecFile>(rec);
        file->setDevId(deviceId_);
        TBX_F_LOG_SR_WriteLogF(3, "Record: %s", file->fileName().c_str());
        found->push_back(std::move(file));
    }
    camera_->TBX_F_MPI_MON_Camera_SearchColl_Release(list);
    std::lock_guard<std::mutex> guard(recordLock_);
    recordFiles_ = std::move(found);
    return 0;
}

std::shared_ptr<const KXSRecFileList> KXSPlayer::recordFiles() const {
    std::lock_guard<std::mutex> guard(recordLock_);
    return recordFiles_;
}

void KXSPlayer::playRecord(const KXSRecFile& file) {
    std::lock_guard<std::mutex> life(lifeLock_);
    {
        // The start is a task in flight like the live one, so that a stop waits for it.
        std::lock_guard<std::mutex> guard(startLock_);
        if (startPending_) {
            TBX_F_LOG_SR_WriteLogF(2, "KXSPlayer playRecord: a start is running.");
            return;
        }
        startPending_ = true;
    }
    auto copy = std::make_shared<const KXSRecFile>(file);
    tbxpf::DispatchQueue::globalQueue().async([this, copy] {
        connectAndPlayRecord(*copy);
        finishStart();
    });
}

void KXSPlayer::connectAndPlayRecord(const KXSRecFile& file) {
    if (!DEVEvizuv::shareClient()->isLoginOK()) {
        return;
    }
    {
        std::shared_lock<std::shared_mutex> cam(cameraLock_);
        if (camera_ == nullptr) {
            return;
        }
        if (camera_->TBX_F_MPI_MON_Camera_Connect(kConnectTimeoutMs) == 0) {
            _TBX_S_MPI_MON_REC_FILE rec = tbxRecFileOf(file);
            if (camera_->TBX_F_MPI_MON_Camera_StartPlayFile(&rec, mediaType_) != 0) {
                // A failed start must not read as a player still waiting for its first frame.
                state_.store(KXSPlayerStateFailed);
                TBX_F_LOG_SR_WriteLogF(2, "TBX_F_MPI_MON_Camera_StartPlayFile fail");
                return;
            }
            {
                std::lock_guard<std::mutex> guard(recordLock_);
                playingFile_ = std::make_shared<const KXSRecFile>(file);
            }
            keyFrame_.store(false);
            startDecodeThread();
            return;
        }
    }
    TBX_F_LOG_SR_WriteLogF(2, "TBX_F_MPI_MON_Camera_Connect fail");
    destroyCamera();
}

void KXSPlayer::destroyCamera() {
    std::unique_lock<std::shared_mutex> cam(cameraLock_);
    if (camera_ != nullptr) {
        TBX_F_MPI_MON_DestroyCamera(client(), camera_);
        camera_ = nullptr;
    }
}

int32_t KXSPlayer::playControl(int32_t code, int32_t value) {
    std::shared_lock<std::shared_mutex> cam(cameraLock_);
    if (camera_ == nullptr) {
        return TBX_D_CAMERA_ERR_NOT_CONNECTED;
    }
    return camera_->TBX_F_MPI_MON_Camera_PlayControl(code, value);
}

int32_t KXSPlayer::pause() {
    return playControl(KXSPlayControlPause, 0);
}

int32_t KXSPlayer::resume() {
    return playControl(KXSPlayControlResume, 0);
}

int32_t KXSPlayer::seek(const KXSDateTime& target) {
    std::shared_ptr<const KXSRecFile> file;
    {
        std::lock_guard<std::mutex> guard(recordLock_);
        file = playingFile_;
    }
    // The camera takes seconds from the start of the playing file; without one nothing plays
    // and the camera refuses whatever the value.
    return playControl(KXSPlayControlSeek, file ? seekOffsetOf(*file, target) : 0);
}

bool KXSPlayer::stopRecord() {
    return stopUntilDone();
}

_TBX_S_MPI_MON_REC_FILE KXSPlayer::tbxRecFileOf(const KXSRecFile& file) {
    _TBX_S_MPI_MON_REC_FILE rec{};
    // At most 127 bytes, cut before a character that does not fit whole.
    KXSCopyFieldText(rec.sFileName, file.fileName());
    rec.dwFileSize = static_cast<uint32_t>(file.fileSize());
    rec.dwFileType = static_cast<uint32_t>(file.fileType());
    rec.tStartTime = KXSDateTimeToTBX(file.startTime());
    rec.tEndTime = KXSDateTimeToTBX(file.endTime());
    rec.dwRecTimeLen = static_cast<uint32_t>(file.recTimeLen());
    return rec;
}

int32_t KXSPlayer::seekOffsetOf(const KXSRecFile& file, const KXSDateTime& target) {
    const KXSDateTime start = file.startTime();
    const KXSDateTime end = file.endTime();
    KXSDateTime at = target;
    if (at.year == 0) {
        const KXSDateTime& day = at.day == end.day && at.day != start.day ? end : start;
        at.year = day.year;
        at.month = day.month;
        at.day = day.day;
    }
    const int64_t begin = SecondsOf(start);
    const int64_t length = SecondsOf(end) - begin;
    int64_t offset = SecondsOf(at) - begin;
    if (length > 0 && offset >= length) {
        offset = length - 1;
    }
    if (offset < 0) {
        offset = 0;
    }
    return offset > INT32_MAX ? INT32_MAX : static_cast<int32_t>(offset);
}
