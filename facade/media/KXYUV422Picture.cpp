/*
 * Counts the pictures made and the pictures alive, and recycles picture buffers. acquire hands out
 * a shared_ptr whose deleter either returns the picture to the pool's spare list or frees it. The
 * deleter holds only a weak_ptr to the pool's State, so pictures that outlive their pool are
 * simply freed.
 */
#include "KXYUV422Picture.h"

#include "TQVideoDecode.h"

#include <climits>

std::atomic<int> KXYUV422Picture::live_{0};
std::atomic<uint64_t> KXYUV422Picture::made_{0};

KXYUV422Picture::KXYUV422Picture() {
    live_.fetch_add(1);
    made_.fetch_add(1);
}

KXYUV422Picture::KXYUV422Picture(int w, int h)
    : width(w), height(h), stride(static_cast<int>(TQVIDEODECODE_Yuv422Stride(w))),
      bytes(static_cast<size_t>(stride) * static_cast<size_t>(h)) {
    live_.fetch_add(1);
    made_.fetch_add(1);
}

KXYUV422Picture::~KXYUV422Picture() {
    live_.fetch_sub(1);
}

int KXYUV422Picture::liveCount() {
    return live_.load();
}

uint64_t KXYUV422Picture::madeCount() {
    return made_.load();
}

KXPicturePool::KXPicturePool(size_t keep) : state_(std::make_shared<State>()) {
    state_->keep = keep;
}

std::shared_ptr<KXYUV422Picture> KXPicturePool::acquire(int width, int height) {
    // The stride times the height must fit an int32_t before anything is allocated.
    if (width <= 0 || height <= 0 || TQVIDEODECODE_Yuv422Stride(width) * height > INT32_MAX) {
        return nullptr;
    }
    std::unique_ptr<KXYUV422Picture> pic;
    {
        std::lock_guard<std::mutex> guard(state_->lock);
        for (auto it = state_->spare.begin(); it != state_->spare.end(); ++it) {
            if ((*it)->width == width && (*it)->height == height) {
                pic = std::move(*it);
                state_->spare.erase(it);
                break;
            }
        }
        // Pictures of an old size will not be asked for again.
        if (!pic) {
            state_->spare.clear();
        }
        // Counted for new pictures as well, so the deleter's keep test includes every picture
        // handed out.
        ++state_->inUse;
    }
    if (!pic) {
        pic = std::make_unique<KXYUV422Picture>(width, height);
    }
    // A reused picture keeps its last frame's values; these fields are reset, the bytes are not.
    pic->pts = 0;
    pic->sequence = 0;
    pic->reuse.store(false);
    std::weak_ptr<State> weak = state_;
    return std::shared_ptr<KXYUV422Picture>(pic.release(), [weak](KXYUV422Picture* p) {
        std::unique_ptr<KXYUV422Picture> owned(p);
        if (auto state = weak.lock()) {
            std::lock_guard<std::mutex> guard(state->lock);
            --state->inUse;
            // With keep 3 and 2 still in use: the picture is kept when no spare is held (0 + 2 <
            // 3) and freed when one is (1 + 2 = 3), whatever reuse says.
            if (state->spare.size() + state->inUse < state->keep ||
                (owned->reuse.load() && state->spare.empty())) {
                state->spare.push_back(std::move(owned));
            }
        }
    });
}
