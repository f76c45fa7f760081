/*
 * Allocates frame records and their data as two zero-filled calloc blocks, and the deleter frees
 * both. A zero length leaves data null.
 */
#include "MediaData_FRAME.h"

#include <cstdlib>
#include <cstring>

void MediaDataFrameDeleter::operator()(MediaData_FRAME* frame) const {
    if (frame != nullptr) {
        free(frame->data);
        free(frame);
    }
}

MediaDataFramePtr MediaData_FRAME_Create(uint64_t length) {
    if (length > SIZE_MAX) {
        return nullptr;
    }
    MediaDataFramePtr frame(static_cast<MediaData_FRAME*>(calloc(1, sizeof(MediaData_FRAME))));
    if (!frame) {
        return nullptr;
    }
    if (length > 0) {
        frame->data = static_cast<uint8_t*>(calloc(1, static_cast<size_t>(length)));
        if (frame->data == nullptr) {
            // Returning here lets the deleter free the record, whose data is still null.
            return nullptr;
        }
    }
    frame->length = length;
    return frame;
}

MediaDataFramePtr MediaData_FRAME_Copy(const uint8_t* bytes, uint64_t length) {
    MediaDataFramePtr frame = MediaData_FRAME_Create(length);
    // With null bytes the data stays zero-filled.
    if (frame && length > 0 && bytes != nullptr) {
        memcpy(frame->data, bytes, static_cast<size_t>(length));
    }
    return frame;
}
