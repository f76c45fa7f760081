/*
 * Captures microphone audio as 8 kHz 16-bit mono PCM on a dedicated engine thread and sends it to
 * a data source frame by frame. start posts StartRecord, which opens the capture stream. Each
 * captured chunk goes through onCaptured, which cuts it into fixed blocks, and InputCallback
 * encodes each block by codecType and sends it under the shared lock. stop clears the data source
 * under that lock and runs StopRecord on the engine thread.
 */
#include "RNAudioRecorder.h"

#include "G711Codec.h"
#include "TBX_LOG_Server.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

AudioStreamFormat AudioRecorder::RecordFormat() {
    AudioStreamFormat f;
    f.sampleRate = 8000;
    f.formatId = kAudioFormatLinearPCM;
    f.flags = kAudioFlagSignedInteger | kAudioFlagPacked;
    f.bytesPerPacket = 2;
    f.framesPerPacket = 1;
    f.bytesPerFrame = 2;
    f.channelsPerFrame = 1;
    f.bitsPerChannel = 16;
    return f;
}

uint32_t AudioRecorder::ComputeRecordBufferSize(const AudioStreamFormat& format, double seconds,
                                                uint32_t maxPacketSize) {
    const uint32_t frames = static_cast<uint32_t>(std::ceil(seconds * format.sampleRate));
    if (format.bytesPerFrame > 0) {
        // With a fixed frame size the result is frames times bytes. For example, 1.0 s at 8000 Hz
        // with 2-byte frames gives 16000 bytes.
        return frames * format.bytesPerFrame;
    }
    const uint32_t packetSize = format.bytesPerPacket > 0 ? format.bytesPerPacket : maxPacketSize;
    // This branch handles variable frame sizes: it counts whole packets, at least one, at the
    // packet size, falling back to maxPacketSize.
    uint32_t packets = format.framesPerPacket > 0 ? frames / format.framesPerPacket : frames;
    if (packets == 0) {
        packets = 1;
    }
    return packets * packetSize;
}

void AudioRecorder::StartRecord() {
    format_ = RecordFormat();
    TBX_F_LOG_SR_WriteLogF(
        3, "%f,%ld,%ld,%ld,%ld,%ld", format_.sampleRate, static_cast<long>(format_.formatId),
        static_cast<long>(format_.bytesPerPacket), static_cast<long>(format_.framesPerPacket),
        static_cast<long>(format_.bytesPerFrame), static_cast<long>(format_.bitsPerChannel));
    std::string error;
    queue_ = AudioBackend::current().openCapture(
        format_, [this](const uint8_t* data, size_t length) { onCaptured(data, length); }, &error);
    if (!queue_) {
        TBX_F_LOG_SR_WriteLogF(1, "Error: %s (%s)", "AudioQueueNewInput failed", error.c_str());
        return;
    }
    // The backend may open the capture in a different format from the one requested, so the format
    // it reports is kept.
    format_ = queue_->format();
    pending_.clear();
    pending_.reserve(2 * kBufferBytes);
    running_.store(true);
}

void AudioRecorder::StopRecord() {
    running_.store(false);
    queue_.reset();
    pending_.clear();
}

void AudioRecorder::onCaptured(const uint8_t* data, size_t length) {
    // Whatever the source delivers, the device gets exact 27.5 ms blocks.
    pending_.insert(pending_.end(), data, data + length);
    // Whole blocks are sent from the front of pending_, and the remainder is kept for the next
    // chunk. For example, 2.5 blocks' worth sends two blocks and keeps half a block. The buffer is
    // erased once at the end rather than once per block.
    size_t at = 0;
    // Once StopRecord clears running_, no more blocks are handed on, even if data is already
    // pending.
    while (running_.load() && pending_.size() - at >= kBufferBytes) {
        // Two bytes per 16-bit sample, so the packet count is half the block's byte count.
        InputCallback(pending_.data() + at, kBufferBytes, kBufferBytes / 2);
        at += kBufferBytes;
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at));
}

void AudioRecorder::InputCallback(const uint8_t* block, size_t length, uint32_t packets) {
    if (packets == 0) {
        return;
    }
    MediaDataFramePtr record;
    if (codecType == kAudioCaptureTypeALaw) {
        // A-law uses one code per 16-bit sample, so the frame needs half the PCM block's bytes.
        record = MediaData_FRAME_Create(length / 2);
        int count = 0;
        if (record) {
            g711a_Encode(block, record->data, static_cast<int>(length), &count);
            record->length = static_cast<uint64_t>(count);
        }
    } else if (codecType == kAudioCaptureTypePCM) {
        record = MediaData_FRAME_Copy(block, length);
    } else {
        // Any other codec type still sends a frame, but an empty one tagged with that type.
        record = MediaData_FRAME_Create(0);
    }
    if (!record) {
        return;
    }
    record->codecType = codecType;
    // Each block waits 10 ms before it is sent. Since onCaptured calls this once per block, a
    // chunk of n blocks takes at least n * 10 ms to pass on.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    {
        // The data source is read and used under the same lock that stop takes, so it cannot be
        // cleared in the middle of a send.
        std::lock_guard<std::mutex> guard(*lock);
        if (dataSource != nullptr) {
            dataSource->sendAudioData(record.get());
        }
    }
    // Packets are counted even when no data source received them.
    total_ += packets;
}

RNAudioRecorder::RNAudioRecorder() {
    engine_.lock = &lock_;
}

RNAudioRecorder::~RNAudioRecorder() {
    stop();
}

void RNAudioRecorder::setDelegate(RNAudioRecorderDelegate* delegate) {
    std::lock_guard<std::mutex> guard(lock_);
    engine_.delegate = delegate;
}

void RNAudioRecorder::setDataSource(RNAudioRecorderDataSource* dataSource) {
    std::lock_guard<std::mutex> guard(lock_);
    engine_.dataSource = dataSource;
}

void RNAudioRecorder::start(uint32_t codecType) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (thread_ || stop_) {
            return;
        }
        thread_ = std::make_unique<AudioEngineThread>();
        // The codec type is set before StartRecord is posted, so every block the engine encodes
        // uses it.
        engine_.codecType = codecType;
    }
    thread_->post([this] { engine_.StartRecord(); });
}

void RNAudioRecorder::stop() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        engine_.delegate = nullptr;
        engine_.dataSource = nullptr;
        // Recording starts at most once: once stop has run, start does nothing.
        stop_ = true;
    }
    if (thread_) {
        thread_->finish([this] {
            TBX_F_LOG_SR_WriteLogF(3, "cleanup");
            engine_.StopRecord();
        });
    }
}

bool RNAudioRecorder::isRunning() const {
    return engine_.running();
}
