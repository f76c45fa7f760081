// Timing probe of the live picture path, for benchmarks: while a probe is set, each decoder
// thread and video view report every step a picture takes, with the view the picture is meant
// for and the picture's number (the decoder thread counts the records it takes from 0 on).
// Unset, the default, a step costs one atomic load.
#pragma once

#include <cstdint>

enum class KXMediaStage {
    Taken,     // the decoder thread took the record from its data source
    Decoded,   // the picture is decoded and converted
    Delivered, // the view's thread handed it to the view
    Uploaded,  // the view put it into its texture
};

using KXMediaStageProbe = void (*)(const void* view, KXMediaStage stage, uint64_t picture);

void KXSetMediaStageProbe(KXMediaStageProbe probe);
void KXReportMediaStage(const void* view, KXMediaStage stage, uint64_t picture);
