/*
 * Drives one camera of the client core for live viewing. The factory creates the camera; start
 * hands connect and play to the global dispatch queue; once playing, a decoder thread pulls video
 * through getVideoData into a Qt view. Audio uses two engines: a player started from getVideoData
 * once enough device audio is queued, and a talk recorder that sends its capture through
 * sendAudioData. Every thread reads the camera under a shared lock, and stop takes that lock
 * exclusively to destroy the camera. Before that, stop waits for a pending start and ends the
 * decoder and audio engines.
 */
#include "KXSPlayer.h"

#include "DEVEvizuv.h"
#include "OpenDisplay.h"
#include "PFDispatch.h"

#include "TBX_ERROR_LastErrorInfo.h"
#include "TBX_LOG_Server.h"
#include "TBX_MPI_MON_Camera.h"

#include <QMetaObject>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>

namespace {

// Passed to Camera_Connect by the start task, in ms.
constexpr int kConnectTimeoutMs = 6000;
// The talk format announced to the camera: 16-bit linear PCM at 8000 Hz.
constexpr int kTalkAudioCodec = 30;
constexpr int kTalkBits = 16;
constexpr int kTalkRate = 8000;
// Timeout passed with every voice chunk sent to the camera, in ms.
constexpr int kVoiceSendTimeoutMs = 200;
// Device audio frames queued before an audio player starts, and above which all are dropped.
constexpr int kAudioPlayerStartFrames = 4;
// getAudioData empties the whole audio queue when more than this many frames wait: 81 queued means
// all are released.
constexpr int kAudioDrainAllFrames = 80;

// Gives a camera frame back to its camera when the scope ends.
class FrameRelease {
  public:
    // The camera must still exist at destruction; getVideoData holds the shared camera lock for
    // this object's whole scope, so stop cannot destroy the camera first.
    FrameRelease(TBX_I_MPI_MON_Camera* camera, _TBX_S_MPI_MON_MEDIA_FRAME* frame)
        : camera_(camera), frame_(frame) {}
    ~FrameRelease() { camera_->TBX_F_MPI_MON_Camera_ReleaseFrameData(frame_); }
    FrameRelease(const FrameRelease&) = delete;
    FrameRelease& operator=(const FrameRelease&) = delete;

  private:
    TBX_I_MPI_MON_Camera* camera_;
    _TBX_S_MPI_MON_MEDIA_FRAME* frame_;
};

} // namespace

// Returns null when there is no client or the camera cannot be made, so a player from here has a
// camera until stop.
std::unique_ptr<KXSPlayer> KXSPlayer::initWithDeviceId(const std::string& deviceId) {
    std::unique_ptr<KXSPlayer> player(new KXSPlayer(deviceId));
    if (!player->createPlayer()) {
        return nullptr;
    }
    return player;
}

KXSPlayer::KXSPlayer(std::string deviceId) : deviceId_(std::move(deviceId)) {
    // Recordings are cut at 60 s unless setMaxRecordTime changes it.
    recorder_.setMaxRecordTime(60);
    // Both callbacks load delegate_ when they fire, so a delegate replaced or cleared later is the
    // one that gets, or misses, the call.
    recorder_.setDelegate([this](const std::string& path) {
        if (KXPlayerDelegate* d = delegate_.load()) {
            d->playerFeedbackFilishRecord(this, path);
        }
    });
    recorder_.setFailureDelegate([this](int32_t failure, const std::string& path) {
        if (KXPlayerDelegate* d = delegate_.load()) {
            d->playerFeedbackRecordFailed(this, failure, path);
        }
    });
}

// The audio engines are ended unconditionally first, because stop below runs only when a start, a
// decoder or a camera remains.
KXSPlayer::~KXSPlayer() {
    // Both audio engines call into this object from their own threads.
    stopAudioRecorder();
    stopAudioPlayer();
    bool pending;
    {
        std::lock_guard<std::mutex> guard(startLock_);
        pending = startPending_;
    }
    // True for a pending start, a live decoder or a camera not yet destroyed.
    bool busy = pending || isDecoding();
    {
        std::shared_lock<std::shared_mutex> cam(cameraLock_);
        busy = busy || camera_ != nullptr;
    }
    // The start task and the decoder thread call into this object: neither may outlive it.
    if (busy) {
        stop();
    }
}

bool KXSPlayer::createPlayer() {
    _TBX_S_MPI_MON_CLIENT_DATA* handle = client();
    if (handle == nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, "KXSPlayer createPlayer no client fail.");
        return false;
    }
    // The factory takes a zero-terminated 32-byte id: a 40-byte id is passed as its first 31
    // bytes.
    char id[32];
    memset(id, 0, sizeof id);
    // At most 31 bytes of UTF-8; a character cut in two is the factory's to refuse.
    memcpy(id, deviceId_.data(), deviceId_.size() < sizeof id ? deviceId_.size() : sizeof id - 1);
    TBX_I_MPI_MON_Camera* camera = TBX_F_MPI_MON_CreateCamera(handle, id);
    if (camera == nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, "KXSPlayer createPlayer TBX_F_MPI_MON_CreateCamera fail.");
        return false;
    }
    // Exclusive lock; the pointer is published only after creation succeeded.
    std::unique_lock<std::shared_mutex> cam(cameraLock_);
    camera_ = camera;
    return true;
}

TBX_I_MPI_MON_Camera* KXSPlayer::pCamera() const {
    std::shared_lock<std::shared_mutex> cam(cameraLock_);
    return camera_;
}

_TBX_S_MPI_MON_CLIENT_DATA* KXSPlayer::client() const {
    return DEVEvizuv::shareClient()->client();
}

int32_t KXSPlayer::lastErrorCode() const {
    int code = 0;
    // Only the code is used; the text buffer is passed with its 4-byte size.
    char text[4];
    TBX_F_ERROR_LEI_GetLastErrorInfo(&code, text, sizeof text);
    return code;
}

int32_t KXSPlayer::playerState() {
    std::shared_lock<std::shared_mutex> cam(cameraLock_);
    if (camera_ == nullptr) {
        // A start refused for want of a camera reports its failure; otherwise stopped.
        return state_.load() == KXSPlayerStateFailed ? KXSPlayerStateFailed : KXSPlayerStateStopped;
    }
    // The camera gives a cause only once its stream has ended (state 3). No media in time is
    // "no response"; any other end (the device or the stream server dropped the connection)
    // is a failed stream, which the live view restarts until the device answers again. A
    // failure stays for the rest of the cycle, like "no response".
    const int cause = camera_->TBX_F_MPI_MON_Camera_GetDisconnectCause();
    if (cause == TBX_D_CAMERA_DISCAUSE_NO_MEDIA) {
        state_.store(KXSPlayerStateNoResponse);
    } else if (cause >= 0) {
        // Compare-exchange loop: any state except NoResponse becomes Failed, so NoResponse wins
        // over Failed. A lost race reloads the state and retries.
        int32_t state = state_.load();
        while (state != KXSPlayerStateNoResponse &&
               !state_.compare_exchange_weak(state, KXSPlayerStateFailed)) {
        }
    }
    // With a negative cause (the stream has not ended), the value set by start, connectAndPlay or
    // getVideoData stands.
    return state_.load();
}

void KXSPlayer::start() {
    std::lock_guard<std::mutex> life(lifeLock_);
    const int32_t state = state_.load();
    // (state | 2) == 2 holds only for 0 and 2: state 1 gives 3 and is refused, while state 2 gives
    // 2 and may start again.
    if ((state | 2) != 2) {
        TBX_F_LOG_SR_WriteLogF(2, "KXSPlayer start wrong state %d fail.", state);
        return;
    }
    {
        std::shared_lock<std::shared_mutex> cam(cameraLock_);
        if (camera_ == nullptr) {
            TBX_F_LOG_SR_WriteLogF(2, "KXSPlayer start no camera fail.");
            state_.store(KXSPlayerStateFailed);
            return;
        }
    }
    // Stored under lifeLock_ before queuing, so stop cannot run between the state check and this
    // store.
    state_.store(KXSPlayerStateConnecting);
    {
        std::lock_guard<std::mutex> guard(startLock_);
        // Set before the task exists, so a stop that comes at once waits for the task instead of
        // missing it.
        startPending_ = true;
    }
    // The task captures this; stop and the destructor wait on startPending_, so the object
    // outlives the task.
    tbxpf::DispatchQueue::globalQueue().async([this] {
        connectAndPlay();
        // Runs whether connectAndPlay succeeded or returned early, so a waiting stop is woken
        // either way.
        finishStart();
    });
}

void KXSPlayer::connectAndPlay() {
    {
        // Shared lock across the blocking connect and play: the exclusive lock stop needs to
        // destroy the camera cannot be taken meanwhile.
        std::shared_lock<std::shared_mutex> cam(cameraLock_);
        if (camera_ == nullptr) {
            state_.store(KXSPlayerStateFailed);
            return;
        }
        if (camera_->TBX_F_MPI_MON_Camera_Connect(kConnectTimeoutMs) != 0) {
            state_.store(KXSPlayerStateFailed);
            TBX_F_LOG_SR_WriteLogF(2, "KXSPlayer start TBX_F_MPI_MON_Camera_Connect fail.");
            return;
        }
        // Stored between the two calls, so a play failure moves to Failed from Connected.
        state_.store(KXSPlayerStateConnected);
        if (camera_->TBX_F_MPI_MON_Camera_Play(streamType_.load(), TBX_D_CAMERA_MEDIA_KIND_ALL) != 0) {
            state_.store(KXSPlayerStateFailed);
            TBX_F_LOG_SR_WriteLogF(2, "KXSPlayer start TBX_F_MPI_MON_Camera_Play fail.");
            return;
        }
    }
    TBX_F_LOG_SR_WriteLogF(3, "KXSPlayer start play success, reading media.");
    keyFrame_.store(false);
    // Started after the camera lock is released; the decoder takes that lock itself through
    // getVideoData.
    startDecodeThread();
}

void KXSPlayer::finishStart() {
    std::lock_guard<std::mutex> guard(startLock_);
    // Cleared and notified under startLock_, which stop's wait predicate also reads under, so no
    // wake-up is lost.
    startPending_ = false;
    startDone_.notify_all();
}

void KXSPlayer::stop() {
    // lifeLock_ serializes stop with start, so start cannot queue a task while stop is tearing
    // down.
    std::lock_guard<std::mutex> life(lifeLock_);
    {
        // A start still connecting would otherwise start the decoder and draw into a view its
        // owner has already handed on: wait for it, then stop what it started.
        std::unique_lock<std::mutex> guard(startLock_);
        if (startPending_) {
            TBX_F_LOG_SR_WriteLogF(3, "KXSPlayer stop state %d, waiting for the start.", state_.load());
            startDone_.wait(guard, [this] { return !startPending_; });
        }
    }
    // The audio player's thread reads the camera under the shared lock, so it is ended before the
    // exclusive lock below.
    stopAudioPlayer();
    stopDecodeThread();
    // The decoder thread may have started one before it ended.
    stopAudioPlayer();
    // Ends any local recording before the camera goes; with the decoder stopped, no more frames
    // reach the recorder.
    stopRecordToPath();
    {
        // Exclusive: waits for every reader (talk, PTZ, voice send, audio) to leave before the
        // camera is destroyed.
        std::unique_lock<std::shared_mutex> cam(cameraLock_);
        if (camera_ != nullptr) {
            camera_->TBX_F_MPI_MON_Camera_Stop();
            camera_->TBX_F_MPI_MON_Camera_Disconnect();
            // Releases every queued video frame before the camera is destroyed.
            while (_TBX_S_MPI_MON_MEDIA_FRAME* f =
                       camera_->TBX_F_MPI_MON_Camera_GetMediaFrame(TBX_D_MON_FRAME_KIND_VIDEO)) {
                camera_->TBX_F_MPI_MON_Camera_ReleaseFrameData(f);
            }
            TBX_F_MPI_MON_DestroyCamera(client(), camera_);
            camera_ = nullptr;
        }
    }
    // Stored after every stop, also when there was no camera, which clears a Failed state left by
    // a refused start.
    state_.store(KXSPlayerStateStopped);
}

// Returns false without stopping while another stopUntilDone is under way; the flag is reset after
// stop, so only one of two concurrent callers runs it.
bool KXSPlayer::stopUntilDone() {
    {
        std::lock_guard<std::mutex> guard(stoppingLock_);
        if (bStopping_) {
            return false;
        }
        bStopping_ = true;
    }
    stop();
    std::lock_guard<std::mutex> guard(stoppingLock_);
    bStopping_ = false;
    return true;
}

bool KXSPlayer::bStopping() {
    std::lock_guard<std::mutex> guard(stoppingLock_);
    return bStopping_;
}

void KXSPlayer::setBStopping(bool stopping) {
    std::lock_guard<std::mutex> guard(stoppingLock_);
    bStopping_ = stopping;
}

// The last two arguments are passed as 0; without a camera the command is dropped silently.
void KXSPlayer::ptzControlWithCmd(int32_t cmd, int32_t data) {
    std::shared_lock<std::shared_mutex> cam(cameraLock_);
    if (camera_ != nullptr) {
        camera_->TBX_F_MPI_MON_Camera_PtzControl(cmd, static_cast<uint32_t>(data), 0, 0);
    }
}

void KXSPlayer::ptzControlWithCmdEx(int32_t cmd, int32_t data) {
    ptzControlWithCmd(cmd, data);
}

void KXSPlayer::startDecodeThread() {
    std::lock_guard<std::mutex> guard(decoderLock_);
    // At most one decoder: a call while one exists does nothing.
    if (decoder_) {
        return;
    }
    auto thread = std::make_unique<KXDecoderThread>();
    thread->setDelegate(this);
    thread->setDataSource(this);
    thread->setOpenDisplay(openDisplay());
    // Stored before start so localRecordHandle, called on the decoder thread, can read its size
    // without decoderLock_.
    activeDecoder_.store(thread.get());
    thread->start();
    decoder_ = std::move(thread);
}

void KXSPlayer::stopDecodeThread() {
    std::unique_ptr<KXDecoderThread> thread;
    {
        std::lock_guard<std::mutex> guard(decoderLock_);
        // Taken out under the lock and stopped outside it, so isDecoding and currentPicture see no
        // decoder while it stops.
        thread = std::move(decoder_);
    }
    if (thread) {
        // Waits for the loop (which calls getVideoData) to end; pictures on their way are dropped.
        thread->stop();
    }
    // Cleared only after the thread has ended, since its loop reaches it through localRecordHandle
    // until then.
    activeDecoder_.store(nullptr);
    thread.reset();
    // The view is handed off: the pointer is cleared here and the clear call is queued to the
    // view's thread, checked again there in case the view was deleted meanwhile.
    QPointer<OpenDisplay> view;
    {
        std::lock_guard<std::mutex> guard(viewLock_);
        view = openDisplay_;
        openDisplay_ = nullptr;
    }
    if (!view.isNull()) {
        QMetaObject::invokeMethod(
            view.data(),
            [view] {
                if (!view.isNull()) {
                    view->clear();
                }
            },
            Qt::QueuedConnection);
    }
}

bool KXSPlayer::isStarting() const {
    std::lock_guard<std::mutex> guard(startLock_);
    return startPending_;
}

bool KXSPlayer::isDecoding() const {
    std::lock_guard<std::mutex> guard(decoderLock_);
    return decoder_ != nullptr;
}

// Any id other than MPEG4, MJPEG and H265, unknown ones included, maps to H264.
uint32_t KXSPlayer::codecTypeOfCodecId(int32_t codecId) {
    switch (codecId) {
    case TBX_D_MON_CODEC_ID_MPEG4:
        return MEDIA_CODEC_TYPE_MPEG4;
    case TBX_D_MON_CODEC_ID_MJPEG:
        return MEDIA_CODEC_TYPE_MJPEG;
    case TBX_D_MON_CODEC_ID_H265:
        return MEDIA_CODEC_TYPE_H265;
    default:
        return MEDIA_CODEC_TYPE_H264;
    }
}

MediaDataFramePtr KXSPlayer::recordOfFrame(const _TBX_S_MPI_MON_MEDIA_FRAME* frame) {
    // Rejects a negative length, and a nonzero length with no data; a zero-length frame passes on
    // to the copy.
    if (frame == nullptr || frame->iDataLen < 0 || (frame->iDataLen > 0 && frame->pData == nullptr)) {
        return nullptr;
    }
    const _TBX_S_MON_MEDIA_FRAME_HEAD& head = frame->tHead;
    MediaDataFramePtr record = MediaData_FRAME_Copy(frame->pData, static_cast<uint64_t>(frame->iDataLen));
    if (!record) {
        return nullptr;
    }
    record->codecType = codecTypeOfCodecId(head.iVideoCodecId);
    record->pts = head.dwPosition;
    record->frameRate = static_cast<uint32_t>(head.iFrameRate);
    record->width = head.iWidth;
    record->height = head.iHeight;
    // Sign-extended through int64_t, so a frame type of -1 becomes all bits set, not 4294967295.
    record->frameType = static_cast<uint64_t>(static_cast<int64_t>(head.iFrameType));
    return record;
}

MediaDataFramePtr KXSPlayer::getVideoData() {
    // Before taking the camera: startAudioPlayer takes it itself.
    startAudioPlayer();
    std::shared_lock<std::shared_mutex> cam(cameraLock_);
    if (camera_ == nullptr) {
        return nullptr;
    }
    _TBX_S_MPI_MON_MEDIA_FRAME* frame =
        camera_->TBX_F_MPI_MON_Camera_GetMediaFrame(TBX_D_MON_FRAME_KIND_VIDEO);
    if (frame == nullptr) {
        return nullptr;
    }
    // From here every return releases the frame, the three early ones below included.
    FrameRelease release(camera_, frame);
    // An end-of-stream record of a playback is a marker: its payload is no picture.
    if (frame->tHead.iMediaType != TBX_D_MON_MEDIA_TYPE_VIDEO ||
        frame->tHead.iPlayEndMark == TBX_D_MON_PLAY_END_MARK_END_OF_STREAM) {
        return nullptr;
    }
    // A frame whose bytes cannot be copied is dropped as if it had never come.
    MediaDataFramePtr record = recordOfFrame(frame);
    if (!record) {
        return nullptr;
    }
    // After each start the decoder gets nothing before the first key frame.
    if (frame->tHead.iFrameType == TBX_D_MON_FRAME_TYPE_I) {
        keyFrame_.store(true);
    } else if (!keyFrame_.load()) {
        return nullptr;
    }
    // Playing from the first usable frame on; "no response" and a failed (ended) stream stay
    // for the rest of the cycle, also when frames queued before the end are still taken.
    int32_t state = state_.load();
    // Moves to Playing unless the state is already Playing, NoResponse or Failed; a lost race with
    // playerState reloads and rechecks.
    while (state != KXSPlayerStatePlaying && state != KXSPlayerStateNoResponse &&
           state != KXSPlayerStateFailed && !state_.compare_exchange_weak(state, KXSPlayerStatePlaying)) {
    }
    // The recorder gets exactly the frames the decoder gets, so a recording also begins at a key
    // frame.
    localRecordHandle(record.get());
    return record;
}

void KXSPlayer::waitForVideoData(int waitMs) {
    // The camera lives until stop, which ends the decoder thread (the only caller) first.
    std::shared_lock<std::shared_mutex> cam(cameraLock_);
    if (camera_ == nullptr) {
        cam.unlock();
        // Sleeps the full wait without a camera, so the decoder loop does not spin.
        std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
        return;
    }
    camera_->TBX_F_MPI_MON_Camera_WaitMediaFrame(TBX_D_MON_FRAME_KIND_VIDEO, waitMs);
}

void KXSPlayer::decodeFeedback(uint64_t pts, int64_t) {
    if (KXPlayerDelegate* d = delegate_.load()) {
        d->playerFeedbackPts(this, pts);
    }
}

// Held as a QPointer, so a view deleted elsewhere reads as null.
void KXSPlayer::setOpenDisplay(OpenDisplay* view) {
    std::lock_guard<std::mutex> guard(viewLock_);
    openDisplay_ = view;
}

OpenDisplay* KXSPlayer::openDisplay() const {
    std::lock_guard<std::mutex> guard(viewLock_);
    // Returns the raw pointer; it gives no guard against the view being deleted afterwards.
    return openDisplay_.data();
}

void KXSPlayer::setItem(std::shared_ptr<KXSDevNodeItem> item) {
    std::lock_guard<std::mutex> guard(viewLock_);
    item_ = std::move(item);
}

std::shared_ptr<KXSDevNodeItem> KXSPlayer::item() const {
    std::lock_guard<std::mutex> guard(viewLock_);
    return item_;
}

KXPicturePtr KXSPlayer::currentPicture() const {
    std::lock_guard<std::mutex> guard(decoderLock_);
    // Read under decoderLock_, so stopDecodeThread cannot take the decoder away mid-call.
    return decoder_ ? decoder_->currentPicture() : nullptr;
}

std::string KXSPlayer::savePhotosToPath(const std::string& folder) {
    return recorder_.savePhotosToPath(folder, currentPicture());
}

void KXSPlayer::startRecordToPath(const std::string& folder) {
    std::shared_ptr<KXSDevNodeItem> node = item();
    // Without an item the recorder gets an empty name.
    recorder_.startRecordToPath(folder, node ? node->nodeName() : std::string());
}

std::string KXSPlayer::stopRecordToPath() {
    return recorder_.stopRecordToPath();
}

void KXSPlayer::setMaxRecordTime(int32_t seconds) {
    recorder_.setMaxRecordTime(seconds);
}

KXImage KXSPlayer::currentImage() const {
    std::lock_guard<std::mutex> guard(decoderLock_);
    return decoder_ ? decoder_->currentImage() : KXImage();
}

void KXSPlayer::localRecordHandle(const MediaData_FRAME* frame) {
    KXDecoderThread* thread = activeDecoder_.load();
    // Width and height are 0 when no decoder is active.
    recorder_.localRecordHandle(frame, thread != nullptr ? thread->width() : 0,
                                thread != nullptr ? thread->height() : 0);
}

int32_t KXSPlayer::startPPTTalk() {
    return startPPTTalkWithType(kAudioCaptureTypePCM);
}

int32_t KXSPlayer::startPPTTalkWithType(uint32_t captureType) {
    {
        std::shared_lock<std::shared_mutex> cam(cameraLock_);
        if (camera_ == nullptr) {
            // Without a camera the core's last error code is returned rather than a fixed value.
            return lastErrorCode();
        }
        // The camera's talk channel opens before capture starts; on failure its code is returned
        // and no capture starts.
        const int ret = camera_->TBX_F_MPI_MON_Camera_StartTalk(kTalkAudioCodec, kTalkBits, kTalkRate);
        if (ret != 0) {
            return ret;
        }
    }
    // Outside the camera lock: the recorder's thread calls sendAudioData, which takes it.
    startAudioRecorder(captureType);
    return 0;
}

int32_t KXSPlayer::stopPPTTalk() {
    {
        std::shared_lock<std::shared_mutex> cam(cameraLock_);
        if (camera_ != nullptr) {
            camera_->TBX_F_MPI_MON_Camera_StopTalk();
        }
    }
    stopAudioRecorder();
    return 0;
}

int32_t KXSPlayer::talkState() const {
    std::shared_lock<std::shared_mutex> cam(cameraLock_);
    // The camera's talk flag is read directly under the shared lock; 0 without a camera.
    return camera_ != nullptr ? camera_->m_iTalkFlag : 0;
}

void KXSPlayer::startAudioRecorder(uint32_t captureType) {
    std::lock_guard<std::mutex> guard(audioLock_);
    // At most one recorder: a second start while one runs does nothing.
    if (audioRecorder_) {
        return;
    }
    audioRecorder_ = std::make_unique<RNAudioRecorder>();
    audioRecorder_->setDataSource(this);
    audioRecorder_->start(captureType);
}

void KXSPlayer::stopAudioRecorder() {
    std::unique_ptr<RNAudioRecorder> recorder;
    {
        std::lock_guard<std::mutex> guard(audioLock_);
        recorder = std::move(audioRecorder_);
    }
    // Outside the lock: the recorder's thread may be sending through this object.
    if (recorder) {
        recorder->stop();
    }
}

bool KXSPlayer::hasAudioRecorder() const {
    std::lock_guard<std::mutex> guard(audioLock_);
    return audioRecorder_ != nullptr;
}

void KXSPlayer::sendAudioData(const MediaData_FRAME* record) {
    std::shared_lock<std::shared_mutex> cam(cameraLock_);
    // Lengths above INT32_MAX are refused before the cast to int: a 3 GB chunk is logged as an
    // error, not sent cut short.
    if (camera_ == nullptr || record->length > static_cast<uint64_t>(INT32_MAX) ||
        camera_->TBX_F_MPI_MON_Camera_SendVocData(0, record->data, static_cast<int>(record->length),
                                                  kVoiceSendTimeoutMs) != 0) {
        TBX_F_LOG_SR_WriteLogF(2, "%s error", "sendAudioData:");
    }
}

// Called on each getVideoData; the player is made only once at least 4 audio frames are queued.
void KXSPlayer::startAudioPlayer() {
    // Lock order is audioLock_ then the shared camera lock, the same as stop's path, which
    // releases audioLock_ before stopping the engine.
    std::lock_guard<std::mutex> guard(audioLock_);
    if (audioPlayer_) {
        return;
    }
    {
        std::shared_lock<std::shared_mutex> cam(cameraLock_);
        if (camera_ == nullptr || camera_->TBX_F_MPI_MON_Camera_GetResidualFrameNum(
                                      TBX_D_MON_FRAME_KIND_AUDIO) < kAudioPlayerStartFrames) {
            return;
        }
    }
    audioPlayer_ = std::make_unique<RNAudioPlayer>();
    audioPlayer_->setDataSource(this);
    audioPlayer_->setMute(false);
    audioPlayer_->play();
}

void KXSPlayer::stopAudioPlayer() {
    std::unique_ptr<RNAudioPlayer> player;
    {
        std::lock_guard<std::mutex> guard(audioLock_);
        player = std::move(audioPlayer_);
    }
    // Stopped outside audioLock_, since startAudioPlayer takes that lock on the decoder thread.
    if (player) {
        player->stop();
    }
}

bool KXSPlayer::hasAudioPlayer() const {
    std::lock_guard<std::mutex> guard(audioLock_);
    return audioPlayer_ != nullptr;
}

MediaDataFramePtr KXSPlayer::getAudioData() {
    std::shared_lock<std::shared_mutex> cam(cameraLock_);
    if (camera_ == nullptr) {
        return nullptr;
    }
    // More than 80 queued frames: the whole queue is released, e.g. 81 frames are all dropped.
    if (camera_->TBX_F_MPI_MON_Camera_GetResidualFrameNum(TBX_D_MON_FRAME_KIND_AUDIO) >
        kAudioDrainAllFrames) {
        while (_TBX_S_MPI_MON_MEDIA_FRAME* f =
                   camera_->TBX_F_MPI_MON_Camera_GetMediaFrame(TBX_D_MON_FRAME_KIND_AUDIO)) {
            camera_->TBX_F_MPI_MON_Camera_ReleaseFrameData(f);
        }
    }
    // One frame is still taken and released each call, so the queue drains at the player's pace.
    if (_TBX_S_MPI_MON_MEDIA_FRAME* f =
            camera_->TBX_F_MPI_MON_Camera_GetMediaFrame(TBX_D_MON_FRAME_KIND_AUDIO)) {
        camera_->TBX_F_MPI_MON_Camera_ReleaseFrameData(f);
    }
    // Device audio stays silent: nothing is handed on.
    return nullptr;
}
