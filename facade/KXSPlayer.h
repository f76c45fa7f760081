// The facade's player of one camera channel: it owns one camera of the camera layer (made by
// the camera factory when the player is made, destroyed when it stops), connects and plays it
// on the global dispatch queue, hands the camera's video frames to its decoder thread as frame
// records and the decoder's pictures to its OpenDisplay. Snapshots and local recording go to
// its recorder. Talk captures the user's voice into the camera's talk channel; device audio
// frames are drained by an audio player that hands none on (the output stays silent).
// Record search lists a device's recordings through the player's camera; record playback
// plays one of them through the same decoder thread and view as live video.
//
// Threads: start and stop come from blocks on global queues, the connect-and-play tasks (live
// and record) run on the global queue, getVideoData and decodeFeedback on the decoder thread,
// playerState on the main thread's timer, the record search on the caller's thread. The state
// is atomic; the camera is destroyed only when no other thread is inside one of its
// operations; stop waits for a start that is still connecting, so once stop (or
// stopUntilDone's YES) returns no camera, decoder thread or view is left.
#pragma once

#include "KXDecoderThread.h"
#include "KXSItemTypes.h"
#include "KXSPlayerRecorder.h"
#include "MediaData_FRAME.h"
#include "RNAudioPlayer.h"
#include "RNAudioRecorder.h"

#include <QPointer>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

class KXSPlayer;
class OpenDisplay;
struct _TBX_S_MPI_MON_REC_FILE;
class TBX_I_MPI_MON_Camera;
struct _TBX_S_MPI_MON_CLIENT_DATA;
struct _TBX_S_MPI_MON_MEDIA_FRAME;

// KXSPlayerState
enum : int32_t {
    KXSPlayerStateNew = 0,
    KXSPlayerStatePlaying = 1,
    KXSPlayerStateStopped = 2,
    KXSPlayerStateFailed = 3,
    KXSPlayerStateConnecting = 4,
    KXSPlayerStateConnected = 5,
    KXSPlayerStateNoResponse = -10,
};

// The found record files of a search, shared whole: a new search replaces the list.
using KXSRecFileList = std::vector<std::shared_ptr<KXSRecFile>>;

// Play-control codes of the camera.
enum : int32_t {
    KXSPlayControlPause = 1,
    KXSPlayControlResume = 2,
    KXSPlayControlSeek = 4,
};

// The player's delegate. Every message is optional (does nothing unless overridden); the
// player sends only playerFeedbackPts (after each shown picture, on the decoder thread),
// playerFeedbackFilishRecord (the path of a closed local recording) and
// playerFeedbackRecordFailed (a local recording that could not go on: the KXSRecordFailure
// and the path of the file it kept, "" when none; on the thread that met it).
class KXPlayerDelegate {
  public:
    virtual ~KXPlayerDelegate() = default;
    virtual void playerFeedbackPts(KXSPlayer*, uint64_t) {}
    virtual void playerFeedbackFilishRecord(KXSPlayer*, const std::string&) {}
    virtual void playerFeedbackRecordFailed(KXSPlayer*, int32_t, const std::string&) {}
    virtual void playerFeedbackStatusVideoFiles(KXSPlayer*, int32_t, void*) {}
    virtual void playerFeedbackAlert(KXSPlayer*, const std::string&) {}
    virtual void playerFeedbackStatusSettings(KXSPlayer*, int32_t, void*) {}
    virtual void playerFeedbackStatusNetworkSettings(KXSPlayer*, int32_t, void*, int32_t) {}
    virtual void playerFeedbackSettings(KXSPlayer*, void*, int32_t, int32_t) {}
    virtual void playerFeedbackDownloaded(KXSPlayer*, double) {}
    virtual void playerFeedbackStatusDescription(KXSPlayer*, int32_t, const std::string&) {}
};

class KXSPlayer : public KXDecodeThreadDataSource,
                  public KXDecodeThreadDelegate,
                  public RNAudioRecorderDataSource,
                  public RNAudioPlayerDataSource {
  public:
    // The player of the device's channel with its camera, or none when the camera cannot be
    // made (no shared client, no such device, factory failure).
    static std::unique_ptr<KXSPlayer> initWithDeviceId(const std::string& deviceId);
    // Stops the player when its owner has not (waits for a connecting start first).
    ~KXSPlayer() override;
    KXSPlayer(const KXSPlayer&) = delete;
    KXSPlayer& operator=(const KXSPlayer&) = delete;

    // Makes the camera through the factory with the shared client's handle; false when none.
    bool createPlayer();

    TBX_I_MPI_MON_Camera* pCamera() const;
    _TBX_S_MPI_MON_CLIENT_DATA* client() const;
    // The client core's last error code of the calling thread.
    int32_t lastErrorCode() const;

    int32_t playerState();

    // Connects and plays on the global queue; returns at once. Only a new or stopped player
    // starts; one without a camera fails (state 3).
    void start();
    // Stops the decoder thread and the recording, stops and destroys the camera, clears the
    // view and forgets it. A start still connecting is waited for first.
    void stop();
    // false when a stop is already running; otherwise runs stop and returns true.
    bool stopUntilDone();
    bool bStopping();
    void setBStopping(bool stopping);

    void ptzControlWithCmd(int32_t cmd, int32_t data);
    void ptzControlWithCmdEx(int32_t cmd, int32_t data);

    void startDecodeThread();
    void stopDecodeThread();

    // KXDecodeThreadDataSource: the next usable video frame as a record (none before the first
    // key frame after a start, for a non-video frame or when nothing is queued).
    MediaDataFramePtr getVideoData() override;
    // KXDecodeThreadDataSource: sleeps until the camera holds a video frame or waitMs passed.
    void waitForVideoData(int waitMs) override;
    // KXDecodeThreadDelegate: forwards the presentation time to the delegate.
    void decodeFeedback(uint64_t pts, int64_t total) override;

    // Snapshots and local recording (the recorder's work).
    std::string savePhotosToPath(const std::string& folder);
    void startRecordToPath(const std::string& folder);
    std::string stopRecordToPath();
    void setMaxRecordTime(int32_t seconds);
    bool isRecording() const { return recorder_.isRecording(); }
    KXImage currentImage() const;
    // The decoder thread's newest picture; none before the first or without a decoder thread.
    KXPicturePtr currentPicture() const;
    void localRecordHandle(const MediaData_FRAME* frame);
    KXSPlayerRecorder& recorder() { return recorder_; }

    // Talk: startPPTTalk captures raw 16-bit PCM (type 10). 0 or the error: without a camera
    // the client's last error, else the camera's talk start result; the capture starts only
    // when the camera has opened its talk channel.
    int32_t startPPTTalk();
    int32_t startPPTTalkWithType(uint32_t captureType);
    // Ends the camera's talk and closes the capture; 0.
    int32_t stopPPTTalk();
    // The camera's talk word (1 while a talk channel is open); 0 without a camera.
    int32_t talkState() const;
    void startAudioRecorder(uint32_t captureType);
    void stopAudioRecorder();
    bool hasAudioRecorder() const;
    // RNAudioRecorderDataSource: one captured block to the camera's talk channel.
    void sendAudioData(const MediaData_FRAME* record) override;

    // Device audio: an audio player once 4 audio frames are queued (once per play cycle).
    void startAudioPlayer();
    void stopAudioPlayer();
    bool hasAudioPlayer() const;
    // RNAudioPlayerDataSource: drains queued device audio (all of it above 80 frames, else one
    // frame) and hands none on.
    MediaDataFramePtr getAudioData() override;

    void setDelegate(KXPlayerDelegate* delegate) { delegate_.store(delegate); }
    KXPlayerDelegate* delegate() const { return delegate_.load(); }
    const std::string& deviceId() const { return deviceId_; }
    void setStreamType(int32_t streamType) { streamType_.store(streamType); }
    int32_t streamType() const { return streamType_.load(); }
    void setMediaType(int32_t mediaType) { mediaType_ = mediaType; }
    int32_t mediaType() const { return mediaType_; }
    // Set by the owner before start; given to the decoder thread when it starts.
    void setOpenDisplay(OpenDisplay* view);
    OpenDisplay* openDisplay() const;
    void setItem(std::shared_ptr<KXSDevNodeItem> item);
    std::shared_ptr<KXSDevNodeItem> item() const;
    void setSmooth(bool smooth) { smooth_ = smooth; }
    bool smooth() const { return smooth_; }
    void setMute(bool mute) { mute_ = mute; }
    bool mute() const { return mute_; }

    // Record search: connects the camera (which stays connected; a second search on the same
    // player is refused by it) and lists the device's recordings between the two times of the
    // type mask (1 normal, 2 alarm, 4 manual, 8 I/O alarm, 255 all). 0, or the client's last
    // error (never 0 for a failure). A failure before the listing keeps the previous list.
    int32_t searchRecoreFile(const KXSDateTime& start, const KXSDateTime& end, uint32_t fileType);
    // The list of the last search: none before the first search, empty after a first one
    // that failed before listing.
    std::shared_ptr<const KXSRecFileList> recordFiles() const;
    // Connects and plays the recording on the global queue; returns at once. Logged out: does
    // nothing. A failed connect drops the camera (state 2), a failed start sets 3; the state
    // becomes 1 with the first key frame.
    void playRecord(const KXSRecFile& file);
    // Play controls while a recording plays: 0, or the camera's refusal (107 not connected or
    // no camera, 108 not playing, else the device's).
    int32_t pause();
    int32_t resume();
    // To the given time within the playing file: its offset from the file's start.
    int32_t seek(const KXSDateTime& target);
    // stopUntilDone.
    bool stopRecord();

    // The camera's record for a file item: name cut to 127 bytes of whole UTF-8 characters.
    static _TBX_S_MPI_MON_REC_FILE tbxRecFileOf(const KXSRecFile& file);
    // Seconds from the file's start to the target, within the file: 0 for a target before the
    // start, the file's last second for one at or after its end. A target without a year
    // (the timeline's time of day) is taken on the file's start day, or on its end day when
    // its day is the end's.
    static int32_t seekOffsetOf(const KXSRecFile& file, const KXSDateTime& target);

    // The stored state (playerState also asks the camera).
    int32_t storedState() const { return state_.load(); }
    // True while the decoder thread runs.
    bool isDecoding() const;
    // True while a start task (live or record) is in flight.
    bool isStarting() const;

    // The record of one camera frame (codec type, size, rate, frame type, presentation time and
    // a copy of the data); none when the frame's length cannot be copied.
    static MediaDataFramePtr recordOfFrame(const _TBX_S_MPI_MON_MEDIA_FRAME* frame);
    // Codec type of a record for a head's video codec id.
    static uint32_t codecTypeOfCodecId(int32_t codecId);

  private:
    explicit KXSPlayer(std::string deviceId);
    void connectAndPlay();
    void connectAndPlayRecord(const KXSRecFile& file);
    void finishStart();
    // Destroys the camera and forgets it (after a failed record connect).
    void destroyCamera();
    int32_t playControl(int32_t code, int32_t value);

    const std::string deviceId_;
    std::atomic<KXPlayerDelegate*> delegate_{nullptr};
    std::atomic<int32_t> streamType_{0};
    int32_t mediaType_ = 0;
    bool smooth_ = false;
    bool mute_ = false;

    // The camera: operations hold the lock shared, destruction holds it alone.
    mutable std::shared_mutex cameraLock_;
    TBX_I_MPI_MON_Camera* camera_ = nullptr;

    // The decoder thread: made by the start task, stopped by stop.
    mutable std::mutex decoderLock_;
    std::unique_ptr<KXDecoderThread> decoder_;
    // The running decoder thread, read on that thread itself for the recorder's picture size.
    std::atomic<KXDecoderThread*> activeDecoder_{nullptr};

    mutable std::mutex viewLock_;
    QPointer<OpenDisplay> openDisplay_;
    std::shared_ptr<KXSDevNodeItem> item_;

    std::atomic<bool> keyFrame_{false};
    std::atomic<int32_t> state_{KXSPlayerStateNew};

    // start and stop one at a time; a start task in flight until it has finished.
    std::mutex lifeLock_;
    mutable std::mutex startLock_;
    std::condition_variable startDone_;
    bool startPending_ = false;

    // The record search's list and the recording being played.
    mutable std::mutex recordLock_;
    std::shared_ptr<const KXSRecFileList> recordFiles_;
    std::shared_ptr<const KXSRecFile> playingFile_;

    std::mutex stoppingLock_; // the player's lock: guards bStopping_ only
    bool bStopping_ = false;

    KXSPlayerRecorder recorder_;

    // The talk recorder and the device audio player, each owned while it runs.
    mutable std::mutex audioLock_;
    std::unique_ptr<RNAudioRecorder> audioRecorder_;
    std::unique_ptr<RNAudioPlayer> audioPlayer_;
};
