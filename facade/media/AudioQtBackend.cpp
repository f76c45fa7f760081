// The Qt Multimedia backend: QAudioSource and QAudioSink on the default devices, made on the
// engine's thread. A device that refuses 8 kHz 16-bit mono captures at its own format and
// libswresample converts to the asked one.
#include "AudioBackend.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QAudioSource>
#include <QIODevice>
#include <QMediaDevices>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

namespace {

// Only the rate and channel count carry over, with 0 channels meaning mono. Samples are always
// 16-bit; formatId and the byte fields are not used.
QAudioFormat QtFormat(const AudioStreamFormat& f) {
    QAudioFormat q;
    q.setSampleRate(static_cast<int>(f.sampleRate));
    q.setChannelCount(static_cast<int>(f.channelsPerFrame > 0 ? f.channelsPerFrame : 1));
    q.setSampleFormat(QAudioFormat::Int16);
    return q;
}

// Maps to interleaved libav formats, which is why convert() passes a single plane. Any other
// format gives NONE, and Resampler::open then fails.
AVSampleFormat AvFormat(QAudioFormat::SampleFormat f) {
    switch (f) {
    case QAudioFormat::UInt8:
        return AV_SAMPLE_FMT_U8;
    case QAudioFormat::Int16:
        return AV_SAMPLE_FMT_S16;
    case QAudioFormat::Int32:
        return AV_SAMPLE_FMT_S32;
    case QAudioFormat::Float:
        return AV_SAMPLE_FMT_FLT;
    default:
        return AV_SAMPLE_FMT_NONE;
    }
}

// Device format to the asked 16-bit format.
class Resampler {
  public:
    // ctx_ may be null, or may have been allocated by an open whose swr_init failed; both cases
    // are freed here.
    ~Resampler() { swr_free(&ctx_); }
    bool open(const QAudioFormat& in, const QAudioFormat& out) {
        AVChannelLayout inLayout;
        AVChannelLayout outLayout;
        av_channel_layout_default(&inLayout, in.channelCount());
        av_channel_layout_default(&outLayout, out.channelCount());
        // Frame size in bytes, used by convert() to turn a byte count into a frame count.
        inFrameBytes_ = in.bytesPerFrame();
        outChannels_ = out.channelCount();
        outRate_ = out.sampleRate();
        inRate_ = in.sampleRate();
        const AVSampleFormat inFmt = AvFormat(in.sampleFormat());
        // Fails when the device format has no libav equivalent, when the frame size is 0, or when
        // libswresample rejects the setup.
        if (inFmt == AV_SAMPLE_FMT_NONE || inFrameBytes_ <= 0 ||
            swr_alloc_set_opts2(&ctx_, &outLayout, AV_SAMPLE_FMT_S16, outRate_, &inLayout, inFmt, inRate_, 0,
                                nullptr) < 0 ||
            swr_init(ctx_) < 0) {
            return false;
        }
        return true;
    }
    // Example: a 48 kHz stereo float device (8 bytes per frame) delivering 3840 bytes gives 480
    // input frames. swr_get_out_samples bounds the output, including any samples held back from
    // earlier calls, and the buffer is then cut to the frames actually produced at 2 bytes per
    // channel.
    QByteArray convert(const QByteArray& in) {
        const int inFrames = static_cast<int>(in.size() / inFrameBytes_);
        const int outMax = swr_get_out_samples(ctx_, inFrames);
        if (outMax <= 0) {
            return {};
        }
        QByteArray out(outMax * outChannels_ * 2, Qt::Uninitialized);
        uint8_t* outPlanes[1] = {reinterpret_cast<uint8_t*>(out.data())};
        const uint8_t* inPlanes[1] = {reinterpret_cast<const uint8_t*>(in.constData())};
        const int got = swr_convert(ctx_, outPlanes, outMax, inPlanes, inFrames);
        // A negative result from swr_convert leaves an empty buffer.
        out.resize(got > 0 ? got * outChannels_ * 2 : 0);
        return out;
    }

  private:
    SwrContext* ctx_ = nullptr;
    int inFrameBytes_ = 0;
    int outChannels_ = 1;
    int outRate_ = 8000;
    int inRate_ = 8000;
};

class QtCapture : public AudioCapture {
  public:
    QtCapture(const AudioStreamFormat& format, AudioBackend::CaptureSink sink)
        : format_(format), sink_(std::move(sink)) {}
    // The readyRead connection captures this, so it is cut before the source stops and before the
    // members are destroyed.
    ~QtCapture() override {
        if (source_) {
            QObject::disconnect(io_, nullptr, nullptr, nullptr);
            source_->stop();
        }
    }
    // error is written without a null check; QtBackend always passes a local string.
    bool open(std::string* error) {
        const QAudioDevice device = QMediaDevices::defaultAudioInput();
        if (device.isNull()) {
            *error = "no audio input device";
            return false;
        }
        const QAudioFormat wanted = QtFormat(format_);
        QAudioFormat used = wanted;
        // The device's preferred format and the resampler are used only when the asked format is
        // refused.
        if (!device.isFormatSupported(wanted)) {
            used = device.preferredFormat();
            resampler_ = std::make_unique<Resampler>();
            if (!resampler_->open(used, wanted)) {
                *error = "cannot resample the device's format";
                return false;
            }
        }
        source_ = std::make_unique<QAudioSource>(device, used);
        io_ = source_->start();
        // On failure source_ stays set, and the destructor then stops it.
        if (io_ == nullptr || source_->error() != QAudio::NoError) {
            *error = "audio input did not start";
            return false;
        }
        // Runs on the event loop of the thread that opened the stream. It takes every byte
        // available, converts when resampling, and calls the sink only when bytes remain.
        QObject::connect(io_, &QIODevice::readyRead, [this] {
            QByteArray bytes = io_->readAll();
            if (resampler_) {
                bytes = resampler_->convert(bytes);
            }
            if (!bytes.isEmpty()) {
                sink_(reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<size_t>(bytes.size()));
            }
        });
        return true;
    }
    // The asked format is returned even when resampling, because that is what the sink receives.
    AudioStreamFormat format() const override { return format_; }

  private:
    AudioStreamFormat format_;
    AudioBackend::CaptureSink sink_;
    std::unique_ptr<Resampler> resampler_;
    std::unique_ptr<QAudioSource> source_;
    QIODevice* io_ = nullptr;
};

class QtOutput : public AudioOutput {
  public:
    bool open(const AudioStreamFormat& format, std::string* error) {
        const QAudioDevice device = QMediaDevices::defaultAudioOutput();
        if (device.isNull()) {
            *error = "no audio output device";
            return false;
        }
        const QAudioFormat q = QtFormat(format);
        // Only linear PCM in a format the device supports directly is accepted; nothing is
        // resampled for output.
        if (format.formatId != kAudioFormatLinearPCM || !device.isFormatSupported(q)) {
            *error = "format not supported";
            return false;
        }
        sink_ = std::make_unique<QAudioSink>(device, q);
        io_ = sink_->start();
        if (io_ == nullptr) {
            *error = "audio output did not start";
            return false;
        }
        return true;
    }
    ~QtOutput() override {
        if (sink_) {
            sink_->stop();
        }
    }
    // Returns true unless QIODevice::write reports an error with -1.
    bool write(const uint8_t* data, size_t length) override {
        return io_->write(reinterpret_cast<const char*>(data), static_cast<qint64>(length)) >= 0;
    }
    // These calls need a successful open() (sink_ set); openOutput hands out only opened streams.
    size_t bytesFree() const override { return static_cast<size_t>(sink_->bytesFree()); }
    void pause() override { sink_->suspend(); }
    void resume() override { sink_->resume(); }

  private:
    std::unique_ptr<QAudioSink> sink_;
    QIODevice* io_ = nullptr;
};

class QtBackend : public AudioBackend {
  public:
    std::unique_ptr<AudioCapture> openCapture(const AudioStreamFormat& format, CaptureSink sink,
                                              std::string* error) override {
        // Errors go into a local string, so open() may write them without checks, and they are
        // copied out only when the caller asked for them.
        auto c = std::make_unique<QtCapture>(format, std::move(sink));
        std::string why;
        if (!c->open(&why)) {
            if (error != nullptr) {
                *error = why;
            }
            return nullptr;
        }
        return c;
    }
    std::unique_ptr<AudioOutput> openOutput(const AudioStreamFormat& format, std::string* error) override {
        auto o = std::make_unique<QtOutput>();
        std::string why;
        if (!o->open(format, &why)) {
            if (error != nullptr) {
                *error = why;
            }
            return nullptr;
        }
        return o;
    }
};

} // namespace

// The module's entry: a new backend the caller owns.
extern "C" __attribute__((visibility("default"))) AudioBackend* tbx_audio_qt_create() {
    // Looked up by name with dlsym in AudioQtBackendCreate, which wraps the result in a
    // unique_ptr.
    return new QtBackend();
}
