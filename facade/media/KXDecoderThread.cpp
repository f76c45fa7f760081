#include "KXDecoderThread.h"

#include "KXMediaStages.h"
#include "OpenDisplay.h"

#include "TBX_LOG_Server.h"

#include <QMetaObject>

#include <chrono>
#include <climits>
#include <mutex>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {
// How long the loop waits for the next video frame before it looks at its stop flag again:
// a stop waits at most this long for the loop to end.
constexpr int kVideoWaitMs = 10;
// The decoders' frames and the pictures are megabytes each. Once glibc has freed one such block
// it serves the next from its per-thread arenas, where the holes freed blocks leave stay resident
// (about 4 MB a 1080p decoder); blocks of a megabyte and more mapped on their own go back to the
// system when freed.
void MapLargeBlocksOnTheirOwn() {
#ifdef __GLIBC__
    static std::once_flag once;
    std::call_once(once, [] { mallopt(M_MMAP_THRESHOLD, 1 << 20); });
#endif
}
} // namespace

void KXDecodeThreadDataSource::waitForVideoData(int waitMs) {
    std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
}

int KXDecoderSelectorOfCodecType(uint32_t codecType) {
    switch (codecType) {
    case MEDIA_CODEC_TYPE_H265:
        return TQVIDEODECODE_SELECTOR_HEVC;
    case MEDIA_CODEC_TYPE_MPEG4:
        return TQVIDEODECODE_SELECTOR_MPEG4;
    case MEDIA_CODEC_TYPE_MJPEG:
        return TQVIDEODECODE_SELECTOR_MJPEG;
    default:
        return TQVIDEODECODE_SELECTOR_H264;
    }
}

KXDecoderThread::KXDecoderThread() : handoff_(std::make_shared<Handoff>()) {
    MapLargeBlocksOnTheirOwn();
}

KXDecoderThread::~KXDecoderThread() {
    stop();
}

void KXDecoderThread::setOpenDisplay(OpenDisplay* view) {
    std::lock_guard<std::mutex> guard(viewLock_);
    openDisplay_ = view;
    stageView_.store(view);
}

OpenDisplay* KXDecoderThread::openDisplay() const {
    std::lock_guard<std::mutex> guard(viewLock_);
    return openDisplay_.data();
}

void KXDecoderThread::start() {
    if (thread_.joinable()) {
        return;
    }
    {
        std::lock_guard<std::mutex> guard(handoff_->lock);
        handoff_->closed = false;
    }
    run_.store(true);
    exit_.store(false);
    thread_ = std::thread([this] { main(); });
}

void KXDecoderThread::stop() {
    run_.store(false);
    if (thread_.joinable()) {
        thread_.join();
    }
    {
        // Calls already queued for the view find nothing to show.
        std::lock_guard<std::mutex> guard(handoff_->lock);
        handoff_->closed = true;
        handoff_->picture.reset();
    }
    std::lock_guard<std::mutex> guard(decoderLock_);
    TQVIDEODECODE_Delete(&decoder_);
}

void KXDecoderThread::main() {
    while (run_.load()) {
        decodeAndDisplay();
    }
    exit_.store(true);
}

KXPicturePtr KXDecoderThread::currentPicture() const {
    // Under the decoder's lock no decode call replaces the picture while it is copied.
    std::lock_guard<std::mutex> guard(decoderLock_);
    int w = 0;
    int h = 0;
    if (!TQVIDEODECODE_LastPictureSize(&decoder_, &w, &h) || TQVIDEODECODE_Yuv422Stride(w) * h > INT32_MAX) {
        return nullptr;
    }
    auto picture = std::make_shared<KXYUV422Picture>(w, h);
    if (TQVIDEODECODE_CopyLastPicture(&decoder_, picture->bytes.data()) != h) {
        return nullptr;
    }
    picture->pts = lastPts_;
    picture->sequence = lastSequence_;
    return picture;
}

MediaDataFramePtr KXDecoderThread::mediaDataFromDataSource() {
    MediaDataFramePtr frame;
    if (dataSource_ != nullptr) {
        frame = dataSource_->getVideoData();
    }
    if (frame && frame->data != nullptr && frame->length != 0) {
        return frame;
    }
    // The only pacing of the loop: frames are decoded as fast as they arrive. The source wakes
    // the thread when a video frame comes, so a frame does not wait for a poll.
    if (dataSource_ != nullptr) {
        dataSource_->waitForVideoData(kVideoWaitMs);
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(kVideoWaitMs));
    }
    return nullptr;
}

void KXDecoderThread::decodeAndDisplay() {
    MediaDataFramePtr frame = mediaDataFromDataSource();
    if (!frame) {
        return;
    }
    const uint64_t sequence = taken_++;
    KXReportMediaStage(stageView_.load(), KXMediaStage::Taken, sequence);
    if (frame->length > static_cast<uint64_t>(INT_MAX)) {
        TBX_F_LOG_SR_WriteLogF(2, "KXDecoderThread decodeAndDisplay frame length %llu fail.",
                               static_cast<unsigned long long>(frame->length));
        return;
    }
    int result;
    int w;
    int h;
    int32_t len;
    {
        std::lock_guard<std::mutex> guard(decoderLock_);
        result = TQVIDEODECODE_DecodeFrame(&decoder_, frame->data, static_cast<int>(frame->length),
                                           KXDecoderSelectorOfCodecType(frame->codecType),
                                           TQVIDEODECODE_THREADTYPE_SINGLE);
        w = decoder_.iDecodeWidth;
        h = decoder_.iDecodeHeight;
        len = decoder_.iContextLen;
        if (result == 1 && w > 0 && h > 0) {
            lastPts_ = frame->pts;
            lastSequence_ = sequence;
        }
    }
    if (result != 1) {
        TBX_F_LOG_SR_WriteLogF(
            2, "KXDecoderThread decodeAndDisplay TQVIDEODECODE_DecodeFrame frame type %llu fail.",
            static_cast<unsigned long long>(frame->frameType));
        return;
    }
    // A packet that put out no picture leaves the size at 0: nothing to show.
    if (w <= 0 || h <= 0) {
        return;
    }
    if (w != width_.load() || h != height_.load()) {
        width_.store(w);
        height_.store(h);
    }
    {
        // A picture the view has not taken yet would be replaced by this one: its buffer is
        // written again instead of a second one being made.
        std::lock_guard<std::mutex> guard(handoff_->lock);
        if (handoff_->picture) {
            handoff_->picture->reuse.store(true);
            handoff_->picture.reset();
        }
    }
    std::shared_ptr<KXYUV422Picture> picture = pool_.acquire(w, h);
    if (!picture || static_cast<int64_t>(picture->bytes.size()) != len) {
        return;
    }
    // Only this thread decodes and deletes while the loop runs, so the conversion needs no lock.
    if (TQVIDEODECOD_GetBuffer(&decoder_, picture->bytes.data()) != h) {
        return;
    }
    picture->pts = frame->pts;
    picture->sequence = sequence;
    KXReportMediaStage(stageView_.load(), KXMediaStage::Decoded, sequence);
    {
        std::lock_guard<std::mutex> guard(handoff_->lock);
        handoff_->picture = std::move(picture);
    }
    if (delegate_ != nullptr) {
        delegate_->decodeFeedback(frame->pts, -1);
    }
    const bool resize = len != lastOutDataSize_;
    lastOutDataSize_ = len;
    displayVideoHandleWithResize(resize);
}

void KXDecoderThread::displayVideoHandleWithResize(bool resize) {
    QPointer<OpenDisplay> view;
    {
        std::lock_guard<std::mutex> guard(viewLock_);
        view = openDisplay_;
    }
    bool post = false;
    {
        std::lock_guard<std::mutex> guard(handoff_->lock);
        if (view.isNull() || handoff_->closed || !handoff_->picture) {
            // Nobody shows it: the buffer goes back for the next picture.
            handoff_->picture.reset();
            return;
        }
        handoff_->resize = handoff_->resize || resize;
        post = !handoff_->posted;
        handoff_->posted = true;
    }
    if (!post) {
        return;
    }
    std::shared_ptr<Handoff> handoff = handoff_;
    QMetaObject::invokeMethod(
        view.data(),
        [handoff, view] {
            KXPicturePtr shown;
            bool resizeFirst = false;
            {
                std::lock_guard<std::mutex> guard(handoff->lock);
                handoff->posted = false;
                if (handoff->closed) {
                    return;
                }
                shown = std::move(handoff->picture);
                resizeFirst = handoff->resize;
                handoff->resize = false;
            }
            if (!shown || view.isNull()) {
                return;
            }
            if (resizeFirst || view->textureWidth() != shown->width ||
                view->textureHeight() != shown->height) {
                view->resizeTexture(shown->width, shown->height);
            }
            KXReportMediaStage(view.data(), KXMediaStage::Delivered, shown->sequence);
            view->displayYUV422(std::move(shown));
        },
        Qt::QueuedConnection);
}
