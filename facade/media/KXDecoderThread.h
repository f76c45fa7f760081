// One decoder thread per playing player: pulls frame records from its data source, decodes them,
// converts each picture to packed YUYV 4:2:2 and hands the newest one to its OpenDisplay on the
// view's (main) thread; reports each shown picture's presentation time to its delegate.
// A channel keeps one converted picture: the thread keeps none once it is handed on (the view
// puts it into its texture and lets it go), and snapshots convert the decoder's last picture when
// they are asked for.
#pragma once

#include "KXImageSave.h"
#include "KXYUV422Picture.h"
#include "MediaData_FRAME.h"
#include "TQVideoDecode.h"

#include <QPointer>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

class OpenDisplay;

class KXDecodeThreadDelegate {
  public:
    virtual ~KXDecodeThreadDelegate() = default;
    // Runs on the decoder thread after each converted picture.
    virtual void decodeFeedback(uint64_t pts, int64_t total) = 0;
};

class KXDecodeThreadDataSource {
  public:
    virtual ~KXDecodeThreadDataSource() = default;
    // Runs on the decoder thread; the caller owns the record; none when no frame is queued.
    virtual MediaDataFramePtr getVideoData() = 0;
    // Runs on the decoder thread after getVideoData gave none: returns once a video frame may
    // be there, or after waitMs at the latest. A source that cannot tell pauses the whole time.
    virtual void waitForVideoData(int waitMs);
};

// The decoder selector for a record's codec type: H.265 to HEVC, MPEG-4 and MJPEG to their own
// decoders, everything else to H.264.
int KXDecoderSelectorOfCodecType(uint32_t codecType);

class KXDecoderThread {
  public:
    KXDecoderThread();
    ~KXDecoderThread(); // stops the thread
    KXDecoderThread(const KXDecoderThread&) = delete;
    KXDecoderThread& operator=(const KXDecoderThread&) = delete;

    // Set before start.
    void setDelegate(KXDecodeThreadDelegate* delegate) { delegate_ = delegate; }
    KXDecodeThreadDelegate* delegate() const { return delegate_; }
    void setDataSource(KXDecodeThreadDataSource* dataSource) { dataSource_ = dataSource; }
    KXDecodeThreadDataSource* dataSource() const { return dataSource_; }
    void setOpenDisplay(OpenDisplay* view);
    OpenDisplay* openDisplay() const;

    void start();
    // Ends the loop and waits for it, then deletes the decoder. Pictures still queued for the view
    // are not shown after this returns.
    void stop();
    bool isRunning() const { return run_.load(); }

    int width() const { return width_.load(); }
    int height() const { return height_.load(); }
    // A copy of the decoder's last picture, converted now (snapshots read it while the thread goes
    // on); none before the first or after stop.
    KXPicturePtr currentPicture() const;
    // The last converted picture as an RGB image (snapshots); a null image before the first.
    KXImage currentImage() const { return KXImageFromPicture(currentPicture()); }

    // The steps of the loop, one pass each.
    MediaDataFramePtr mediaDataFromDataSource();
    void decodeAndDisplay();
    void displayVideoHandleWithResize(bool resize);

  private:
    // The newest picture on its way to the view: one queued call at a time carries whatever is
    // newest when it runs, so a stalled view holds one picture, not a queue of them.
    struct Handoff {
        std::mutex lock;
        KXPicturePtr picture;
        bool resize = false;
        bool posted = false;
        bool closed = false;
    };

    void main();

    KXDecodeThreadDelegate* delegate_ = nullptr;
    KXDecodeThreadDataSource* dataSource_ = nullptr;
    std::atomic<bool> exit_{true};
    std::atomic<bool> run_{false};
    std::thread thread_;

    // One picture in all as long as the view takes each before the next is converted; a second
    // only while the view still holds the last one.
    KXPicturePool pool_{1};
    std::atomic<int> width_{0};
    std::atomic<int> height_{0};
    int32_t lastOutDataSize_ = 0; // S_LAST_OUTDATA_SIZE
    uint64_t taken_ = 0;          // records taken, numbering the pictures
    std::atomic<const void*> stageView_{nullptr};

    mutable std::mutex viewLock_;
    QPointer<OpenDisplay> openDisplay_;
    std::shared_ptr<Handoff> handoff_;

    // One lock per decoder: decoders of different players run side by side.
    mutable std::mutex decoderLock_;
    tag_L264Decode decoder_{};
    uint64_t lastPts_ = 0;      // of the record that put out the decoder's last picture
    uint64_t lastSequence_ = 0; // (both under decoderLock_)
};
