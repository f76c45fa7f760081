// Media frame list on one thread: copies, the drop-when-full rule, the counts per kind and
// the kind-selective take, against a plain deque model of what the list must hold.
#include "log_capture.h"
#include "TBX_LOG_Server.h"
#include "TBX_TOOLS_Queue.h"
#include "TBX_VPI_TOOLS_MediaFrameList.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace {

// Releases the list when a ListPtr goes out of scope; the last test expects this release to also
// free frames still queued, so tests that leave frames in the list still clean up.
struct ListCloser {
    void operator()(void* l) const { TBX_F_VPI_TOOLS_MFL_ReleaseFrameList(l); }
};
using ListPtr = std::unique_ptr<void, ListCloser>;

// Takes ownership of a record handed out by the list, as the camera's release call does.
struct FrameFree {
    // The record's data buffer is freed before the record itself, because pData is read from the
    // record. A unique_ptr never calls its deleter on null, so Own() can wrap a null take result.
    void operator()(_TBX_S_MPI_MON_MEDIA_FRAME* f) const {
        free(f->pData);
        free(f);
    }
};
using FramePtr = std::unique_ptr<_TBX_S_MPI_MON_MEDIA_FRAME, FrameFree>;

// The list hands out a pointer to the head, and the tests treat it as the start of the whole
// _TBX_S_MPI_MON_MEDIA_FRAME record (tHead first), so the cast gives back the record that
// FrameFree then frees.
FramePtr Own(_TBX_S_MON_MEDIA_FRAME_HEAD* in_pHead) {
    return FramePtr(reinterpret_cast<_TBX_S_MPI_MON_MEDIA_FRAME*>(in_pHead));
}

// Value-initialising the head zeroes every other field, so frames built here differ only in kind
// and timestamp.
_TBX_S_MON_MEDIA_FRAME_HEAD Head(int32_t type, uint32_t ts) {
    _TBX_S_MON_MEDIA_FRAME_HEAD h{};
    h.iMediaType = type;
    h.dwTimestamp = ts;
    return h;
}

// Adds a one-byte frame whose byte is the low byte of the timestamp, e.g. ts 300 gives 44; the
// random test checks pData[0] against this, tying each data buffer to its head. Returns what
// AddFrameData returns, 1 when accepted.
int Add(void* l, int32_t type, uint32_t ts) {
    _TBX_S_MON_MEDIA_FRAME_HEAD h = Head(type, ts);
    uint8_t byte = static_cast<uint8_t>(ts);
    return TBX_F_VPI_TOOLS_MFL_AddFrameData(l, &h, &byte, 1);
}

using tbxtest::LogCapture;

// The field values are set apart from zero and from each other, so a field copied from the wrong
// place or not copied at all shows up as a mismatch.
TEST(MediaFrameList, CopiesHeadAndDataIntoAPrivateRecord) {
    ListPtr l(TBX_F_VPI_TOOLS_MFL_CreateFrameList(8));
    ASSERT_NE(l, nullptr);
    _TBX_S_MON_MEDIA_FRAME_HEAD h{};
    h.iMediaType = 0;
    h.dwTimestamp = 0xF0000001u;
    h.iVideoCodecId = 10;
    h.iWidth = 704;
    h.iHeight = 576;
    h.iModuleWord = 0x7FFF;
    h.iFrameRate = 15;
    h.iFrameType = 1;
    h.iAudioCodecId = 30;
    h.iAudioBitsPerSample = 16;
    h.iAudioSampleRate = 8000;
    h.iAudioChannels = 1;
    h.iPlayEndMark = 1;
    h.dwPosition = 0xFFFFFFFEu;
    h.dwTotal = 7200;
    // 4096 pseudo-random bytes from seed 7; the copy in original is what the record is compared
    // with after data is wiped.
    std::vector<uint8_t> data = tbxtest::PseudoRandomBytes(4096, 7);
    const std::vector<uint8_t> original = data;
    ASSERT_EQ(TBX_F_VPI_TOOLS_MFL_AddFrameData(l.get(), &h, data.data(), static_cast<int>(data.size())), 1);
    // The list must not keep pointers into what the producer passed.
    std::memset(data.data(), 0, data.size());
    // Filling the caller's head with 0x55 bytes means any field the list still read from it would
    // no longer match the values set above.
    std::memset(&h, 0x55, sizeof h);

    // The second argument of GetFrameData is a wait in milliseconds (the concurrency tests wait
    // 150 and 10000 ms with it), so 0 takes at once or returns null.
    FramePtr f = Own(TBX_F_VPI_TOOLS_MFL_GetFrameData(l.get(), 0));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->tHead.iMediaType, 0);
    EXPECT_EQ(f->tHead.dwTimestamp, 0xF0000001u);
    EXPECT_EQ(f->tHead.iVideoCodecId, 10);
    EXPECT_EQ(f->tHead.iWidth, 704);
    EXPECT_EQ(f->tHead.iHeight, 576);
    EXPECT_EQ(f->tHead.iModuleWord, 0x7FFF);
    EXPECT_EQ(f->tHead.iFrameRate, 15);
    EXPECT_EQ(f->tHead.iFrameType, 1);
    EXPECT_EQ(f->tHead.iAudioCodecId, 30);
    EXPECT_EQ(f->tHead.iAudioBitsPerSample, 16);
    EXPECT_EQ(f->tHead.iAudioSampleRate, 8000);
    EXPECT_EQ(f->tHead.iAudioChannels, 1);
    EXPECT_EQ(f->tHead.iPlayEndMark, 1);
    EXPECT_EQ(f->tHead.dwPosition, 0xFFFFFFFEu);
    EXPECT_EQ(f->tHead.dwTotal, 7200u);
    ASSERT_EQ(f->iDataLen, 4096);
    EXPECT_EQ(std::vector<uint8_t>(f->pData, f->pData + 4096), original);
    // Reads one byte past iDataLen: the record's buffer is expected to hold iDataLen + 1 bytes,
    // the last one zero.
    EXPECT_EQ(f->pData[4096], 0) << "data is followed by a zero byte";
    // The only frame was taken above, so a second take finds the list empty.
    EXPECT_EQ(TBX_F_VPI_TOOLS_MFL_GetFrameData(l.get(), 0), nullptr);
}

// Each capacity gets capacity + 1 adds, so exactly one add finds the list full; capacity 0 holds
// nothing, yet every add still returns 1.
TEST(MediaFrameList, FullListDropsTheNewFrameAndStillReportsSuccess) {
    for (int capacity : {0, 1, 2, 5}) {
        SCOPED_TRACE(capacity);
        ListPtr l(TBX_F_VPI_TOOLS_MFL_CreateFrameList(capacity));
        ASSERT_NE(l, nullptr);
        for (int i = 0; i <= capacity; ++i) {
            EXPECT_EQ(Add(l.get(), 0, static_cast<uint32_t>(i)), 1);
        }
        // GetFrameTimestamp with selector 1 is the last video timestamp kept. For capacity 5 the
        // frames 0..5 are added, 5 is dropped, so 4 is expected; for capacity 0 nothing is kept
        // and 0 is expected.
        EXPECT_EQ(TBX_F_VPI_TOOLS_MFL_GetNodeNum(l.get()), capacity);
        EXPECT_EQ(TBX_F_VPI_TOOLS_MFL_GetFrameTimestamp(l.get(), 1), capacity > 0 ? capacity - 1u : 0u)
            << "a dropped frame leaves no trace";
        // The oldest frames stay, the one beyond the capacity is gone; room comes back.
        for (int i = 0; i < capacity; ++i) {
            // Takes come out oldest first: the i-th take carries timestamp i.
            FramePtr f = Own(TBX_F_VPI_TOOLS_MFL_GetFrameData(l.get(), 0));
            ASSERT_NE(f, nullptr);
            EXPECT_EQ(f->tHead.dwTimestamp, static_cast<uint32_t>(i));
        }
        EXPECT_EQ(TBX_F_VPI_TOOLS_MFL_GetFrameData(l.get(), 0), nullptr);
        // Skipped at capacity 0, where no frame can ever be held.
        if (capacity > 0) {
            EXPECT_EQ(Add(l.get(), 0, 99), 1);
            EXPECT_EQ(TBX_F_VPI_TOOLS_MFL_GetNodeNum(l.get()), 1);
        }
    }
}

// Four ways of having no data: null with 0, a buffer with 0, null with a negative length and null
// with a positive length. All are expected to be accepted with length 0, unlike the non-null
// buffer with a negative length that the next test sees refused.
TEST(MediaFrameList, FramesWithoutDataGetAZeroedBufferAndLengthZero) {
    const uint8_t some[4] = {1, 2, 3, 4};
    struct Case {
        const uint8_t* data;
        int len;
    } cases[] = {{nullptr, 0}, {some, 0}, {nullptr, -5}, {nullptr, 7}};
    ListPtr l(TBX_F_VPI_TOOLS_MFL_CreateFrameList(8));
    for (const Case& c : cases) {
        _TBX_S_MON_MEDIA_FRAME_HEAD h = Head(100, 1);
        ASSERT_EQ(TBX_F_VPI_TOOLS_MFL_AddFrameData(l.get(), &h, c.data, c.len), 1) << c.len;
        FramePtr f = Own(TBX_F_VPI_TOOLS_MFL_GetFrameData(l.get(), 0));
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->iDataLen, 0);
        ASSERT_NE(f->pData, nullptr);
        // Even at length 0 the buffer is expected to be at least 10 bytes, all zero.
        for (int i = 0; i < 10; ++i) {
            EXPECT_EQ(f->pData[i], 0);
        }
    }
}

TEST(MediaFrameList, BadArgumentsAreRefusedAndLogged) {
    // LogCapture collects the log lines written while it lives; Saw checks for an exact message.
    LogCapture log;
    ListPtr l(TBX_F_VPI_TOOLS_MFL_CreateFrameList(8));
    _TBX_S_MON_MEDIA_FRAME_HEAD h = Head(0, 1);
    const uint8_t data[2] = {1, 2};
    EXPECT_EQ(TBX_F_VPI_TOOLS_MFL_AddFrameData(l.get(), &h, data, -1), 0);
    EXPECT_TRUE(log.Saw("TBX_F_VPI_TOOLS_MFL_AddFrameData in_iMediaDataLen < 0."));
    EXPECT_EQ(TBX_F_VPI_TOOLS_MFL_AddFrameData(nullptr, &h, data, 2), 0);
    EXPECT_TRUE(log.Saw("TBX_F_VPI_TOOLS_MFL_AddFrameData in_hFrameList is NULL."));
    // A null head is refused too, but its log line is not checked.
    EXPECT_EQ(TBX_F_VPI_TOOLS_MFL_AddFrameData(l.get(), nullptr, data, 2), 0);
    EXPECT_EQ(TBX_F_VPI_TOOLS_MFL_OTH_AddFrameData(l.get(), &h, data, -1), 0);
    // No refused call may have left a node behind.
    EXPECT_EQ(TBX_F_VPI_TOOLS_MFL_GetNodeNum(l.get()), 0);

    // Every other function takes a null handle quietly.
    EXPECT_EQ(TBX_F_VPI_TOOLS_MFL_GetFrameData(nullptr, 10), nullptr);
    EXPECT_EQ(TBX_F_VPI_TOOLS_MFL_OTH_GetFrameData(nullptr, 10), nullptr);
    EXPECT_EQ(TBX_F_VPI_TOOLS_MFL_GetSpecTypeFrameData(nullptr, 0), nullptr);
    EXPECT_EQ(TBX_F_VPI_TOOLS_MFL_GetFrameNum(nullptr, 0), 0);
    EXPECT_EQ(TBX_F_VPI_TOOLS_MFL_GetFrameTimestamp(nullptr, 1), 0u);
    EXPECT_EQ(TBX_F_VPI_TOOLS_MFL_GetNodeNum(nullptr), 0);
    EXPECT_EQ(TBX_F_VPI_TOOLS_MFL_ClearListData(nullptr), 0);
    EXPECT_EQ(TBX_F_VPI_TOOLS_MFL_ReleaseFrameList(nullptr), 0);
}

// Selectors 0, 1 and 2 mean any kind, video (type 0) and audio (type 1), as the random model
// shows; any other selector is expected to find nothing and, as the node count shows, take
// nothing.
TEST(MediaFrameList, KindSelectorsOutsideZeroToTwoGiveNothing) {
    ListPtr l(TBX_F_VPI_TOOLS_MFL_CreateFrameList(8));
    Add(l.get(), 0, 1);
    Add(l.get(), 1, 2);
    for (int kind : {-1, 3, 99, 100}) {
        SCOPED_TRACE(kind);
        EXPECT_EQ(TBX_F_VPI_TOOLS_MFL_GetSpecTypeFrameData(l.get(), kind), nullptr);
        EXPECT_EQ(TBX_F_VPI_TOOLS_MFL_GetFrameNum(l.get(), kind), 0);
        EXPECT_EQ(TBX_F_VPI_TOOLS_MFL_GetFrameTimestamp(l.get(), kind), 0u);
    }
    EXPECT_EQ(TBX_F_VPI_TOOLS_MFL_GetNodeNum(l.get()), 2);
}

// The audio selector finds nothing among video frames and leaves both in place; the video take
// then gets the oldest one, ts 1.
TEST(MediaFrameList, AudioTakeFromAVideoOnlyListLeavesTheVideoQueued) {
    ListPtr l(TBX_F_VPI_TOOLS_MFL_CreateFrameList(8));
    Add(l.get(), 0, 1);
    Add(l.get(), 0, 2);
    EXPECT_EQ(TBX_F_VPI_TOOLS_MFL_GetSpecTypeFrameData(l.get(), 2), nullptr);
    EXPECT_EQ(TBX_F_VPI_TOOLS_MFL_GetFrameNum(l.get(), 2), 0);
    EXPECT_EQ(TBX_F_VPI_TOOLS_MFL_GetFrameNum(l.get(), 1), 2);
    FramePtr f = Own(TBX_F_VPI_TOOLS_MFL_GetSpecTypeFrameData(l.get(), 1));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->tHead.dwTimestamp, 1u);
}

// A clear empties every count but keeps the last video and audio timestamps.
TEST(MediaFrameList, ClearingKeepsTheLastTimestamps) {
    ListPtr l(TBX_F_VPI_TOOLS_MFL_CreateFrameList(8));
    Add(l.get(), 0, 40);
    Add(l.get(), 1, 41);
    // Type 100 is neither video nor audio, so it changes neither last timestamp.
    Add(l.get(), 100, 42);
    EXPECT_EQ(TBX_F_VPI_TOOLS_MFL_ClearListData(l.get()), 1);
    for (int kind : {0, 1, 2}) {
        EXPECT_EQ(TBX_F_VPI_TOOLS_MFL_GetFrameNum(l.get(), kind), 0);
    }
    EXPECT_EQ(TBX_F_VPI_TOOLS_MFL_GetFrameTimestamp(l.get(), 1), 40u);
    EXPECT_EQ(TBX_F_VPI_TOOLS_MFL_GetFrameTimestamp(l.get(), 2), 41u);
    EXPECT_EQ(TBX_F_VPI_TOOLS_MFL_GetFrameData(l.get(), 0), nullptr);
    // The list works on after a clear.
    Add(l.get(), 1, 43);
    FramePtr f = Own(TBX_F_VPI_TOOLS_MFL_GetSpecTypeFrameData(l.get(), 2));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->tHead.dwTimestamp, 43u);
}

// Frames added through the OTH family count only in the total: the audio head a is not counted as
// audio and sets no last video timestamp. With capacity 2 the third add is dropped but still
// returns 1, and OTH_GetFrameData takes the oldest, ts 5, leaving a total of 1.
TEST(MediaFrameList, OtherFamilyKeepsOnlyTheTotal) {
    ListPtr l(TBX_F_VPI_TOOLS_MFL_CreateFrameList(2));
    _TBX_S_MON_MEDIA_FRAME_HEAD v = Head(0, 5);
    _TBX_S_MON_MEDIA_FRAME_HEAD a = Head(1, 6);
    EXPECT_EQ(TBX_F_VPI_TOOLS_MFL_OTH_AddFrameData(l.get(), &v, nullptr, 0), 1);
    EXPECT_EQ(TBX_F_VPI_TOOLS_MFL_OTH_AddFrameData(l.get(), &a, nullptr, 0), 1);
    EXPECT_EQ(TBX_F_VPI_TOOLS_MFL_OTH_AddFrameData(l.get(), &a, nullptr, 0), 1) << "full: dropped";
    EXPECT_EQ(TBX_F_VPI_TOOLS_MFL_GetFrameNum(l.get(), 0), 2);
    EXPECT_EQ(TBX_F_VPI_TOOLS_MFL_GetFrameNum(l.get(), 1), 0);
    EXPECT_EQ(TBX_F_VPI_TOOLS_MFL_GetFrameNum(l.get(), 2), 0);
    EXPECT_EQ(TBX_F_VPI_TOOLS_MFL_GetFrameTimestamp(l.get(), 1), 0u);
    FramePtr f = Own(TBX_F_VPI_TOOLS_MFL_OTH_GetFrameData(l.get(), 0));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->tHead.dwTimestamp, 5u);
    EXPECT_EQ(TBX_F_VPI_TOOLS_MFL_GetFrameNum(l.get(), 0), 1);
    EXPECT_EQ(TBX_F_VPI_TOOLS_MFL_GetFrameNum(l.get(), 1), 0);
}

// Random operations against a deque model: after every step the counts, the timestamps
// and (at the end) the order of what is queued must match. Kind-selective takes unlink
// from the middle and the tail, so a stale tail pointer shows up as a lost or misordered
// frame on the next add.
TEST(MediaFrameList, MatchesAQueueModelUnderRandomOperations) {
    // One queued frame as the model sees it.
    struct Item {
        int32_t type;
        uint32_t ts;
    };
    // 99 and 100 are kinds that count only in the total.
    const int32_t kTypes[] = {0, 1, 2, 99, 100};
    // Capacity 3 is full often, so drops are exercised; capacity 16 mostly holds everything.
    for (uint64_t seed : {1u, 2u, 3u}) {
        for (int capacity : {3, 16}) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << " capacity " << capacity);
            ListPtr l(TBX_F_VPI_TOOLS_MFL_CreateFrameList(capacity));
            std::deque<Item> model;
            uint32_t lastVideo = 0;
            uint32_t lastAudio = 0;
            uint32_t nextTs = 1;
            // 4000 bytes give 2000 steps of two bytes each: one picks the operation, the other its
            // argument.
            std::vector<uint8_t> dice = tbxtest::PseudoRandomBytes(4000, seed);
            for (size_t step = 0; step + 1 < dice.size(); step += 2) {
                // Values 0–4 add (half the steps), 5–6 take the oldest, 7–8 take by kind, and 9
                // clears only when arg % 8 == 0, about one step in 80.
                const int op = dice[step] % 10;
                const int arg = dice[step + 1];
                if (op < 5) {
                    // Timestamps rise by one from 1, so each timestamp names one frame.
                    const Item it{kTypes[arg % 5], nextTs++};
                    ASSERT_EQ(Add(l.get(), it.type, it.ts), 1);
                    // The model keeps the drop rule: a frame beyond the capacity is not queued and
                    // does not move the last timestamps, since a dropped frame leaves no trace.
                    if (static_cast<int>(model.size()) < capacity) {
                        model.push_back(it);
                        if (it.type == 0) {
                            lastVideo = it.ts;
                        } else if (it.type == 1) {
                            lastAudio = it.ts;
                        }
                    }
                } else if (op < 7) {
                    FramePtr f = Own(TBX_F_VPI_TOOLS_MFL_GetFrameData(l.get(), 0));
                    if (model.empty()) {
                        ASSERT_EQ(f, nullptr);
                    } else {
                        ASSERT_NE(f, nullptr);
                        ASSERT_EQ(f->tHead.dwTimestamp, model.front().ts);
                        model.pop_front();
                    }
                } else if (op < 9) {
                    // Kind 0 takes the front like GetFrameData; kinds 1 and 2 take the first video
                    // or audio frame, which may sit in the middle or at the end.
                    const int kind = arg % 3;
                    FramePtr f = Own(TBX_F_VPI_TOOLS_MFL_GetSpecTypeFrameData(l.get(), kind));
                    auto it = model.begin();
                    if (kind != 0) {
                        const int32_t want = kind == 1 ? 0 : 1;
                        while (it != model.end() && it->type != want) {
                            ++it;
                        }
                    }
                    if (it == model.end()) {
                        ASSERT_EQ(f, nullptr);
                    } else {
                        ASSERT_NE(f, nullptr);
                        ASSERT_EQ(f->tHead.dwTimestamp, it->ts);
                        ASSERT_EQ(f->tHead.iMediaType, it->type);
                        model.erase(it);
                    }
                } else if (arg % 8 == 0) {
                    // Only the queue is reset, not lastVideo and lastAudio, since a clear keeps
                    // the last timestamps.
                    TBX_F_VPI_TOOLS_MFL_ClearListData(l.get());
                    model.clear();
                }
                // Counts are rebuilt from the model at every step, so a miscount is caught at the
                // step that caused it.
                int video = 0;
                int audio = 0;
                for (const Item& it : model) {
                    video += it.type == 0;
                    audio += it.type == 1;
                }
                // Selector 0 counts every kind, 99 and 100 included, so it must equal the node
                // count.
                ASSERT_EQ(TBX_F_VPI_TOOLS_MFL_GetFrameNum(l.get(), 0), static_cast<int>(model.size()));
                ASSERT_EQ(TBX_F_VPI_TOOLS_MFL_GetNodeNum(l.get()), static_cast<int>(model.size()));
                ASSERT_EQ(TBX_F_VPI_TOOLS_MFL_GetFrameNum(l.get(), 1), video);
                ASSERT_EQ(TBX_F_VPI_TOOLS_MFL_GetFrameNum(l.get(), 2), audio);
                ASSERT_EQ(TBX_F_VPI_TOOLS_MFL_GetFrameTimestamp(l.get(), 1), lastVideo);
                ASSERT_EQ(TBX_F_VPI_TOOLS_MFL_GetFrameTimestamp(l.get(), 2), lastAudio);
            }
            // Draining in model order checks the order of what is left; pData[0] must be the
            // timestamp's low byte that Add wrote.
            for (const Item& it : model) {
                FramePtr f = Own(TBX_F_VPI_TOOLS_MFL_GetFrameData(l.get(), 0));
                ASSERT_NE(f, nullptr);
                EXPECT_EQ(f->tHead.dwTimestamp, it.ts);
                EXPECT_EQ(f->pData[0], static_cast<uint8_t>(it.ts));
            }
            EXPECT_EQ(TBX_F_VPI_TOOLS_MFL_GetFrameData(l.get(), 0), nullptr);
        }
    }
}

// A consumer that stops taking while a 1080p-like stream goes on (a large key frame every 25
// frames, small frames between, audio beside): the data held never passes the byte bound (a
// lone frame larger than it excepted), the frames that do not fit are the new ones, dropped,
// and after the consumer resumes it gets exactly the frames kept, whole, once each, in order.
TEST(MediaFrameList, ByteBoundKeepsTheOldestFramesWhileTheTakerStalls) {
    // Count bound, byte bound and key frame length for one run.
    struct Case {
        int capacity;
        int64_t byteCapacity;
        int keyLen;
    };
    const Case cases[] = {
        {1024, 64 * 1024, 30 * 1024}, // the byte bound fills first
        {20, 1024 * 1024, 30 * 1024}, // the count fills first
        {1024, 16 * 1024, 40 * 1024}, // key frames larger than the bound pass only alone
    };
    struct Item {
        uint32_t ts;
        int len;
    };
    auto lenOf = [](const Case& c, uint32_t ts) {
        // Key frames every 25th timestamp, 160 bytes when ts % 3 == 2, else 1000 to 3999 bytes,
        // e.g. ts 4 gives 1000 + 148 = 1148.
        return ts % 25 == 0 ? c.keyLen : ts % 3 == 2 ? 160 : 1000 + static_cast<int>(ts * 37 % 3000);
    };
    auto byteOf = [](uint32_t ts, int i) {
        // Each byte depends on the timestamp and the position, so data shifted within a frame or
        // mixed between frames fails the check.
        return static_cast<uint8_t>(ts * 11u + static_cast<uint32_t>(i));
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "capacity " << c.capacity << " bytes " << c.byteCapacity);
        ListPtr l(TBX_F_VPI_TOOLS_MFL_CreateFrameList(c.capacity));
        ASSERT_EQ(TBX_F_VPI_TOOLS_MFL_SetByteCapacity(l.get(), c.byteCapacity), 1);
        std::deque<Item> model;
        int64_t modelBytes = 0;
        std::vector<uint8_t> buf;
        uint32_t ts = 0;
        auto add = [&] {
            const int len = lenOf(c, ts);
            buf.resize(static_cast<size_t>(len));
            for (int i = 0; i < len; ++i) {
                buf[static_cast<size_t>(i)] = byteOf(ts, i);
            }
            // The kind follows ts % 3 alone: audio when it is 2, video otherwise, whatever the
            // length rule picked.
            _TBX_S_MON_MEDIA_FRAME_HEAD h = Head(ts % 3 == 2 ? 1 : 0, ts);
            ASSERT_EQ(TBX_F_VPI_TOOLS_MFL_AddFrameData(l.get(), &h, buf.data(), len), 1);
            // The model keeps a frame when the list is empty (a lone frame may pass the byte
            // bound) or when both the count and the bytes after adding stay within bounds. In the
            // third case a 40 KiB key frame against a 16 KiB bound is kept only into an empty
            // list.
            if (model.empty() ||
                (static_cast<int>(model.size()) < c.capacity && modelBytes + len <= c.byteCapacity)) {
                model.push_back({ts, len});
                modelBytes += len;
            }
            ++ts;
            // The byte count must equal the sum of kept lengths after each add, dropped frames
            // included in neither.
            ASSERT_EQ(TBX_F_VPI_TOOLS_MFL_GetFrameBytes(l.get()), modelBytes);
            ASSERT_TRUE(modelBytes <= c.byteCapacity || model.size() == 1u);
        };
        auto take = [&] {
            // Each take checks timestamp, length and every byte before its length is taken off the
            // model's byte sum.
            FramePtr f = Own(TBX_F_VPI_TOOLS_MFL_GetFrameData(l.get(), 0));
            ASSERT_NE(f, nullptr);
            ASSERT_EQ(f->tHead.dwTimestamp, model.front().ts);
            ASSERT_EQ(f->iDataLen, model.front().len);
            for (int i = 0; i < f->iDataLen; ++i) {
                ASSERT_EQ(f->pData[i], byteOf(f->tHead.dwTimestamp, i)) << "byte " << i;
            }
            modelBytes -= f->iDataLen;
            model.pop_front();
        };
        // Taking keeps up, then stalls for 10 s of frames, then catches up, twice.
        for (int round = 0; round < 2; ++round) {
            // 30 adds each followed by a take keep the list near empty before the stall.
            for (int i = 0; i < 30; ++i) {
                add();
                take();
            }
            for (int i = 0; i < 250; ++i) {
                add();
            }
            // Fewer than 250 kept shows that frames were dropped during the 250 adds.
            ASSERT_LT(model.size(), 250u) << "the stall must have reached the bound";
            while (!model.empty()) {
                take();
            }
            EXPECT_EQ(TBX_F_VPI_TOOLS_MFL_GetFrameData(l.get(), 0), nullptr);
            // Once drained, the byte count must be back to 0, so drops and takes kept it exact.
            EXPECT_EQ(TBX_F_VPI_TOOLS_MFL_GetFrameBytes(l.get()), 0);
        }
    }
}

// A taker of one kind waits for that kind alone: queued audio does not wake a video wait,
// and a wait reports a kind queued at once without taking it.
TEST(MediaFrameList, WaitFrameLooksAtOneKind) {
    // WaitFrame(list, kind, ms) is expected to return 1 when a frame of that selector is queued
    // and 0 when none is or the wait runs out.
    ListPtr l(TBX_F_VPI_TOOLS_MFL_CreateFrameList(16));
    // On an empty list a wait of 0 ms answers 0 at once.
    EXPECT_EQ(TBX_F_VPI_TOOLS_MFL_WaitFrame(l.get(), 1, 0), 0);
    EXPECT_EQ(TBX_F_VPI_TOOLS_MFL_WaitFrame(l.get(), 0, 0), 0);
    ASSERT_EQ(Add(l.get(), 1, 1), 1);
    // The audio frame satisfies an any-kind wait and an audio wait.
    EXPECT_EQ(TBX_F_VPI_TOOLS_MFL_WaitFrame(l.get(), 0, 0), 1);
    EXPECT_EQ(TBX_F_VPI_TOOLS_MFL_WaitFrame(l.get(), 2, 0), 1);
    EXPECT_EQ(TBX_F_VPI_TOOLS_MFL_WaitFrame(l.get(), 1, 30), 0) << "audio alone must not end a video wait";
    ASSERT_EQ(Add(l.get(), 0, 2), 1);
    EXPECT_EQ(TBX_F_VPI_TOOLS_MFL_WaitFrame(l.get(), 1, 0), 1);
    EXPECT_EQ(TBX_F_VPI_TOOLS_MFL_GetFrameNum(l.get(), 1), 1) << "waiting takes nothing";
    // The video frame leaves from behind the audio one: the video wait is off again.
    FramePtr v = Own(TBX_F_VPI_TOOLS_MFL_GetSpecTypeFrameData(l.get(), 1));
    ASSERT_NE(v, nullptr);
    // The 30 ms wait must run out, since only audio is left.
    EXPECT_EQ(TBX_F_VPI_TOOLS_MFL_WaitFrame(l.get(), 1, 30), 0);
    EXPECT_EQ(TBX_F_VPI_TOOLS_MFL_WaitFrame(l.get(), 2, 0), 1);
    ASSERT_EQ(Add(l.get(), 0, 3), 1);
    // After a clear no selector reports a frame, even the one just added.
    TBX_F_VPI_TOOLS_MFL_ClearListData(l.get());
    for (int kind : {0, 1, 2}) {
        EXPECT_EQ(TBX_F_VPI_TOOLS_MFL_WaitFrame(l.get(), kind, 0), 0) << "kind " << kind;
    }
    for (int kind : {-1, 3}) {
        EXPECT_EQ(TBX_F_VPI_TOOLS_MFL_WaitFrame(l.get(), kind, 0), 0) << "kind " << kind;
    }
    // A null handle gives 0 from the wait, the byte bound setter and the byte count.
    EXPECT_EQ(TBX_F_VPI_TOOLS_MFL_WaitFrame(nullptr, 1, 0), 0);
    EXPECT_EQ(TBX_F_VPI_TOOLS_MFL_SetByteCapacity(nullptr, 1), 0);
    EXPECT_EQ(TBX_F_VPI_TOOLS_MFL_GetFrameBytes(nullptr), 0);
}

TEST(MediaFrameList, ReleaseFreesFramesStillQueued) {
    // Run under the leak checker: queued frames and their data go with the list.
    void* l = TBX_F_VPI_TOOLS_MFL_CreateFrameList(8);
    std::vector<uint8_t> data(300, 9);
    _TBX_S_MON_MEDIA_FRAME_HEAD h = Head(0, 1);
    for (int i = 0; i < 5; ++i) {
        TBX_F_VPI_TOOLS_MFL_AddFrameData(l, &h, data.data(), static_cast<int>(data.size()));
    }
    EXPECT_EQ(TBX_F_VPI_TOOLS_MFL_ReleaseFrameList(l), 1);
}

} // namespace
