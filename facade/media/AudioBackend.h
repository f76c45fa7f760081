// Where the player's audio engines get their sound: a capture stream (microphone) and an
// output stream (speaker). The program uses the Qt Multimedia backend, a module it loads from
// beside itself; tests set a backend of their own through the code (the test backend plays a
// PCM file into capture at real-time pace and keeps what is played).
//
// Streams are opened, used and closed on one thread that runs a Qt event loop (the engine's
// thread); capture bytes are handed to the sink on that thread. Closing = destroying: once the
// stream's destructor returns, its sink is not called again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// A stream's format, in the fields the engines' format table uses.
struct AudioStreamFormat {
    double sampleRate = 0;
    uint32_t formatId = 0; // kAudioFormat* below
    uint32_t flags = 0;    // kAudioFlag* below
    uint32_t bytesPerPacket = 0;
    uint32_t framesPerPacket = 0;
    uint32_t bytesPerFrame = 0;
    uint32_t channelsPerFrame = 0;
    uint32_t bitsPerChannel = 0;
};

enum : uint32_t {
    kAudioFormatLinearPCM = 0x6C70636D, // 'lpcm'
    kAudioFormatAMR = 0x73616D72,       // 'samr'
    kAudioFormatAAC = 0x61616320,       // 'aac '
};
enum : uint32_t {
    kAudioFlagSignedInteger = 0x4,
    kAudioFlagPacked = 0x8,
};

class AudioCapture {
  public:
    virtual ~AudioCapture() = default;
    // The format the stream delivers (after any resampling): what the engine reads back.
    virtual AudioStreamFormat format() const = 0;
};

class AudioOutput {
  public:
    virtual ~AudioOutput() = default;
    // Queues bytes for playing; false when the stream refuses them.
    virtual bool write(const uint8_t* data, size_t length) = 0;
    // Bytes the stream would take now without blocking.
    virtual size_t bytesFree() const = 0;
    virtual void pause() = 0;
    virtual void resume() = 0;
};

class AudioBackend {
  public:
    using CaptureSink = std::function<void(const uint8_t* data, size_t length)>;
    virtual ~AudioBackend() = default;
    // Starts capturing; none with the reason in *error when no stream can be opened.
    virtual std::unique_ptr<AudioCapture> openCapture(const AudioStreamFormat& format, CaptureSink sink,
                                                      std::string* error) = 0;
    virtual std::unique_ptr<AudioOutput> openOutput(const AudioStreamFormat& format, std::string* error) = 0;

    // The backend the engines use: the one set by a test, else Qt Multimedia.
    static AudioBackend& current();
    // Replaces the backend (none: back to Qt Multimedia). Not while engines run.
    static void setCurrent(AudioBackend* backend);
};

// The files the Qt Multimedia module is loaded from, tried in this order: beside the running
// program, then in the "lib" folder beside the program's folder (an installed layout). Found
// from the program's own path, so the program can be moved or installed anywhere.
std::vector<std::string> AudioQtModulePaths();

// Qt Multimedia (loaded from its module): QAudioSource / QAudioSink on the default devices;
// capture at 8 kHz or, when the device refuses it, at the device's rate resampled to the
// asked format. A backend whose streams never open when the module cannot be loaded.
// *out_loaded (when given): the module file loaded, empty when none.
std::unique_ptr<AudioBackend> AudioQtBackendCreate(std::string* out_loaded = nullptr);

// Plays a PCM file into capture at real-time pace (by the stream's byte rate, from the moment
// the capture opens; nothing more at its end) and keeps what the outputs are given.
class AudioTestBackend : public AudioBackend {
  public:
    // playedPath: when not empty, what is played is appended to that file as well.
    explicit AudioTestBackend(std::string capturePath, std::string playedPath = std::string());
    std::unique_ptr<AudioCapture> openCapture(const AudioStreamFormat& format, CaptureSink sink,
                                              std::string* error) override;
    std::unique_ptr<AudioOutput> openOutput(const AudioStreamFormat& format, std::string* error) override;

    std::vector<uint8_t> played() const;
    // Capture streams open now, and opened in all.
    int capturesOpen() const;
    int capturesOpened() const;

  private:
    friend class TestCapture;
    friend class TestOutput;
    const std::string capturePath_;
    const std::string playedPath_;
    mutable std::mutex lock_;
    std::vector<uint8_t> played_;
    int open_ = 0;
    int opened_ = 0;
};
