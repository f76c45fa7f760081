// The talk recorder: the default input captured at 8 kHz, 16-bit, mono and cut into blocks of
// 440 bytes (27.5 ms); each block goes, after a 10 ms pause, to the data source's
// sendAudioData as raw PCM (capture type 10) or A-law (11). RNAudioRecorder runs its engine
// AudioRecorder on its own thread with an event loop, from start until stop.
#pragma once

#include "AudioBackend.h"
#include "AudioEngineThread.h"
#include "MediaData_FRAME.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

// Capture codec types.
enum : uint32_t {
    kAudioCaptureTypePCM = 10,  // raw 16-bit linear PCM
    kAudioCaptureTypeALaw = 11, // G.711 A-law
};

// Takes one captured block: a record whose data and length hold the block and whose codec
// type is the capture type. The record stays the caller's.
class RNAudioRecorderDataSource {
  public:
    virtual ~RNAudioRecorderDataSource() = default;
    virtual void sendAudioData(const MediaData_FRAME* record) = 0;
};

class RNAudioRecorderDelegate {
  public:
    virtual ~RNAudioRecorderDelegate() = default;
};

class AudioRecorder {
  public:
    static constexpr size_t kBufferBytes = 440; // 0.0275 s of 8 kHz 16-bit mono

    // The input format: 8000 Hz linear PCM, 16-bit signed packed, mono.
    static AudioStreamFormat RecordFormat();
    // Bytes of a buffer of the given seconds (frames rounded up); maxPacketSize stands in for
    // a format without a fixed packet size.
    static uint32_t ComputeRecordBufferSize(const AudioStreamFormat& format, double seconds,
                                            uint32_t maxPacketSize = 0);

    // On the engine's thread: open the capture; failures are logged and leave it stopped.
    void StartRecord();
    void StopRecord();

    // Cuts delivered bytes into whole blocks and passes each to InputCallback.
    void onCaptured(const uint8_t* data, size_t length);
    void InputCallback(const uint8_t* block, size_t length, uint32_t packets);

    uint32_t codecType = kAudioCaptureTypePCM;
    RNAudioRecorderDelegate* delegate = nullptr;
    // Read and cleared under the wrapper's lock.
    RNAudioRecorderDataSource* dataSource = nullptr;
    std::mutex* lock = nullptr;

    bool running() const { return running_.load(); }
    int64_t recordPacketTotal() const { return total_.load(); }

  private:
    AudioStreamFormat format_{};
    std::unique_ptr<AudioCapture> queue_;
    std::vector<uint8_t> pending_;
    std::atomic<int64_t> total_{0};
    std::atomic<bool> running_{false};
};

class RNAudioRecorder {
  public:
    RNAudioRecorder();
    // Stops when the owner has not.
    ~RNAudioRecorder();
    RNAudioRecorder(const RNAudioRecorder&) = delete;
    RNAudioRecorder& operator=(const RNAudioRecorder&) = delete;

    void setDelegate(RNAudioRecorderDelegate* delegate);
    void setDataSource(RNAudioRecorderDataSource* dataSource);
    // Starts the engine's thread and the capture of the type; once per recorder.
    void start(uint32_t codecType);
    // No data source is called once this returns, and the capture is closed.
    void stop();
    bool isRunning() const;
    int64_t recordPacketTotal() const { return engine_.recordPacketTotal(); }

  private:
    mutable std::mutex lock_;
    AudioRecorder engine_;
    bool stop_ = false;
    std::unique_ptr<AudioEngineThread> thread_;
};
