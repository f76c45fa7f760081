// The device audio player: RNAudioPlayer runs its engine AudioPlayer on its own thread with an
// event loop from play until stop. The engine primes three buffers with frames asked of its
// data source (asking again every 5 ms while none comes), creates its output stream from the
// first frame's codec type, then refills a buffer whenever the output has room (silence when
// no frame comes). A-law frames (codec type 11) are decoded to 16-bit PCM first.
#pragma once

#include "AudioBackend.h"
#include "AudioEngineThread.h"
#include "MediaData_FRAME.h"

#include <QTimer>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

// Hands the next audio frame to play, or none; the receiver owns it.
class RNAudioPlayerDataSource {
  public:
    virtual ~RNAudioPlayerDataSource() = default;
    virtual MediaDataFramePtr getAudioData() = 0;
};

class RNAudioPlayerDelegate {
  public:
    virtual ~RNAudioPlayerDelegate() = default;
};

// Output formats by frame codec type (all mono); false for a type without one.
bool SetupAudioFormatEx(uint32_t codecType, AudioStreamFormat* format);

// Replaces an A-law frame's data by its 16-bit PCM (two bytes per code, sized from the frame)
// and leaves other frames alone; false when the PCM cannot be allocated.
bool AudioPlayerDecodeFrame(MediaData_FRAME* frame);

class AudioPlayer {
  public:
    static constexpr int kBuffers = 3;

    // Primes the buffers and starts the output; returns early when stopped or left without a
    // data source.
    void StartQueue(bool resume);
    // Takes one frame into the buffer: decodes, makes the output on the first frame, copies the
    // data when it fits. False when the frame has nothing to play or no output could be made.
    bool takeFrame(MediaDataFramePtr frame, std::vector<uint8_t>* buffer);
    // Refills one buffer from the data source (silence without a frame) and queues it.
    void BufferCallback();
    void StopQueue();
    void pause();
    void resume();

    std::atomic<bool> mute{true};
    std::atomic<bool> stopFlag{false};
    std::atomic<bool> refillPause{false};
    RNAudioPlayerDataSource* dataSource = nullptr; // under *lock
    RNAudioPlayerDelegate* delegate = nullptr;
    std::mutex* lock = nullptr;

    bool queueMade() const { return queueMade_; }
    bool running() const { return running_.load(); }
    uint32_t bufferByteSize() const { return bufferByteSize_; }
    const AudioStreamFormat& format() const { return format_; }

  private:
    RNAudioPlayerDataSource* source() const;
    bool SetupNewQueue();
    void enqueue(const std::vector<uint8_t>& buffer);

    uint32_t bufferByteSize_ = 0;
    std::unique_ptr<AudioOutput> queue_;
    std::vector<uint8_t> buffers_[kBuffers];
    AudioStreamFormat format_{};
    bool queueMade_ = false;
    uint32_t packetIndex_ = 0;
    std::atomic<bool> running_{false};
    std::unique_ptr<QTimer> refill_;
};

class RNAudioPlayer {
  public:
    RNAudioPlayer();
    ~RNAudioPlayer();
    RNAudioPlayer(const RNAudioPlayer&) = delete;
    RNAudioPlayer& operator=(const RNAudioPlayer&) = delete;

    void setDelegate(RNAudioPlayerDelegate* delegate);
    void setDataSource(RNAudioPlayerDataSource* dataSource);
    // Starts the engine's thread; once per player.
    void play();
    // The data source is not asked again once this returns, and the output is closed.
    void stop();
    void setMute(bool mute) { engine_.mute.store(mute); }
    bool isMute() const { return engine_.mute.load(); }
    bool isRunning() const { return engine_.running(); }
    void pause();
    void resume();

  private:
    mutable std::mutex lock_;
    AudioPlayer engine_;
    bool stop_ = false;
    std::unique_ptr<AudioEngineThread> thread_;
};
