// One putting and one (or two) taking threads on the frame, alarm and P2P-port lists:
// every record arrives exactly once, intact and in order. Built and run again under
// ThreadSanitizer.
#include "TBX_VPI_TOOLS_AlarmList.h"
#include "TBX_VPI_TOOLS_MediaFrameList.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Frame n: media type by n (video, audio, now and then a stream reset), timestamp n, and
// a length and contents derived from n.
int32_t TypeOf(uint32_t n) {
    // 100 (a stream reset) when n % 17 == 16, else 1 (audio) when n % 3 == 2, else 0 (video): n =
    // 16 gives 100, n = 5 gives 1, n = 3 gives 0.
    return n % 17 == 16 ? 100 : static_cast<int32_t>(n % 3 == 2);
}
size_t LenOf(uint32_t n, size_t maxLen) {
    // Lengths run from 0 to maxLen; n = 0 always has no data. With maxLen 300, n = 3 gives 393 %
    // 301 = 92.
    return (n * 131u) % (maxLen + 1);
}
uint8_t ByteOf(uint32_t n, size_t i) {
    return static_cast<uint8_t>(n * 7u + i * 13u);
}

// Rebuilds frame n from its timestamp and compares all of it: kind, length, a non-null buffer, the
// zero byte after the data and every data byte.
bool Intact(const _TBX_S_MPI_MON_MEDIA_FRAME* f, size_t maxLen) {
    const uint32_t n = f->tHead.dwTimestamp;
    if (f->tHead.iMediaType != TypeOf(n) || f->iDataLen != static_cast<int32_t>(LenOf(n, maxLen)) ||
        f->pData == nullptr || f->pData[f->iDataLen] != 0) {
        return false;
    }
    for (int32_t i = 0; i < f->iDataLen; ++i) {
        if (f->pData[i] != ByteOf(n, static_cast<size_t>(i))) {
            return false;
        }
    }
    return true;
}

// Wait takes with GetFrameData and a 20 ms wait; AnyKind polls with selector 0; ByKind asks for
// video twice and audio once in every three turns, falling back to an any-kind take.
enum class Take { Wait, AnyKind, ByKind };

struct FrameCase {
    int capacity;
    uint32_t frames;
    size_t maxLen;
    int takers;
    Take take;
};

class FrameListHandOver : public ::testing::TestWithParam<FrameCase> {};

// A producer that never overruns the list and one or two takers; afterwards every frame number
// must have been seen exactly once.
TEST_P(FrameListHandOver, EveryFrameArrivesOnceIntactAndInOrder) {
    const FrameCase c = GetParam();
    void* l = TBX_F_VPI_TOOLS_MFL_CreateFrameList(c.capacity);
    ASSERT_NE(l, nullptr);

    std::thread producer([&] {
        std::vector<uint8_t> buf(c.maxLen + 1);
        for (uint32_t n = 0; n < c.frames; ++n) {
            // A full list drops frames by design: the one producer waits for room, so
            // nothing may go missing here.
            while (TBX_F_VPI_TOOLS_MFL_GetNodeNum(l) >= c.capacity) {
                std::this_thread::yield();
            }
            const size_t len = LenOf(n, c.maxLen);
            for (size_t i = 0; i < len; ++i) {
                buf[i] = ByteOf(n, i);
            }
            _TBX_S_MON_MEDIA_FRAME_HEAD h{};
            h.iMediaType = TypeOf(n);
            h.dwTimestamp = n;
            EXPECT_EQ(TBX_F_VPI_TOOLS_MFL_AddFrameData(l, &h, buf.data(), static_cast<int>(len)), 1);
        }
    });

    // m guards seen, which several takers write; received counts every record taken, broken ones
    // too, so the takers stop once all frames are out.
    std::mutex m;
    std::vector<int> seen(c.frames, 0);
    std::atomic<uint32_t> received{0};
    std::atomic<int> broken{0};
    std::atomic<int> misordered{0};
    std::vector<std::thread> takers;
    for (int t = 0; t < c.takers; ++t) {
        takers.emplace_back([&, t] {
            // Per media type, the last number this taker saw: each taker's share of one
            // type must come in increasing order.
            int64_t last[3] = {-1, -1, -1};
            // turn starts at the taker's index; ByKind runs with one taker, so its video/audio
            // pattern starts with video.
            int turn = t;
            while (received.load() < c.frames) {
                _TBX_S_MON_MEDIA_FRAME_HEAD* h = nullptr;
                if (c.take == Take::Wait) {
                    h = TBX_F_VPI_TOOLS_MFL_GetFrameData(l, 20);
                } else if (c.take == Take::AnyKind) {
                    h = TBX_F_VPI_TOOLS_MFL_GetSpecTypeFrameData(l, 0);
                } else {
                    h = TBX_F_VPI_TOOLS_MFL_GetSpecTypeFrameData(l, 1 + (turn++ % 3 == 2 ? 1 : 0));
                    if (h == nullptr) {
                        // Stream resets are taken only by the any-kind calls.
                        h = TBX_F_VPI_TOOLS_MFL_GetFrameData(l, 1);
                    }
                }
                if (h == nullptr) {
                    std::this_thread::yield();
                    continue;
                }
                auto* f = reinterpret_cast<_TBX_S_MPI_MON_MEDIA_FRAME*>(h);
                const uint32_t n = f->tHead.dwTimestamp;
                // n is checked against the frame count before it is used as an index into seen.
                if (n >= c.frames || !Intact(f, c.maxLen)) {
                    broken++;
                } else {
                    // Order is checked per kind: selective takes pass over other kinds, and with
                    // two takers each sees only its own share.
                    const int slot = f->tHead.iMediaType == 100 ? 2 : f->tHead.iMediaType;
                    if (static_cast<int64_t>(n) <= last[slot]) {
                        misordered++;
                    }
                    last[slot] = n;
                    std::lock_guard<std::mutex> lock(m);
                    seen[n]++;
                }
                // The taker owns the record and frees data and record, as the list's release call
                // does.
                free(f->pData);
                free(f);
                received++;
            }
        });
    }
    producer.join();
    for (auto& t : takers) {
        t.join();
    }
    EXPECT_EQ(broken.load(), 0);
    EXPECT_EQ(misordered.load(), 0);
    int missing = 0;
    int doubled = 0;
    for (int s : seen) {
        missing += s == 0;
        doubled += s > 1;
    }
    EXPECT_EQ(missing, 0);
    EXPECT_EQ(doubled, 0);
    EXPECT_EQ(TBX_F_VPI_TOOLS_MFL_GetNodeNum(l), 0);
    TBX_F_VPI_TOOLS_MFL_ReleaseFrameList(l);
}

// Capacity 4 keeps the producer waiting almost all the time; capacity 16 with up to 5000 bytes
// moves large frames; the last case has two takers share the frames.
INSTANTIATE_TEST_SUITE_P(
    Cases, FrameListHandOver,
    ::testing::Values(FrameCase{1024, 20000, 300, 1, Take::Wait}, FrameCase{4, 20000, 64, 1, Take::Wait},
                      FrameCase{16, 10000, 5000, 1, Take::AnyKind}, FrameCase{8, 20000, 100, 1, Take::ByKind},
                      FrameCase{32, 20000, 100, 2, Take::Wait}),
    [](const ::testing::TestParamInfo<FrameCase>& info) {
        // Names must differ between cases; e.g. {4, 20000, 64, 1, Wait} becomes
        // Cap4Len64Takers1Wait.
        const FrameCase& c = info.param;
        const char* take = c.take == Take::Wait ? "Wait" : c.take == Take::AnyKind ? "AnyKind" : "ByKind";
        return "Cap" + std::to_string(c.capacity) + "Len" + std::to_string(c.maxLen) + "Takers" +
               std::to_string(c.takers) + take;
    });

// Without back-pressure a full list drops frames, but what arrives is never doubled,
// never reordered and never damaged.
TEST(FrameListHandOverDropping, DropsButNeverDuplicatesOrReorders) {
    const uint32_t frames = 20000;
    const size_t maxLen = 200;
    // Capacity 8 with no back-pressure, so drops happen depending on timing.
    void* l = TBX_F_VPI_TOOLS_MFL_CreateFrameList(8);
    std::atomic<bool> done{false};
    std::thread producer([&] {
        std::vector<uint8_t> buf(maxLen + 1);
        for (uint32_t n = 0; n < frames; ++n) {
            const size_t len = LenOf(n, maxLen);
            for (size_t i = 0; i < len; ++i) {
                buf[i] = ByteOf(n, i);
            }
            _TBX_S_MON_MEDIA_FRAME_HEAD h{};
            h.iMediaType = TypeOf(n);
            h.dwTimestamp = n;
            EXPECT_EQ(TBX_F_VPI_TOOLS_MFL_AddFrameData(l, &h, buf.data(), static_cast<int>(len)), 1);
        }
        done = true;
    });
    int64_t last = -1;
    int bad = 0;
    int got = 0;
    for (;;) {
        // done is read before the take: if the producer had already finished, a take that then
        // finds nothing proves the list is drained.
        const bool finished = done.load();
        _TBX_S_MON_MEDIA_FRAME_HEAD* h = TBX_F_VPI_TOOLS_MFL_GetFrameData(l, 5);
        if (h == nullptr) {
            if (finished) {
                break;
            }
            continue;
        }
        auto* f = reinterpret_cast<_TBX_S_MPI_MON_MEDIA_FRAME*>(h);
        // Numbers may be skipped by drops but must keep rising.
        if (!Intact(f, maxLen) || static_cast<int64_t>(f->tHead.dwTimestamp) <= last) {
            bad++;
        }
        last = f->tHead.dwTimestamp;
        got++;
        free(f->pData);
        free(f);
    }
    producer.join();
    EXPECT_EQ(bad, 0);
    // How many frames arrive depends on timing; only that some do is checked.
    EXPECT_GT(got, 0);
    TBX_F_VPI_TOOLS_MFL_ReleaseFrameList(l);
}

TEST(FrameListWait, AWaitingTakerGetsAFrameAddedLater) {
    void* l = TBX_F_VPI_TOOLS_MFL_CreateFrameList(4);
    // Nothing queued and no wait, so null at once.
    EXPECT_EQ(TBX_F_VPI_TOOLS_MFL_GetFrameData(l, 0), nullptr);
    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        _TBX_S_MON_MEDIA_FRAME_HEAD h{};
        h.dwTimestamp = 77;
        // A frame with no data, accepted as in the single-thread tests; it must wake the waiting
        // take.
        TBX_F_VPI_TOOLS_MFL_AddFrameData(l, &h, nullptr, 0);
    });
    // Generous: the frame comes after 100 ms; the wait only has to outlast it.
    _TBX_S_MON_MEDIA_FRAME_HEAD* h = TBX_F_VPI_TOOLS_MFL_GetFrameData(l, 10000);
    later.join();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->dwTimestamp, 77u);
    auto* f = reinterpret_cast<_TBX_S_MPI_MON_MEDIA_FRAME*>(h);
    free(f->pData);
    free(f);
    TBX_F_VPI_TOOLS_MFL_ReleaseFrameList(l);
}

TEST(FrameListWait, AnEmptyWaitLastsAtLeastItsTime) {
    void* l = TBX_F_VPI_TOOLS_MFL_CreateFrameList(4);
    const auto start = std::chrono::steady_clock::now();
    // With nothing added, the take is expected to wait its full 150 ms before returning null.
    EXPECT_EQ(TBX_F_VPI_TOOLS_MFL_GetFrameData(l, 150), nullptr);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
    TBX_F_VPI_TOOLS_MFL_ReleaseFrameList(l);
}

// A video taker and an audio taker, as the decoder thread and the audio player, each sleep in
// a wait for its own kind on a byte-bounded list while one producer adds mostly audio: a wait
// that says a frame of its kind is there is never wrong (only its taker takes that kind), no
// wait runs out, and each taker gets all of its kind, whole and in order.
TEST(FrameListWait, TakersOfOneKindSleepUntilTheirKindComes) {
    // Every fourth frame is video: 2000 video and 6000 audio frames.
    const uint32_t frames = 8000;
    const size_t maxLen = 300;
    // At most 300 bytes a frame against a 4096-byte bound, so the byte bound, not the count of 64,
    // limits the list.
    const int64_t byteCapacity = 4096;
    auto isVideo = [](uint32_t n) { return n % 4 == 0; };
    void* l = TBX_F_VPI_TOOLS_MFL_CreateFrameList(64);
    ASSERT_EQ(TBX_F_VPI_TOOLS_MFL_SetByteCapacity(l, byteCapacity), 1);
    std::thread producer([&] {
        std::vector<uint8_t> buf(maxLen + 1);
        for (uint32_t n = 0; n < frames; ++n) {
            const size_t len = LenOf(n, maxLen);
            // Waits for room, so that nothing is dropped here.
            while (TBX_F_VPI_TOOLS_MFL_GetNodeNum(l) >= 64 ||
                   TBX_F_VPI_TOOLS_MFL_GetFrameBytes(l) + static_cast<int64_t>(len) > byteCapacity) {
                std::this_thread::yield();
            }
            for (size_t i = 0; i < len; ++i) {
                buf[i] = ByteOf(n, i);
            }
            _TBX_S_MON_MEDIA_FRAME_HEAD h{};
            h.iMediaType = isVideo(n) ? 0 : 1;
            h.dwTimestamp = n;
            EXPECT_EQ(TBX_F_VPI_TOOLS_MFL_AddFrameData(l, &h, buf.data(), static_cast<int>(len)), 1);
        }
    });
    struct Result {
        uint32_t got = 0;
        int broken = 0;
        int misordered = 0;
        int falseWakes = 0;
        int timeouts = 0;
    };
    auto taker = [&](int kind, Result* r) {
        // Selector 1 wants the 2000 video frames, selector 2 the 6000 audio ones.
        const uint32_t want = kind == 1 ? frames / 4 : frames - frames / 4;
        int64_t last = -1;
        bool woken = false;
        while (r->got < want) {
            auto* f = reinterpret_cast<_TBX_S_MPI_MON_MEDIA_FRAME*>(
                TBX_F_VPI_TOOLS_MFL_GetSpecTypeFrameData(l, kind));
            if (f == nullptr) {
                // A wait that reported a frame of this kind, followed by a take that finds none,
                // counts as a false wake, since no other thread takes this kind.
                r->falseWakes += woken ? 1 : 0;
                // Generous: only a stalled producer lets this run out.
                woken = TBX_F_VPI_TOOLS_MFL_WaitFrame(l, kind, 30000) == 1;
                r->timeouts += woken ? 0 : 1;
                // The first timeout ends the taker, so a wait that never returns 1 does not hold
                // the test until every remaining wait runs out.
                if (r->timeouts > 0) {
                    return;
                }
                continue;
            }
            woken = false;
            const uint32_t n = f->tHead.dwTimestamp;
            // Both the frame number and the head's type must belong to this taker's kind.
            const bool rightKind = isVideo(n) == (kind == 1) && f->tHead.iMediaType == (kind == 1 ? 0 : 1);
            // Intact() reads the kind from TypeOf; the data is checked byte by byte here.
            bool whole = rightKind && f->iDataLen == static_cast<int32_t>(LenOf(n, maxLen)) &&
                         f->pData[f->iDataLen] == 0;
            for (int32_t i = 0; whole && i < f->iDataLen; ++i) {
                whole = f->pData[i] == ByteOf(n, static_cast<size_t>(i));
            }
            r->broken += whole ? 0 : 1;
            // Each taker's frames must come in rising order.
            r->misordered += static_cast<int64_t>(n) > last ? 0 : 1;
            last = n;
            r->got++;
            free(f->pData);
            free(f);
        }
    };
    Result video;
    Result audio;
    // Selector 1 for the video taker, 2 for the audio one, each with its own Result.
    std::thread videoTaker(taker, 1, &video);
    std::thread audioTaker(taker, 2, &audio);
    producer.join();
    videoTaker.join();
    audioTaker.join();
    for (const Result* r : {&video, &audio}) {
        SCOPED_TRACE(r == &video ? "video" : "audio");
        EXPECT_EQ(r->timeouts, 0);
        EXPECT_EQ(r->falseWakes, 0);
        EXPECT_EQ(r->broken, 0);
        EXPECT_EQ(r->misordered, 0);
    }
    EXPECT_EQ(video.got, frames / 4);
    EXPECT_EQ(audio.got, frames - frames / 4);
    // With all frames taken, the byte count must be back to 0.
    EXPECT_EQ(TBX_F_VPI_TOOLS_MFL_GetFrameBytes(l), 0);
    TBX_F_VPI_TOOLS_MFL_ReleaseFrameList(l);
}

// The alarm and P2P-port lists refuse when full; a producer that retries loses nothing.
TEST(RecordListsHandOver, AlarmsAndPortDataArriveOnceInOrder) {
    const int count = 5000;
    // Both lists hold at most 3 records, so the producer is held back often.
    void* alarms = TBX_F_VPI_TOOLS_AL_CreateAlarmList(3);
    void* ports = TBX_F_VPI_TOOLS_AL_CreateP2pPortList(3);
    std::thread producer([&] {
        for (int n = 0; n < count; ++n) {
            _TBX_S_MPI_MON_ALARM_HEAD h{};
            h.iAlarmType = n;
            char text[32];
            // snprintf returns the length without the terminating zero; the +1 sends it along, so
            // the taker can strcmp the data, e.g. "alarm 12" is 8 + 1 = 9 bytes.
            const int len = snprintf(text, sizeof text, "alarm %d", n) + 1;
            // A refused add returns something other than 1 and is retried, so no alarm is lost.
            while (TBX_F_VPI_TOOLS_AL_AddAlarmData(alarms, &h, reinterpret_cast<unsigned char*>(text), len) !=
                   1) {
                std::this_thread::yield();
            }
            uint32_t word = static_cast<uint32_t>(n);
            while (TBX_F_VPI_TOOLS_AL_AddP2pPortData(ports, reinterpret_cast<unsigned char*>(&word), 4) !=
                   1) {
                std::this_thread::yield();
            }
        }
    });
    int nextAlarm = 0;
    int nextPort = 0;
    int bad = 0;
    // The producer adds alarm n before port n, so the consumer takes from both lists each turn;
    // taking from only one would leave the producer stuck on the other, full list.
    while (nextAlarm < count || nextPort < count) {
        if (_TBX_S_MPI_MON_ALARM_DATA* a = TBX_F_VPI_TOOLS_AL_GetAlarmData(alarms, 1)) {
            char want[32];
            snprintf(want, sizeof want, "alarm %d", nextAlarm);
            // Each alarm must carry the next number both as its type and in its text.
            bad += a->tHead.iAlarmType != nextAlarm || strcmp(reinterpret_cast<char*>(a->pData), want) != 0;
            nextAlarm++;
            free(a->pData);
            free(a);
        }
        if (_TBX_S_MPI_MON_P2PPORT_DATA* p = TBX_F_VPI_TOOLS_AL_GetP2pPortData(ports, 1)) {
            uint32_t word = 0;
            // memcpy reads the word without assuming pData is aligned for uint32_t.
            memcpy(&word, p->pData, 4);
            bad += p->iDataLen != 4 || word != static_cast<uint32_t>(nextPort);
            nextPort++;
            free(p->pData);
            free(p);
        }
    }
    producer.join();
    EXPECT_EQ(bad, 0);
    // All records were taken, so both lists must now be empty.
    EXPECT_EQ(TBX_F_VPI_TOOLS_AL_GetAlarmData(alarms, 0), nullptr);
    EXPECT_EQ(TBX_F_VPI_TOOLS_AL_GetP2pPortData(ports, 0), nullptr);
    TBX_F_VPI_TOOLS_AL_ReleaseAlarmList(alarms);
    TBX_F_VPI_TOOLS_AL_ReleaseP2pPortList(ports);
}

} // namespace
