// A decoded picture in packed YUYV 4:2:2 (Y0 U Y1 V), handed from the decoder thread to the view
// and to snapshots as a shared, read-only object: nobody writes a picture once it is handed on.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

struct KXYUV422Picture {
    int width = 0;
    int height = 0;
    int stride = 0;        // bytes per row: 4 x ceil(width / 2)
    uint64_t pts = 0;      // presentation time of the frame it came from
    uint64_t sequence = 0; // number of the record it came from, counted by its decoder thread
    std::vector<uint8_t> bytes;
    // Set by a holder that lets the picture go while a newer one of its pool is in use and will
    // be let go the same way (a view off screen swapping its waiting picture): its pool keeps it
    // for the next picture rather than free one buffer and make another for every picture.
    mutable std::atomic<bool> reuse{false};

    KXYUV422Picture();
    KXYUV422Picture(int width, int height);
    ~KXYUV422Picture();
    KXYUV422Picture(const KXYUV422Picture&) = delete;
    KXYUV422Picture& operator=(const KXYUV422Picture&) = delete;

    // Pictures alive in the process (tests check that a stalled view does not pile them up).
    static int liveCount();
    // Pictures made in the process so far (tests check that buffers are reused).
    static uint64_t madeCount();

  private:
    static std::atomic<int> live_;
    static std::atomic<uint64_t> made_;
};

using KXPicturePtr = std::shared_ptr<const KXYUV422Picture>;

// Recycles picture buffers: a picture released by every holder goes back to the pool (under its
// lock, so the next writer sees every reader done) instead of being freed, as long as the pool's
// pictures, in use and kept together, stay within keep (more may be in use for a while), or when
// it is marked for reuse and no other is kept.
class KXPicturePool {
  public:
    explicit KXPicturePool(size_t keep = 3);
    // A picture of that size for the caller to fill; none when the size cannot be allocated.
    std::shared_ptr<KXYUV422Picture> acquire(int width, int height);

  private:
    struct State {
        std::mutex lock;
        std::vector<std::unique_ptr<KXYUV422Picture>> spare;
        size_t keep = 0;
        size_t inUse = 0;
    };
    std::shared_ptr<State> state_;
};
