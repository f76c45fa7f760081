/*
 * Plays a device's audio stream on a dedicated engine thread. RNAudioPlayer owns an AudioPlayer
 * engine and shares its mutex with it. play posts StartQueue to that thread, and stop clears the
 * data source and runs StopQueue there. StartQueue fills three buffers from the data source,
 * opening the output from the first frame's codec type, then a 20 ms timer calls BufferCallback
 * whenever the output can take a whole buffer. takeFrame is the single path by which a frame gets
 * into a buffer: it decodes the frame, opens the output once, and copies the data.
 */
#include "RNAudioPlayer.h"

#include "G711Codec.h"
#include "RNAudioRecorder.h"
#include "TBX_LOG_Server.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

constexpr uint32_t kCodecALaw = 11;

AudioStreamFormat Format(double rate, uint32_t id, uint32_t flags, uint32_t bytesPerPacket,
                         uint32_t framesPerPacket, uint32_t bytesPerFrame, uint32_t bits) {
    AudioStreamFormat f;
    f.sampleRate = rate;
    f.formatId = id;
    f.flags = flags;
    f.bytesPerPacket = bytesPerPacket;
    f.framesPerPacket = framesPerPacket;
    f.bytesPerFrame = bytesPerFrame;
    f.channelsPerFrame = 1;
    f.bitsPerChannel = bits;
    return f;
}

} // namespace

bool SetupAudioFormatEx(uint32_t codecType, AudioStreamFormat* format) {
    const uint32_t pcm = kAudioFlagSignedInteger | kAudioFlagPacked;
    switch (codecType) {
    // Types 11 and 15 both become 8 kHz 16-bit PCM; for 11, AudioPlayerDecodeFrame has already
    // turned the A-law codes into PCM.
    case 11:
    case 15:
        *format = Format(8000, kAudioFormatLinearPCM, pcm, 2, 1, 2, 16);
        return true;
    case 10:
        // Raw 16-bit PCM: one 2-byte frame per packet, as the talk capture delivers it.
        *format = Format(8000, kAudioFormatLinearPCM, pcm, 2, 1, 2, 16);
        return true;
    case 12:
        *format = Format(8000, kAudioFormatAMR, 0, 21, 10, 21, 8);
        return true;
    case 13:
        *format = Format(16000, kAudioFormatAMR, 0, 21, 10, 21, 16);
        return true;
    case 14:
        *format = Format(16000, kAudioFormatAAC, 0, 21, 10, 21, 16);
        return true;
    default:
        return false;
    }
}

bool AudioPlayerDecodeFrame(MediaData_FRAME* frame) {
    if (frame->codecType != kCodecALaw || frame->data == nullptr || frame->length == 0) {
        return true;
    }
    // Two PCM bytes per code, whatever the frame's length.
    if (frame->length > 0x3FFFFFFF) {
        return false;
    }
    const int codes = static_cast<int>(frame->length);
    uint8_t* pcm = static_cast<uint8_t*>(malloc(static_cast<size_t>(codes) * 2));
    if (pcm == nullptr) {
        return false;
    }
    int count = 0;
    g711a_Decode(frame->data, pcm, codes, &count);
    // The frame takes ownership of the new PCM buffer, and its length becomes the decoder's byte
    // count rather than the allocated size.
    free(frame->data);
    frame->data = pcm;
    frame->length = static_cast<uint64_t>(count);
    return true;
}

RNAudioPlayerDataSource* AudioPlayer::source() const {
    std::lock_guard<std::mutex> guard(*lock);
    // Returns null once stop has set the flag, so no caller asks the data source for another frame
    // after that.
    return stopFlag.load() ? nullptr : dataSource;
}

bool AudioPlayer::SetupNewQueue() {
    std::string error;
    queue_ = AudioBackend::current().openOutput(format_, &error);
    if (!queue_) {
        TBX_F_LOG_SR_WriteLogF(1, "Error: %s (%s)", "AudioQueueNew failed", error.c_str());
        return false;
    }
    // Sizes each buffer for one second of output, for example 8000 frames * 2 bytes = 16000 bytes
    // for PCM. Reserving up front means later copies into the buffers do not reallocate.
    bufferByteSize_ = AudioRecorder::ComputeRecordBufferSize(format_, 1.0, format_.bytesPerPacket);
    for (std::vector<uint8_t>& b : buffers_) {
        b.reserve(bufferByteSize_);
    }
    queueMade_ = true;
    return true;
}

bool AudioPlayer::takeFrame(MediaDataFramePtr frame, std::vector<uint8_t>* buffer) {
    if (!frame || frame->data == nullptr || frame->length == 0) {
        return false;
    }
    if (!AudioPlayerDecodeFrame(frame.get())) {
        return false;
    }
    if (!queueMade_) {
        // The output format is fixed by the first frame that reaches this point. Later frames with
        // another codec type are still written into the same output.
        if (!SetupAudioFormatEx(frame->codecType, &format_)) {
            TBX_F_LOG_SR_WriteLogF(1, "Error: %s (%s)", "AudioQueueNew failed",
                                   "no format for the codec type");
            return false;
        }
        if (!SetupNewQueue()) {
            return false;
        }
    }
    buffer->clear();
    // A frame larger than one buffer leaves the buffer empty while still returning true. Callers
    // then either enqueue nothing or play silence.
    if (frame->length <= bufferByteSize_) {
        buffer->assign(frame->data, frame->data + frame->length);
    }
    return true;
}

void AudioPlayer::enqueue(const std::vector<uint8_t>& buffer) {
    // While muted (the default), frames are still taken and consumed but nothing is written.
    // packetIndex_ also stays put, so BufferCallback keeps reusing the same buffer.
    if (queue_ && !mute.load() && !buffer.empty()) {
        queue_->write(buffer.data(), buffer.size());
        ++packetIndex_;
    }
}

void AudioPlayer::StartQueue(bool resume) {
    refillPause.store(false);
    if (!resume) {
        // A fresh start begins the buffer rotation at buffers_[0]; a resume keeps the current
        // position.
        packetIndex_ = 0;
    }
    for (int i = 0; i < kBuffers; ++i) {
        for (;;) {
            RNAudioPlayerDataSource* ds = source();
            if (ds == nullptr) {
                return;
            }
            MediaDataFramePtr frame = ds->getAudioData();
            if (!frame || frame->data == nullptr) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            if (!takeFrame(std::move(frame), &buffers_[i])) {
                // Without an output there is nothing to play into, so priming stops. Once the
                // output exists, a rejected frame just means asking the data source again.
                if (!queueMade_) {
                    return; // without an output nothing can play
                }
                continue;
            }
            enqueue(buffers_[i]);
            break;
        }
    }
    running_.store(true);
    // The output asks for more as it plays: refill whenever it has room.
    refill_ = std::make_unique<QTimer>();
    refill_->setInterval(20);
    QObject::connect(refill_.get(), &QTimer::timeout, [this] {
        if (queue_ && queue_->bytesFree() >= bufferByteSize_) {
            BufferCallback();
        }
    });
    refill_->start();
}

void AudioPlayer::BufferCallback() {
    if (refillPause.load() || stopFlag.load()) {
        return;
    }
    RNAudioPlayerDataSource* ds = source();
    if (ds == nullptr) {
        return;
    }
    MediaDataFramePtr frame = ds->getAudioData();
    // stop may have set the flag while the data source was producing this frame, so the frame is
    // dropped rather than played.
    if (stopFlag.load()) {
        return;
    }
    // Buffers are chosen round-robin by the number of writes made so far. For example,
    // packetIndex_ 4 selects buffers_[1].
    std::vector<uint8_t>& buffer = buffers_[packetIndex_ % kBuffers];
    if (!frame || !takeFrame(std::move(frame), &buffer) || buffer.empty()) {
        buffer.assign(bufferByteSize_, 0); // silence
    }
    enqueue(buffer);
}

void AudioPlayer::StopQueue() {
    // The timer is destroyed first so that no refill can reach the output after it is closed.
    refill_.reset();
    running_.store(false);
    queue_.reset();
}

void AudioPlayer::pause() {
    if (queue_) {
        queue_->pause();
    }
    TBX_F_LOG_SR_WriteLogF(3, "PauseQueue");
}

void AudioPlayer::resume() {
    if (queue_) {
        queue_->resume();
    }
    TBX_F_LOG_SR_WriteLogF(3, "ResumeQueue");
}

RNAudioPlayer::RNAudioPlayer() {
    // The engine locks this same mutex in source(), so setDataSource and stop cannot change the
    // data source while the engine is reading it.
    engine_.lock = &lock_;
}

RNAudioPlayer::~RNAudioPlayer() {
    stop();
}

void RNAudioPlayer::setDelegate(RNAudioPlayerDelegate* delegate) {
    std::lock_guard<std::mutex> guard(lock_);
    engine_.delegate = delegate;
}

void RNAudioPlayer::setDataSource(RNAudioPlayerDataSource* dataSource) {
    std::lock_guard<std::mutex> guard(lock_);
    engine_.dataSource = dataSource;
}

void RNAudioPlayer::play() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        // A player plays at most once: after a thread exists, or after stop, play does nothing.
        if (thread_ || stop_) {
            return;
        }
        thread_ = std::make_unique<AudioEngineThread>();
        engine_.stopFlag.store(false);
    }
    thread_->post([this] {
        TBX_F_LOG_SR_WriteLogF(3, "RNAudioPlayer _play");
        engine_.StartQueue(false);
    });
}

void RNAudioPlayer::stop() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        // These are set under the lock before StopQueue runs on the engine thread, so the engine
        // sees a null source from this point on.
        engine_.stopFlag.store(true);
        engine_.delegate = nullptr;
        engine_.dataSource = nullptr;
        stop_ = true;
    }
    if (thread_) {
        thread_->finish([this] { engine_.StopQueue(); });
    }
}

void RNAudioPlayer::pause() {
    // Before play has created the thread, pause and resume have no effect.
    if (thread_) {
        thread_->post([this] { engine_.pause(); });
    }
}

void RNAudioPlayer::resume() {
    if (thread_) {
        thread_->post([this] { engine_.resume(); });
    }
}
