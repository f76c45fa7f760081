/*
 * Keeps the probe in one atomic pointer; reporting loads it relaxed and calls it only when one is
 * set.
 */
#include "KXMediaStages.h"

#include <atomic>

namespace {
std::atomic<KXMediaStageProbe> g_probe{nullptr};
} // namespace

void KXSetMediaStageProbe(KXMediaStageProbe probe) {
    g_probe.store(probe);
}

void KXReportMediaStage(const void* view, KXMediaStage stage, uint64_t picture) {
    if (KXMediaStageProbe probe = g_probe.load(std::memory_order_relaxed)) {
        probe(view, stage, picture);
    }
}
