// The NXTP camera's operations beyond live view against a module stand-in behind the
// synchronous layer: the bodies they send, the replies they accept or refuse, record search
// paging, file queries, playback and talk states, the download slots and the outputs of
// the configuration, user and device operations.
#include "TBX_MPI_MON_Camera.h"
#include "TBX_VPI_NXTP_Camera.h"
#include "bus_helper.h"
#include "camera_support.h"
#include "syn_helper.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace camtest;

namespace {

// Lets unique_ptr destroy the camera through the library call, with a null client handle.
struct CameraDeleter {
    void operator()(TBX_C_VPI_NXTP_Camera* c) const { TBX_F_MPI_MON_DestroyCamera(nullptr, c); }
};
using CameraPtr = std::unique_ptr<TBX_C_VPI_NXTP_Camera, CameraDeleter>;

// Little-endian write of v at off; m must already hold off + 4 bytes.
void Put32(std::vector<uint8_t>& m, size_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        m[off + i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

// Drops the 24-byte message header. The body then starts with the camera's connection id, which
// the stream test reads at offset 24 of the whole message.
std::vector<uint8_t> Body(const std::vector<uint8_t>& msg) {
    return std::vector<uint8_t>(msg.begin() + 24, msg.end());
}

// 2024-03-05 10:00:00 UTC plus s seconds.
_TBX_S_TD_DATE_TIME At(int64_t s) {
    return UtcTime(1709632800 + s);
}

// Counts from the same base as At, so Seconds(At(s)) == s.
int64_t Seconds(const _TBX_S_TD_DATE_TIME& d) {
    return UnixSeconds(d) - 1709632800;
}

// A QUERY_RECFILE reply: the request's 32 bytes, a count, the entries (10 s each, starting
// at the given seconds).
std::vector<uint8_t> SearchReply(const std::vector<uint8_t>& request, int32_t claimed,
                                 const std::vector<int64_t>& starts) {
    // The request body is 36 bytes. Its first 32 are kept, and the word at 32 becomes the claimed
    // count, which may differ from the number of entries carried.
    std::vector<uint8_t> r(request.begin(), request.begin() + 36);
    Put32(r, 32, static_cast<uint32_t>(claimed));
    for (int64_t s : starts) {
        _TBX_S_PVM_REC_FILE_INFO info{};
        // The name comes from the start second: a start of 100 gives "/rec/f100.h264".
        snprintf(info.sFileName, sizeof info.sFileName, "/rec/f%lld.h264", static_cast<long long>(s));
        info.dwRecTimeLen = 10;
        info.dwFileType = 1;
        info.tStartTime = At(s);
        info.tEndTime = At(s + 10);
        std::vector<uint8_t> e(TBX_D_PVM_REC_FILE_INFO_SIZE);
        // Every entry is written at the fixed size TBX_D_PVM_REC_FILE_INFO_SIZE; a writer that
        // returns any other length fails the test.
        EXPECT_EQ(TBX_F_PVM_OB_WriteRecFileInfo(&info, e.data(), static_cast<int>(e.size())),
                  TBX_D_PVM_REC_FILE_INFO_SIZE);
        r.insert(r.end(), e.begin(), e.end());
    }
    return r;
}

// n starts 10 s apart from first, e.g. Starts(100, 3) is 100, 110, 120. With 10 s entries, each
// one begins where the one before ended.
std::vector<int64_t> Starts(int64_t first, int n) {
    std::vector<int64_t> v;
    for (int i = 0; i < n; ++i) {
        v.push_back(first + 10 * i);
    }
    return v;
}

// Walks the list from its first entry; releasing it is left to the caller.
std::vector<std::string> Names(TBX_C_VPI_NXTP_Camera* cam, void* list) {
    std::vector<std::string> names;
    _TBX_S_MPI_MON_REC_FILE f{};
    cam->TBX_F_MPI_MON_Camera_SearchColl_MoveFirst(list);
    while (cam->TBX_F_MPI_MON_Camera_SearchColl_GetNextRecFile(list, &f) == 1) {
        names.push_back(f.sFileName);
    }
    return names;
}

class NxtpOps : public ::testing::Test {
  protected:
    // EXPECT is used because gtest's ASSERT cannot be used in a function that returns a value. A
    // failed connect still hands back the camera.
    CameraPtr Connected(uint32_t vendor = kVendor) {
        CameraPtr cam(MakeCameraOf(dev, vendor, DirectConnParam(), &clock));
        EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_Connect(6000), 0);
        return cam;
    }
    // A connected camera with live play started on (0, 0).
    CameraPtr Playing() {
        CameraPtr cam = Connected();
        EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_Play(0, 0), 0);
        return cam;
    }
    syntest::LogCapture log;
    FakeDevice dev;
    TBX_C_SYS_ManualClock clock;
};

// ---------------------------------------------------------------------------------------
// Record search

struct PagingCase {
    const char* what;
    uint32_t vendor;
    // The reply to request n (0-based) made of the request body; a refusal when empty.
    std::function<std::vector<uint8_t>(int n, const std::vector<uint8_t>& req)> page;
    // Names the camera must hand out for the case.
    size_t entries;
    // QUERY_RECFILE orders the device must have received.
    size_t requests;
};

TEST_F(NxtpOps, RecordSearchPagesOnlyForThePagingVendorsAndEndsOnFailureOrAStandingStart) {
    // Reads the start time at body offset 4 (12 bytes), so every page begins at the time asked
    // for. Page 0 carries 64 entries from 0, the last ending at 640; page 1 carries 10 from 640,
    // 74 in all.
    const auto page64then10 = [](int n, const std::vector<uint8_t>& req) {
        _TBX_S_TD_DATE_TIME start{};
        TBX_F_PVM_OB_ReadDateTime(req.data() + 4, 12, &start);
        return SearchReply(req, n == 0 ? 64 : 10, Starts(Seconds(start), n == 0 ? 64 : 10));
    };
    // Vendors 1009 and 2060 page, 2020 stops after one answer. In the overlap case the second page
    // begins at 630, the first page's last start, so 64 + 9 = 73. A claim of 64 carrying 3 gives 3
    // entries and no second request. A negative count gives none.
    const PagingCase cases[] = {
        {"1009: 64 then 10", 1009, page64then10, 74, 2},
        {"2060: 64 then 10", 2060, page64then10, 74, 2},
        {"2020 does not page", 2020, page64then10, 64, 1},
        {"second page refused keeps the first", 1009,
         [](int n, const std::vector<uint8_t>& req) {
             // The second answer is empty, which makes the device refuse it; the 64 entries
             // already taken stay in the list.
             return n == 0 ? SearchReply(req, 64, Starts(0, 64)) : std::vector<uint8_t>{};
         },
         64, 2},
        {"the same page again ends the search, nothing twice", 1009,
         [](int, const std::vector<uint8_t>& req) { return SearchReply(req, 64, Starts(0, 64)); }, 64, 2},
        {"an overlapping entry is not added twice", 2060,
         [](int n, const std::vector<uint8_t>& req) {
             // The second page begins with the first page's last entry.
             return n == 0 ? SearchReply(req, 64, Starts(0, 64)) : SearchReply(req, 10, Starts(630, 10));
         },
         73, 2},
        {"a count above the entries carried takes those carried", 1009,
         [](int, const std::vector<uint8_t>& req) { return SearchReply(req, 64, Starts(0, 3)); }, 3, 1},
        {"a negative count is no entry", 1009,
         [](int, const std::vector<uint8_t>& req) { return SearchReply(req, -5, Starts(0, 3)); }, 0, 1},
        {"a device that always has more is asked a bounded number of times", 1009,
         [](int n, const std::vector<uint8_t>& req) { return SearchReply(req, 64, Starts(640LL * n, 64)); },
         64u * TBX_D_VPI_NXTP_SEARCH_PAGE_MAX, TBX_D_VPI_NXTP_SEARCH_PAGE_MAX},
    };
    // In the bounded case each page starts 640 s after the one before, so no repeated page ever
    // ends the search, and it stops at TBX_D_VPI_NXTP_SEARCH_PAGE_MAX requests.
    for (const PagingCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh device and camera for each case, so order counts and results do not carry over.
        FakeDevice d;
        int n = 0;
        d.SetReplier(ORDER_QUERY_RECFILE, [&](const std::vector<uint8_t>& req) {
            // n is the 0-based index of this request.
            std::vector<uint8_t> r = c.page(n++, req);
            if (r.empty()) {
                // An empty page becomes the refusal result 2008, the same refusal the other tests
                // use; the body returned alongside it is only the echoed request.
                d.SetResult(ORDER_QUERY_RECFILE, 2008);
                return req;
            }
            return r;
        });
        CameraPtr cam(MakeCameraOf(d, c.vendor, DirectConnParam(), &clock));
        ASSERT_EQ(cam->TBX_F_MPI_MON_Camera_Connect(6000), 0);
        _TBX_S_TD_DATE_TIME from = At(0);
        _TBX_S_TD_DATE_TIME to = At(86400 * 3);
        void* list = cam->TBX_F_MPI_MON_Camera_SearchRecFileFromDev(&from, &to, 255);
        ASSERT_NE(list, nullptr);
        const std::vector<std::string> names = Names(cam.get(), list);
        EXPECT_EQ(names.size(), c.entries);
        // c.requests counts every order sent, refused ones included.
        EXPECT_EQ(d.Count(ORDER_QUERY_RECFILE), c.requests);
        cam->TBX_F_MPI_MON_Camera_SearchColl_Release(list);
    }
}

TEST_F(NxtpOps, RecordSearchAsksTheNextPageFromTheLastEndAndHandsOutTheEntries) {
    int n = 0;
    dev.SetReplier(ORDER_QUERY_RECFILE, [&](const std::vector<uint8_t>& req) {
        // Page 0: 64 entries from 100, the last ending at 740. Page 1: a single entry at 740.
        return n++ == 0 ? SearchReply(req, 64, Starts(100, 64)) : SearchReply(req, 1, Starts(740, 1));
    });
    CameraPtr cam = Connected(1009);
    _TBX_S_TD_DATE_TIME from = At(0);
    _TBX_S_TD_DATE_TIME to = At(5000);
    // The type mask 6 is passed through unchanged as dwFileTypeMask.
    void* list = cam->TBX_F_MPI_MON_Camera_SearchRecFileFromDev(&from, &to, 6);
    ASSERT_NE(list, nullptr);
    auto orders = dev.Orders(ORDER_QUERY_RECFILE);
    ASSERT_EQ(orders.size(), 2u);
    const uint32_t id = CameraIdOf(dev);
    for (size_t i = 0; i < 2; ++i) {
        std::vector<uint8_t> b = Body(orders[i]);
        // Both requests carry a 36-byte body: the camera id, the window and the mask.
        ASSERT_EQ(b.size(), 36u);
        _TBX_S_PVM_OB_QUERY_RECFILE q{};
        ASSERT_EQ(TBX_F_PVM_OB_Read(b.data(), 36, &q), 1);
        EXPECT_EQ(q.dwCameraConnId, id);
        EXPECT_EQ(q.dwFileTypeMask, 6u);
        EXPECT_EQ(Seconds(q.tEndTime), 5000);
        // The second request starts at the 64th entry's end: 100 + 63 * 10 + 10.
        EXPECT_EQ(Seconds(q.tStartTime), i == 0 ? 0 : 740);
    }
    _TBX_S_MPI_MON_REC_FILE f{};
    ASSERT_EQ(cam->TBX_F_MPI_MON_Camera_SearchColl_MoveFirst(list), 1);
    ASSERT_EQ(cam->TBX_F_MPI_MON_Camera_SearchColl_GetNextRecFile(list, &f), 1);
    EXPECT_STREQ(f.sFileName, "/rec/f100.h264");
    EXPECT_EQ(Seconds(f.tStartTime), 100);
    EXPECT_EQ(Seconds(f.tEndTime), 110);
    EXPECT_EQ(f.dwRecTimeLen, 10u);
    EXPECT_EQ(Names(cam.get(), list).back(), "/rec/f740.h264");
    cam->TBX_F_MPI_MON_Camera_SearchColl_Release(list);
    // One success line for the whole search, although two pages were asked for.
    EXPECT_EQ(log.Count("Query file success!"), 1);
}

TEST_F(NxtpOps, RecordSearchFailsWithoutConnectionAndOnAFirstRefusal) {
    CameraPtr cam(MakeCameraOf(dev, 1009, DirectConnParam(), &clock));
    _TBX_S_TD_DATE_TIME from = At(0);
    _TBX_S_TD_DATE_TIME to = At(100);
    int code = 0;
    // Without a connection the search gives null and sets error code 107.
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_SearchRecFileFromDev(&from, &to, 255), nullptr);
    EXPECT_EQ(LastError(cam.get(), &code), "Query file no connect camera.");
    EXPECT_EQ(code, 107);
    ASSERT_EQ(cam->TBX_F_MPI_MON_Camera_Connect(6000), 0);
    // A device result of 2008 gives null with error code 8.
    dev.SetResult(ORDER_QUERY_RECFILE, 2008);
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_SearchRecFileFromDev(&from, &to, 255), nullptr);
    EXPECT_EQ(LastError(cam.get(), &code), "Query file: query file fail.");
    EXPECT_EQ(code, 8);
}

// ---------------------------------------------------------------------------------------
// File queries

TEST_F(NxtpOps, FileQueriesSendTheCallerDataAndHandOutEntriesAndTheirRange) {
    dev.SetReplier(ORDER_NSP_QUERY_FILE_RANGE, [](const std::vector<uint8_t>& req) {
        // The reply keeps the 68-byte request body and puts the entry count at offset 64.
        std::vector<uint8_t> r(req.begin(), req.begin() + 68);
        Put32(r, 64, 3); // claims three, carries two
        for (int i = 0; i < 2; ++i) {
            // Each entry is 224 bytes: name in the first 128, kind at 140, file type at 144, start
            // at 148 and end at 160 (12 bytes each), then the range word at 172.
            std::vector<uint8_t> e(224, 0);
            snprintf(reinterpret_cast<char*>(e.data()), 128, "clip%d", i);
            Put32(e, 140, 7);     // record kind
            Put32(e, 144, 2 + i); // file type
            const _TBX_S_TD_DATE_TIME from = At(i * 60);
            const _TBX_S_TD_DATE_TIME to = At(i * 60 + 30);
            TBX_F_PVM_OB_WriteDateTime(&from, &e[148], 12);
            TBX_F_PVM_OB_WriteDateTime(&to, &e[160], 12);
            Put32(e, 172, 0xA5A50000u + i); // the word after the range
            Put32(e, 176, 0xDEADBEEFu);     // not part of the range
            r.insert(r.end(), e.begin(), e.end());
        }
        return r;
    });
    CameraPtr cam = Connected();
    const unsigned char data[20] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
    _TBX_S_TD_DATE_TIME from = At(0);
    _TBX_S_TD_DATE_TIME to = At(3600);
    // Four numbers, 20 bytes of caller data and an hour-long window.
    void* list = cam->TBX_F_MPI_MON_Camera_QueryFileTimeRange(1, 2, 3, 4, data, 20, &from, &to);
    ASSERT_NE(list, nullptr);
    auto orders = dev.Orders(ORDER_NSP_QUERY_FILE_RANGE);
    ASSERT_EQ(orders.size(), 1u);
    std::vector<uint8_t> b = Body(orders[0]);
    // 68-byte body: first argument at 4, fourth at 16, caller bytes from 20 and their count at 36.
    ASSERT_EQ(b.size(), 68u);
    EXPECT_EQ(S32(b, 4), 1);
    EXPECT_EQ(S32(b, 16), 4);
    // At most 16 caller bytes go out.
    EXPECT_EQ(0, memcmp(&b[20], data, 16));
    // The count sent is 16 even though 20 bytes were given.
    EXPECT_EQ(S32(b, 36), 16);

    _TBX_S_MON_FILE_RANGE_INFO r{};
    // Only the two entries carried are handed out, although three were claimed; the third read
    // gives 0.
    ASSERT_EQ(cam->TBX_F_MPI_MON_Camera_FileList_MoveFirst(list), 1);
    ASSERT_EQ(cam->TBX_F_MPI_MON_Camera_FileList_GetNextFileRange(list, &r), 1);
    EXPECT_EQ(r.iRecordKind, 7);
    EXPECT_EQ(r.iFileType, 2);
    EXPECT_EQ(Seconds(r.tStartTime), 0);
    EXPECT_EQ(Seconds(r.tEndTime), 30);
    // dwValue is the word at 172; the word at 176 never shows up.
    EXPECT_EQ(r.dwValue, 0xA5A50000u);
    ASSERT_EQ(cam->TBX_F_MPI_MON_Camera_FileList_GetNextFileRange(list, &r), 1);
    EXPECT_EQ(r.iFileType, 3);
    EXPECT_EQ(r.dwValue, 0xA5A50001u);
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_FileList_GetNextFileRange(list, &r), 0);
    _TBX_S_MON_FILE_HEAD_INFO f{};
    // After a rewind the same list also gives file heads; the name is taken from the entry's first
    // 128 bytes.
    ASSERT_EQ(cam->TBX_F_MPI_MON_Camera_FileList_MoveFirst(list), 1);
    ASSERT_EQ(cam->TBX_F_MPI_MON_Camera_FileList_GetNextFile(list, &f), 1);
    EXPECT_STREQ(f.sFileName, "clip0");
    cam->TBX_F_MPI_MON_Camera_FileList_Release(list);
    EXPECT_EQ(log.Count("Query file range success!"), 1);

    dev.SetResult(ORDER_NSP_QUERY_FILE, 2008);
    // A refused QueryFile gives null with the same text as a refused record search.
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_QueryFile(0, 0, 0, 0, nullptr, 0, &from, &to), nullptr);
    EXPECT_EQ(LastError(cam.get()), "Query file: query file fail.");
}

// ---------------------------------------------------------------------------------------
// Pattern operations

TEST_F(NxtpOps, StreamOperationsSendTheirValuesAndNeedAConnectedPlayingCamera) {
    // A null noConn or noPlay marks an operation that has no such check; it then gives 1 when
    // unconnected and 2 when not playing.
    struct Op {
        const char* what;
        int code;
        std::function<int(TBX_C_VPI_NXTP_Camera*)> call;
        std::vector<int32_t> words; // body words after the id (32-bit)
        const char* noConn;
        const char* noPlay;
    };
    // SwitchChannel packs its two arguments into one word, the first in the low half and the
    // second in the high half: (3, 1) gives 0x00010003 and (-1, -1) gives 0xFFFFFFFF.
    const Op ops[] = {
        {"ptz",
         ORDER_PTZ,
         [](auto* c) { return c->TBX_F_MPI_MON_Camera_PtzControl(5, 7, 8, 9); },
         {5, 7, 8, 9},
         "Ptz ctrl no connect camera.",
         "Ptz ctrl fail, no play."},
        {"media stream",
         ORDER_CTRL_MEDIA_STREAM,
         [](auto* c) { return c->TBX_F_MPI_MON_Camera_CtrlMediaStream(1, 2); },
         {1, 2},
         "Control media stream no connect camera.",
         "Control media stream fail, no play."},
        {"only I",
         ORDER_ONLY_I_FRAME,
         [](auto* c) { return c->TBX_F_MPI_MON_Camera_OnlyIFrame(1); },
         {1},
         "Request only I frame fail, cause: no connect camera.",
         "Request only I frame fail, cause: no play."},
        {"switch keeps both",
         ORDER_SWITCH_CHANNEL,
         [](auto* c) { return c->TBX_F_MPI_MON_Camera_SwitchChannel(-1, -1); },
         {static_cast<int32_t>(0xFFFFFFFF)},
         "Switching channel no connect camera.",
         "Switching channel fail, no play."},
        {"switch",
         ORDER_SWITCH_CHANNEL,
         [](auto* c) { return c->TBX_F_MPI_MON_Camera_SwitchChannel(3, 1); },
         {0x00010003},
         "Switching channel no connect camera.",
         "Switching channel fail, no play."},
        {"force I",
         ORDER_FORCE_I_FRAME,
         [](auto* c) { return c->TBX_F_MPI_MON_Camera_RequForceIFrame(); },
         {},
         "Request send I frame no connect camera.",
         "Request send I frame fail, no play."},
        {"quality level",
         ORDER_SET_VIDEO_QUALITY_LEVEL,
         [](auto* c) { return c->TBX_F_MPI_MON_Camera_SetVideoQualityLevel(4); },
         {4},
         nullptr,
         nullptr},
    };
    // Each operation gets a fresh device and a camera that is not yet connected.
    for (const Op& op : ops) {
        SCOPED_TRACE(op.what);
        FakeDevice d;
        CameraPtr cam(MakeCameraOf(d, kVendor, DirectConnParam(), &clock));
        int code = 0;
        const int noConn = op.call(cam.get());
        if (op.noConn != nullptr) {
            // Unconnected, a checking operation gives 107 with its own text.
            EXPECT_EQ(noConn, 107);
            EXPECT_EQ(LastError(cam.get(), &code), op.noConn);
        } else {
            EXPECT_EQ(noConn, 1);
        }
        ASSERT_EQ(cam->TBX_F_MPI_MON_Camera_Connect(6000), 0);
        const int noPlay = op.call(cam.get());
        if (op.noPlay != nullptr) {
            // Connected but not playing, it gives 109.
            EXPECT_EQ(noPlay, 109);
            EXPECT_EQ(LastError(cam.get(), &code), op.noPlay);
        } else {
            EXPECT_EQ(noPlay, 2);
        }
        // Nothing reaches the device before the play has started.
        EXPECT_EQ(d.Count(op.code), 0u);
        ASSERT_EQ(cam->TBX_F_MPI_MON_Camera_Play(0, 0), 0);
        EXPECT_EQ(op.call(cam.get()), 0);
        auto orders = d.Orders(op.code);
        ASSERT_EQ(orders.size(), 1u);
        // 24 header bytes + 4 for the id + 4 per word; the PTZ order is 24 + 4 + 16 = 44 bytes.
        ASSERT_EQ(orders[0].size(), 24 + 4 + 4 * op.words.size());
        EXPECT_EQ(U32(orders[0], 24), CameraIdOf(d));
        for (size_t i = 0; i < op.words.size(); ++i) {
            EXPECT_EQ(S32(orders[0], 28 + 4 * i), op.words[i]);
        }
    }
}

TEST_F(NxtpOps, BadStreamArgumentsAreRefusedBeforeAnythingIsSent) {
    CameraPtr cam = Playing();
    int code = 0;
    // -2 is refused with 12, while -1 is accepted as "keep" in the table above.
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_SwitchChannel(-2, 0), 12);
    EXPECT_EQ(LastError(cam.get(), &code), "Switching channel param error.");
    // Out-of-range values give 107 here, with the param-error text.
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_CtrlMediaStream(1, 3), 107);
    EXPECT_EQ(LastError(cam.get(), &code), "Control media stream param error.");
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_OnlyIFrame(2), 107);
    EXPECT_EQ(LastError(cam.get(), &code), "Request only I frame fail, cause: param error.");
    // None of the refused calls sent an order.
    EXPECT_EQ(dev.Count(ORDER_SWITCH_CHANNEL) + dev.Count(ORDER_CTRL_MEDIA_STREAM) +
                  dev.Count(ORDER_ONLY_I_FRAME),
              0u);
    dev.SetResult(ORDER_PTZ, 2020);
    // Device result 2020 becomes 145 with the not-supported text.
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_PtzControl(1, 0, 0, 0), 145);
    EXPECT_EQ(LastError(cam.get(), &code), "Ptz ctrl: Not support ptz.");
}

TEST_F(NxtpOps, AlarmSubscriptionFlagFollowsStartAndStop) {
    CameraPtr cam = Playing();
    // Start gives 1 on success and sets the flag.
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_StartGetAlarmInfo(), 1);
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_CheckAlarmState(), 1);
    dev.SetResult(ORDER_STOP_GET_ALARM, 1001);
    // The flag drops even when the device refuses the stop.
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_StopGetAlarmInfo(), 0);
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_CheckAlarmState(), 0);
    dev.SetResult(ORDER_START_GET_ALARM, 1001);
    // A refused start gives 0 and leaves the flag down.
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_StartGetAlarmInfo(), 0);
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_CheckAlarmState(), 0);
}

TEST_F(NxtpOps, ChannelQueryAndQualityRepliesMustHaveTheirExactSize) {
    CameraPtr cam = Playing();
    // An 8-byte reply: channel as 16 bits at 4, stream as 16 bits at 6.
    std::vector<uint8_t> chReply = {0, 0, 0, 0, 3, 0, 1, 0};
    dev.SetReplier(ORDER_QUERY_CUR_CHSTREAMNO, [&](const std::vector<uint8_t>&) { return chReply; });
    int ch = -1;
    int st = -1;
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_QueryChannelStreamNo(&ch, &st), 0);
    EXPECT_EQ(ch, 3);
    EXPECT_EQ(st, 1);
    // A 12-byte reply gives 6 and the reply-error text, so a longer reply is refused too.
    chReply.resize(12);
    int code = 0;
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_QueryChannelStreamNo(&ch, &st), 6);
    EXPECT_EQ(LastError(cam.get(), &code), "应答消息错误.");
    EXPECT_EQ(code, 6);

    // 232 = 8 + 8 × 28: the count at 4, then eight 28-byte levels, each with its name first and
    // its parameter at +16.
    std::vector<uint8_t> cap(232, 0);
    Put32(cap, 4, 9); // more than eight levels claimed
    for (int i = 0; i < 8; ++i) {
        cap[8 + 28 * i] = static_cast<uint8_t>('A' + i);
        Put32(cap, 8 + 28 * i + 16, 100 + i);
    }
    dev.SetReplier(ORDER_GET_VIDEO_QUALITY_CAP, [&](const std::vector<uint8_t>&) { return cap; });
    _TBX_S_MPI_MON_VIDEO_CODEC_LEVEL_LIST list{};
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetVideoQualityCapList(&list), 0);
    // Nine levels are claimed but eight are taken, the most the reply can hold.
    EXPECT_EQ(list.iLevelNum, 8);
    EXPECT_STREQ(list.tLevel[7].sLevelName, "H");
    EXPECT_EQ(list.tLevel[7].iParam1, 107);
    // Four bytes short gives 5.
    cap.resize(228);
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetVideoQualityCapList(&list), 5);
    EXPECT_EQ(LastError(cam.get(), &code), "应答消息错误.");

    // Reply of 8 bytes with the level at offset 4.
    std::vector<uint8_t> lv = {0, 0, 0, 0, 2, 0, 0, 0};
    dev.SetReplier(ORDER_GET_VIDEO_QUALITY_LEVEL, [&](const std::vector<uint8_t>&) { return lv; });
    int level = -1;
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetCurVideoQualityLevel(&level), 0);
    EXPECT_EQ(level, 2);
    // A 4-byte reply gives 5.
    lv.resize(4);
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetCurVideoQualityLevel(&level), 5);
    // A refused send gives 3 and leaves level at the 2 read before.
    dev.RefuseSend(ORDER_GET_VIDEO_QUALITY_LEVEL);
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetCurVideoQualityLevel(&level), 3);
    EXPECT_EQ(level, 2);
}

TEST_F(NxtpOps, ChineseCamerasGiveTheChineseTexts) {
    // Camera made with the extra arguments "" and 0; its failure texts below come out in Chinese.
    CameraPtr cam(MakeCamera(dev, DirectConnParam(), &clock, "", 0));
    auto* c = cam.get();
    _TBX_S_TD_DATE_TIME t = At(0);
    const struct {
        std::function<void()> call;
        const char* text;
    } cases[] = {
        {[c] { c->TBX_F_MPI_MON_Camera_PtzControl(1, 0, 0, 0); }, "PTZ控制失败，原因：未连接设备."},
        {[c] { c->TBX_F_MPI_MON_Camera_AddUser("bob", "pw", 0, 0, nullptr); }, "增加用户：未连接设备."},
        {[c] { c->TBX_F_MPI_MON_Camera_StartTalk(1, 16, 8000); }, "开始语音对讲失败，原因：未连接设备."},
        {[c, &t] { c->TBX_F_MPI_MON_Camera_StartPlaybackByTimeSect(&t, &t, 0); },
         "开始按时间段回放录像失败，原因：未连接设备."},
        {[c] { c->TBX_F_MPI_MON_Camera_SwitchChannel(-3, 0); }, "切换通道失败，原因：参数错误."},
    };
    // Every call fails for lack of a connection, except switch(-3, 0), which is refused for its
    // argument first although unconnected.
    for (const auto& k : cases) {
        k.call();
        EXPECT_EQ(LastError(c), k.text);
    }
    ASSERT_EQ(cam->TBX_F_MPI_MON_Camera_Connect(6000), 0);
    // Device result 2004 gives 102 with the password text.
    dev.SetResult(ORDER_RMY_REBOOT, 2004);
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_DevReboot(), 102);
    EXPECT_EQ(LastError(c), "重启设备: 密码错误.");
    // Success lines are written in the GBK code page like every log line: 关闭设备成功!
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_DevClose(), 0);
    EXPECT_EQ(log.Count("\xB9\xD8\xB1\xD5\xC9\xE8\xB1\xB8\xB3\xC9\xB9\xA6!"), 1);
}

// ---------------------------------------------------------------------------------------
// Configuration and data out

TEST_F(NxtpOps, DataOutOperationsHandOutWhatFollowsTheirPrefix) {
    CameraPtr cam = Connected();
    // prefix is the number of reply bytes in front of the data handed out; shortText is the error
    // when the reply is only that prefix.
    struct Case {
        const char* what;
        int code;
        size_t prefix;
        std::function<int(unsigned char**, int*)> call;
        const char* shortText;
    };
    auto* c = cam.get();
    // Prefixes differ per operation; the snapshot has none, so its empty reply is the too-short
    // case.
    const Case cases[] = {
        {"config", ORDER_GET_CONFIG, 12,
         [c](unsigned char** p, int* n) { return c->TBX_F_MPI_MON_Camera_GetConfig(3, p, n); },
         "Config data len error."},
        {"default config", ORDER_GET_DEF_CONFIG, 16,
         [c](unsigned char** p, int* n) { return c->TBX_F_MPI_MON_Camera_GetDefConfig(3, 1, p, n); },
         "Config data len error."},
        {"export", ORDER_IEC_EXP_CONFIG, 8,
         [c](unsigned char** p, int* n) { return c->TBX_F_MPI_MON_Camera_ExportConfig(p, n); },
         "Config data len error."},
        {"ability", ORDER_RMY_QUERY_ABILITY, 12,
         [c](unsigned char** p, int* n) { return c->TBX_F_MPI_MON_Camera_QueryAbility(2, p, n); },
         "Query ability len error."},
        {"snapshot", ORDER_TIMER_SNAPSHOT, 0,
         [c](unsigned char** p, int* n) { return c->TBX_F_MPI_MON_Camera_TimerSnapshot(1, p, n); },
         "timer snapshot len error."},
        {"custom", ORDER_CUSTOM, 12,
         [c](unsigned char** p, int* n) {
             return c->TBX_F_MPI_MON_Camera_CallCustomFunc(9, nullptr, 0, p, n);
         },
         "Call custom func len error."},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // The reply is k.prefix bytes of 0xEE followed by "cfg-data". Only the payload reaches
        // out; for the config case the first 12 bytes are stripped.
        std::vector<uint8_t> reply(k.prefix, 0xEE);
        const std::string payload = "cfg-data";
        reply.insert(reply.end(), payload.begin(), payload.end());
        // The replier holds reply by reference, so resizing reply below changes the next answer.
        dev.SetReplier(k.code, [&](const std::vector<uint8_t>&) { return reply; });
        unsigned char* out = nullptr;
        int len = 0;
        ASSERT_EQ(k.call(&out, &len), 0);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), static_cast<size_t>(len)), payload);
        cam->TBX_F_MPI_MON_Camera_ReleaseBuf(out);
        // The prefix alone: no data.
        reply.resize(k.prefix);
        out = nullptr;
        len = 0;
        int code = 0;
        // For the custom call a prefix-only reply succeeds with nothing. Cutting the reply to 11
        // bytes, one short of the prefix, then gives the length error.
        if (k.code == ORDER_CUSTOM) {
            // A custom function without output succeeds with nothing.
            EXPECT_EQ(k.call(&out, &len), 0);
            EXPECT_EQ(out, nullptr);
            EXPECT_EQ(len, 0);
            reply.resize(11);
        }
        // Too short gives 9, and out stays null.
        EXPECT_EQ(k.call(&out, &len), 9);
        EXPECT_EQ(LastError(cam.get(), &code), k.shortText);
        EXPECT_EQ(out, nullptr);
    }
    unsigned char* out = nullptr;
    int len = 0;
    // Orders are counted before the bad inputs, to show those inputs send nothing.
    const size_t sent = dev.Count(ORDER_GET_CONFIG);
    // Null input with length 4 and a negative length are both refused with 12.
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetConfig(1, nullptr, 4, &out, &len), 12);
    EXPECT_EQ(
        cam->TBX_F_MPI_MON_Camera_GetConfig(1, reinterpret_cast<const unsigned char*>("x"), -1, &out, &len),
        12);
    EXPECT_EQ(dev.Count(ORDER_GET_CONFIG), sent);
    // The input goes after the 12-byte prefix.
    dev.SetReplier(ORDER_GET_CONFIG, nullptr);
    // The fake's default replier answers here, so only the request body is examined.
    EXPECT_EQ(
        cam->TBX_F_MPI_MON_Camera_GetConfig(6, reinterpret_cast<const unsigned char*>("abc"), 3, &out, &len),
        0);
    cam->TBX_F_MPI_MON_Camera_ReleaseBuf(out);
    std::vector<uint8_t> b = Body(dev.Orders(ORDER_GET_CONFIG).back());
    // 15 = the 12-byte prefix + 3 input bytes, with the code at 4.
    ASSERT_EQ(b.size(), 15u);
    EXPECT_EQ(S32(b, 4), 6);
    EXPECT_EQ(std::string(b.begin() + 12, b.end()), "abc");
}

TEST_F(NxtpOps, PublicAddressWithoutDataIsAFailure) {
    CameraPtr cam = Connected();
    // The reply is bare text with no prefix and is handed out whole.
    std::vector<uint8_t> reply = {'1', '9', '8', '.', '5', '1', '.', '1', '0', '0', '.', '7'};
    dev.SetReplier(ORDER_Dev_PublicIpAddr, [&](const std::vector<uint8_t>&) { return reply; });
    unsigned char* out = nullptr;
    int len = 0;
    ASSERT_EQ(cam->TBX_F_MPI_MON_Camera_Dev_PublicIpAddr(&out, &len), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), static_cast<size_t>(len)), "198.51.100.7");
    cam->TBX_F_MPI_MON_Camera_ReleaseBuf(out);
    // The request body is 136 bytes.
    EXPECT_EQ(Body(dev.Orders(ORDER_Dev_PublicIpAddr)[0]).size(), 136u);
    reply.clear();
    out = nullptr;
    // An empty reply gives 9 with out null, and the success line is logged only once.
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_Dev_PublicIpAddr(&out, &len), 9);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(log.Count("q dev ip info success!"), 1);
}

TEST_F(NxtpOps, SetConfigAndPasswordBodiesCarryTheirDataAndLongTextsAreRefused) {
    CameraPtr cam = Connected();
    const unsigned char cfg[5] = {9, 8, 7, 6, 5};
    // Body of 17 bytes: id, code at 4, length at 8, data from 12.
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_SetConfig(4, cfg, 5), 0);
    std::vector<uint8_t> b = Body(dev.Orders(ORDER_SET_CONFIG)[0]);
    ASSERT_EQ(b.size(), 17u);
    EXPECT_EQ(S32(b, 4), 4);
    EXPECT_EQ(S32(b, 8), 5);
    EXPECT_EQ(0, memcmp(&b[12], cfg, 5));

    const std::string name31(31, 'u');
    const std::string pw31(31, 'p');
    const std::string pw32(32, 'p');
    // The body is 100 bytes: after the id come three 32-byte fields at 4, 36 and 68, so a
    // 31-character text fits with its terminator.
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_ModifyDevPwd(name31.c_str(), pw31.c_str(), "new-pw"), 0);
    b = Body(dev.Orders(ORDER_MODIFY_DEV_PWD)[0]);
    ASSERT_EQ(b.size(), 100u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&b[4])), name31);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&b[36])), pw31);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&b[68])), "new-pw");
    int code = 0;
    // 32 characters leave no room for the terminator: result 12 and nothing sent.
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_ModifyDevPwd("admin", "old", pw32.c_str()), 12);
    EXPECT_EQ(LastError(cam.get(), &code), "Modify device password fail, cause: param error.");
    EXPECT_EQ(dev.Count(ORDER_MODIFY_DEV_PWD), 1u);
    // Neither password appears in the log.
    EXPECT_EQ(log.Count("new-pw"), 0);
    EXPECT_EQ(log.Count(pw31), 0);
}

// ---------------------------------------------------------------------------------------
// Generic forms

TEST_F(NxtpOps, UserOperationsCheckArgumentsAndBoundTheRightsTheyCopy) {
    CameraPtr cam = Connected();
    // 64 slots, with only the first three set.
    const uint32_t rights[64] = {11, 12, 13};
    const std::string long32(32, 'x');
    struct Bad {
        const char* what;
        std::function<int()> call;
    };
    auto* c = cam.get();
    // Each entry must give 12 without sending anything: a rights count outside 0..64, an empty,
    // null or 32-character text, null data with a length, or a length of 0.
    const Bad bad[] = {
        {"65 rights", [&] { return c->TBX_F_MPI_MON_Camera_AddUser("bob", "pw", 1, 65, rights); }},
        {"negative rights", [&] { return c->TBX_F_MPI_MON_Camera_AddUser("bob", "pw", 1, -1, rights); }},
        {"empty user", [&] { return c->TBX_F_MPI_MON_Camera_AddUser("", "pw", 1, 0, rights); }},
        {"null password", [&] { return c->TBX_F_MPI_MON_Camera_AddUser("bob", nullptr, 1, 0, rights); }},
        {"long password",
         [&] { return c->TBX_F_MPI_MON_Camera_AddUser("bob", long32.c_str(), 1, 0, rights); }},
        {"long user", [&] { return c->TBX_F_MPI_MON_Camera_AddUser(long32.c_str(), "pw", 1, 0, rights); }},
        {"delete empty", [&] { return c->TBX_F_MPI_MON_Camera_DeleteUser(""); }},
        {"set 65", [&] { return c->TBX_F_MPI_MON_Camera_SetUserPop("bob", 1, 65, rights); }},
        {"com no data", [&] { return c->TBX_F_MPI_MON_Camera_ComSendData(1, 2, nullptr, 4); }},
        {"import no data",
         [&] {
             return c->TBX_F_MPI_MON_Camera_ImportConfig(reinterpret_cast<const unsigned char*>(rights), 0);
         }},
        {"upgrade no data", [&] { return c->TBX_F_MPI_MON_Camera_SendUpgradeFileData(1, nullptr, 3); }},
    };
    // Orders of every kind are counted before and after the bad calls.
    const size_t before = dev.Orders().size();
    for (const Bad& k : bad) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(k.call(), 12);
    }
    EXPECT_EQ(dev.Orders().size(), before);

    ASSERT_EQ(cam->TBX_F_MPI_MON_Camera_AddUser("bob", "s3cret-pw", 0x55, 3, rights), 0);
    std::vector<uint8_t> b = Body(dev.Orders(ORDER_UNS_ADD_USER)[0]);
    // 332 = 76 + 64 × 4: name at 4, password at 36, word at 68, count at 72 and rights from 76, so
    // rights[2] = 13 sits at 84.
    ASSERT_EQ(b.size(), 332u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&b[4])), "bob");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&b[36])), "s3cret-pw");
    EXPECT_EQ(U32(b, 68), 0x55u);
    EXPECT_EQ(S32(b, 72), 3);
    EXPECT_EQ(U32(b, 84), 13u);
    EXPECT_EQ(log.Count("Add user success!"), 1);
    // The password is never logged.
    EXPECT_EQ(log.Count("s3cret-pw"), 0);

    int32_t claimed = 80;
    // The request is echoed back with the word at 36, the count at 40 and the rights from 44.
    dev.SetReplier(ORDER_UNS_GET_USER_POP, [&](const std::vector<uint8_t>& req) {
        std::vector<uint8_t> r = req;
        Put32(r, 36, 0x77);
        Put32(r, 40, static_cast<uint32_t>(claimed));
        for (int i = 0; i < 64; ++i) {
            Put32(r, 44 + 4 * i, 1000 + i);
        }
        return r;
    });
    uint32_t word = 0;
    int num = -1;
    uint32_t got[64] = {};
    ASSERT_EQ(cam->TBX_F_MPI_MON_Camera_GetUserPop("bob", &word, &num, got), 0);
    EXPECT_EQ(word, 0x77u);
    // A claim of 80 is cut to the 64 slots.
    EXPECT_EQ(num, 64);
    EXPECT_EQ(got[63], 1063u);
    claimed = -3;
    ASSERT_EQ(cam->TBX_F_MPI_MON_Camera_GetUserPop("bob", &word, &num, got), 0);
    // A negative claim gives 0 rights.
    EXPECT_EQ(num, 0);
    // A null count pointer is refused with 12.
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetUserPop("bob", &word, nullptr, got), 12);
}

TEST_F(NxtpOps, ReplyCopyFormsNeedAReplyAsLongAsTheRequest) {
    CameraPtr cam = Connected();
    // 16-bit fields from 4: r[4], r[6] and r[10] become ver[0], ver[1] and ver[3]. Words from 12:
    // offset 12 is info[0] and offset 24 is info[3].
    dev.SetReplier(ORDER_DUP_QUERY_DEV_VER_INFO, [](const std::vector<uint8_t>& req) {
        std::vector<uint8_t> r = req;
        r[4] = 2;
        r[6] = 5;
        r[10] = 9;
        Put32(r, 12, 0x01020304);
        Put32(r, 24, 44);
        return r;
    });
    uint16_t ver[4] = {};
    uint32_t info[4] = {};
    ASSERT_EQ(cam->TBX_F_MPI_MON_Camera_QueryDevVerInfo(ver, info), 0);
    EXPECT_EQ(ver[0], 2);
    EXPECT_EQ(ver[1], 5);
    EXPECT_EQ(ver[3], 9);
    EXPECT_EQ(info[0], 0x01020304u);
    EXPECT_EQ(info[3], 44u);

    size_t replyLen = 16;
    // The id is written at 12, and the reply length can be changed per call.
    dev.SetReplier(ORDER_DUP_REQU_UPGRADE, [&](const std::vector<uint8_t>& req) {
        std::vector<uint8_t> r = req;
        Put32(r, 12, 0xABCD);
        r.resize(replyLen);
        return r;
    });
    uint32_t upId = 0;
    ASSERT_EQ(cam->TBX_F_MPI_MON_Camera_RequestUpgrade(1, 2, 3, &upId), 0);
    EXPECT_EQ(upId, 0xABCDu);
    std::vector<uint8_t> b = Body(dev.Orders(ORDER_DUP_REQU_UPGRADE)[0]);
    // The first two arguments go out as 16-bit values at 4 and 6, the third as a word at 8.
    EXPECT_EQ(b[4], 1);
    EXPECT_EQ(b[6], 2);
    EXPECT_EQ(S32(b, 8), 3);
    // Only a reply as long as the 16-byte request is accepted. 12 or 20 bytes give 19 and leave
    // upId at 7.
    for (size_t len : {12u, 20u}) {
        replyLen = len;
        upId = 7;
        int code = 0;
        EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_RequestUpgrade(1, 2, 3, &upId), 19);
        EXPECT_EQ(LastError(cam.get(), &code), "Request upgrade: resp msg format error.");
        EXPECT_EQ(upId, 7u);
    }

    // The extended forms put the data after their prefix; failures have the form's texts.
    const unsigned char data[3] = {0xA, 0xB, 0xC};
    ASSERT_EQ(cam->TBX_F_MPI_MON_Camera_ComSendData(4, 5, data, 3), 0);
    b = Body(dev.Orders(ORDER_COM_SEND_DATA)[0]);
    // 19 bytes: id, then 4, 5 and the length 3 at 4, 8 and 12, then the data from 16, so its last
    // byte is at 18.
    ASSERT_EQ(b.size(), 19u);
    EXPECT_EQ(S32(b, 4), 4);
    EXPECT_EQ(S32(b, 8), 5);
    EXPECT_EQ(S32(b, 12), 3);
    EXPECT_EQ(b[18], 0xC);
    // A refused send gives 6; only the start of the text is fixed.
    dev.RefuseSend(ORDER_RMY_REBOOT);
    int code = 0;
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_DevReboot(), 6);
    EXPECT_EQ(LastError(cam.get(), &code).rfind("Reboot: fail, ret: ", 0), 0u);
    // Device result 2005 gives 111 with the permission text.
    dev.SetResult(ORDER_RMY_STOP, 2005);
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_DevClose(), 111);
    EXPECT_EQ(LastError(cam.get(), &code), "CloseDev: without permission.");
    cam->TBX_F_MPI_MON_Camera_Disconnect();
    // After a disconnect the form gives 107 with its connection text.
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_ComClose(1, 2), 107);
    EXPECT_EQ(LastError(cam.get(), &code), "Close com: no connect camera.");
}

// ---------------------------------------------------------------------------------------
// Playback

TEST_F(NxtpOps, PlaybackChecksItsArgumentsThenStartsARecordPlay) {
    CameraPtr cam = Connected();
    // A second camera on the same fake device that is never connected.
    CameraPtr idle(MakeCameraOf(dev, kVendor, DirectConnParam(), &clock)); // never connected
    _TBX_S_MPI_MON_REC_FILE file{};
    strcpy(file.sFileName, "/rec/ch1/file2.h264");
    _TBX_S_MPI_MON_REC_FILE longName{};
    // No terminator anywhere in the name, so it is too long.
    memset(longName.sFileName, 'n', sizeof longName.sFileName);
    _TBX_S_TD_DATE_TIME from = At(200);
    _TBX_S_TD_DATE_TIME to = At(260);
    using Start = std::function<int(TBX_C_VPI_NXTP_Camera*)>;
    const Start kindThree = [&](TBX_C_VPI_NXTP_Camera* c) {
        return c->TBX_F_MPI_MON_Camera_StartPlayFile(&file, 3);
    };
    const Start noEnd = [&](TBX_C_VPI_NXTP_Camera* c) {
        return c->TBX_F_MPI_MON_Camera_StartPlayFile(&file, 1, &from, nullptr, 0);
    };
    const Start sectKindFive = [&](TBX_C_VPI_NXTP_Camera* c) {
        return c->TBX_F_MPI_MON_Camera_StartPlaybackByTimeSect(&from, &to, 5);
    };
    const Start sectNoEnd = [&](TBX_C_VPI_NXTP_Camera* c) {
        return c->TBX_F_MPI_MON_Camera_StartPlaybackByTimeSect(&from, nullptr, 0);
    };
    // The media kind is checked first (result 12, last error 107); a missing time after the
    // connection and play checks (result 108, last error 12).
    struct Case {
        const char* name;
        TBX_C_VPI_NXTP_Camera* cam;
        Start start;
        int ret;
        int code;
        const char* text;
    } cases[] = {
        {"file, kind 3", cam.get(), kindThree, 12, 107,
         "Start Video file playback failed, reason: incoming parameters error."},
        {"file, flag 1 without end", cam.get(), noEnd, 108, 12, "Video file playback fail, param error."},
        {"file, flag 1 without start", cam.get(),
         [&](TBX_C_VPI_NXTP_Camera* c) {
             return c->TBX_F_MPI_MON_Camera_StartPlayFile(&file, 1, nullptr, &to, 0);
         },
         108, 12, "Video file playback fail, param error."},
        {"file, name too long", cam.get(),
         [&](TBX_C_VPI_NXTP_Camera* c) { return c->TBX_F_MPI_MON_Camera_StartPlayFile(&longName, 0); }, 12,
         12, "Video file playback fail, param error."},
        {"time sect, kind 5", cam.get(), sectKindFive, 12, 107,
         "Start time sect playback failed, reason: incoming parameters error."},
        {"time sect without end", cam.get(), sectNoEnd, 108, 12,
         "Start time sect playback fail, param error."},
        {"not connected, file kind 3", idle.get(), kindThree, 12, 107,
         "Start Video file playback failed, reason: incoming parameters error."},
        {"not connected, file without end", idle.get(), noEnd, 107, 107,
         "Video file playback no connect camera."},
        {"not connected, time sect kind 5", idle.get(), sectKindFive, 12, 107,
         "Start time sect playback failed, reason: incoming parameters error."},
        {"not connected, time sect without end", idle.get(), sectNoEnd, 107, 107,
         "Start time sect playback no connect camera."},
    };
    int code = 0;
    // Unconnected, a bad kind still gives 12/107, while a missing time gives 107. So the kind is
    // checked before the connection, and the times after it.
    for (const Case& k : cases) {
        EXPECT_EQ(k.start(k.cam), k.ret) << k.name;
        EXPECT_EQ(LastError(k.cam, &code), k.text) << k.name;
        EXPECT_EQ(code, k.code) << k.name;
    }
    // None of the refused starts sent an order.
    EXPECT_EQ(dev.Count(ORDER_START_PLAY_RECFILE) + dev.Count(ORDER_PLAYBACK_BY_TIMESECT), 0u);

    // Flag 1 with both times set starts a record play.
    ASSERT_EQ(cam->TBX_F_MPI_MON_Camera_StartPlayFile(&file, 1, &from, &to, 0), 0);
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetPlayType(), TBX_D_CAMERA_PLAY_TYPE_RECORD);
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetPlayState(), TBX_D_CAMERA_PLAY_STATE_PLAYING);
    std::vector<uint8_t> b = Body(dev.Orders(ORDER_START_PLAY_RECFILE)[0]);
    // The 160-byte body is read back to check the id, name, flag and both times.
    ASSERT_EQ(b.size(), 160u);
    _TBX_S_PVM_OB_START_PLAY_RECFILE p{};
    ASSERT_EQ(TBX_F_PVM_OB_Read(b.data(), 160, &p), 1);
    EXPECT_EQ(p.dwCameraConnId, CameraIdOf(dev));
    EXPECT_STREQ(p.sFileName, "/rec/ch1/file2.h264");
    EXPECT_EQ(p.dwTimeSectFlag, 1u);
    EXPECT_EQ(Seconds(p.tStartTime), 200);
    EXPECT_EQ(Seconds(p.tEndTime), 260);
    // While a play runs, a time-section play is refused with 108.
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_StartPlaybackByTimeSect(&from, &to, 0), 108);
    EXPECT_EQ(LastError(cam.get(), &code), "Start time sect playback fail, playing.");
    EXPECT_EQ(code, 108);
    // While a play runs, the play check comes before the missing time.
    EXPECT_EQ(sectNoEnd(cam.get()), 108);
    EXPECT_EQ(LastError(cam.get(), &code), "Start time sect playback fail, playing.");
    EXPECT_EQ(code, 108);
    // The stop of a record play is the record stop order.
    ASSERT_EQ(cam->TBX_F_MPI_MON_Camera_Stop(), 0);
    // The record play ends with exactly one record stop order.
    EXPECT_EQ(dev.Count(ORDER_STOP_PLAY_RECFILE), 1u);
    ASSERT_EQ(cam->TBX_F_MPI_MON_Camera_StartPlaybackByTimeSect(&from, &to, 0), 0);
    b = Body(dev.Orders(ORDER_PLAYBACK_BY_TIMESECT)[0]);
    ASSERT_EQ(b.size(), 28u);
    EXPECT_EQ(log.Count("According to the time of the replay successful start!"), 1);
    // The media watchdog runs for a playback as for live view.
    clock.Advance(31000);
    // 31 s on the manual clock plus one timer tick are enough for the watchdog to mark the camera
    // disconnected.
    dev.Timer();
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetState(), TBX_D_CAMERA_STATE_DISCONNECTED);
}

// ---------------------------------------------------------------------------------------
// Talk and port data

TEST_F(NxtpOps, TalkNeedsARunningPlayAndVoiceGoesOutWithTheTalkFormat) {
    CameraPtr cam = Playing();
    // Pausing leaves a play that is not running.
    ASSERT_EQ(cam->TBX_F_MPI_MON_Camera_PlayControl(TBX_D_PLAY_CTRL_PAUSE, 0), 0);
    int code = 0;
    // Talk is refused while paused with 107, and nothing is sent.
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_StartTalk(TBX_D_MON_CODEC_ID_PCM16, 16, 8000), 107);
    EXPECT_EQ(LastError(cam.get(), &code), "Start talk failure, reason: No open Preview.");
    EXPECT_EQ(dev.Count(ORDER_START_TALK), 0u);
    ASSERT_EQ(cam->TBX_F_MPI_MON_Camera_PlayControl(TBX_D_PLAY_CTRL_RESUME, 0), 0);
    ASSERT_EQ(cam->TBX_F_MPI_MON_Camera_StartTalk(TBX_D_MON_CODEC_ID_PCM16, 16, 8000), 0);
    std::vector<uint8_t> b = Body(dev.Orders(ORDER_START_TALK)[0]);
    // Codec at 4, rate at 8 and bits at 12: rate and bits swap places against the argument order
    // (codec, bits, rate). Then come 0 and 1.
    ASSERT_EQ(b.size(), 24u);
    EXPECT_EQ(S32(b, 4), TBX_D_MON_CODEC_ID_PCM16);
    EXPECT_EQ(S32(b, 8), 8000);
    EXPECT_EQ(S32(b, 12), 16);
    EXPECT_EQ(S32(b, 16), 0);
    EXPECT_EQ(S32(b, 20), 1);

    const std::vector<uint8_t> pcm = {1, 2, 3, 4, 5, 6};
    std::vector<uint8_t> copy = pcm;
    // The first argument becomes the frame's timestamp.
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_SendVocData(4242, copy.data(), 6, 0), 0);
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_SendVocData(4243, nullptr, 6, 0), 0);
    auto media = dev.Orders(ORDER_MEDIA_DATA);
    ASSERT_EQ(media.size(), 2u);
    b = Body(media[0]);
    _TBX_S_PVM_OB_MEDIA_DATA m{};
    ASSERT_EQ(TBX_F_PVM_OB_Read(b.data(), static_cast<int>(b.size()), &m), 1);
    EXPECT_EQ(m.dwCameraConnId, CameraIdOf(dev));
    EXPECT_EQ(m.tFrameHead.iMediaType, TBX_D_MON_MEDIA_TYPE_AUDIO);
    EXPECT_EQ(m.tFrameHead.dwTimestamp, 4242u);
    EXPECT_EQ(m.tFrameHead.iAudioCodecId, TBX_D_MON_CODEC_ID_PCM16);
    EXPECT_EQ(m.tFrameHead.iAudioBitsPerSample, 16);
    EXPECT_EQ(m.tFrameHead.iAudioSampleRate, 8000);
    EXPECT_EQ(m.tFrameHead.iAudioChannels, 1);
    ASSERT_EQ(m.iDataLen, 6);
    EXPECT_EQ(std::vector<uint8_t>(m.pData, m.pData + 6), pcm);
    // A null pointer sends an empty frame.
    EXPECT_EQ(Body(media[1]).size(), 68u);
    // A refused send gives 1 with the sync-layer text.
    dev.RefuseSend(ORDER_MEDIA_DATA);
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_SendVocData(1, copy.data(), 6, 0), 1);
    EXPECT_EQ(LastError(cam.get(), &code),
              "TBX_F_MPI_MON_Camera_SendVocData TBX_F_NXTP_SYN_SendRequData fail.");

    cam->TBX_F_MPI_MON_Camera_StopTalk();
    // StopTalk sends one stop order.
    EXPECT_EQ(dev.Count(ORDER_STOP_TALK), 1u);
    EXPECT_EQ(log.Count("Stop talk success!"), 1);

    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_SendP2PPortData(copy.data(), 6, 500), 0);
    b = Body(dev.Orders(ORDER_RAW_DATA)[0]);
    // 14 = id + the length 6 at 4 + the 6 data bytes; the 500 adds nothing to the size.
    ASSERT_EQ(b.size(), 14u);
    EXPECT_EQ(U32(b, 4), 6u);
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_RequForceIFrame(), 0);
    EXPECT_EQ(dev.Count(ORDER_FORCE_I_FRAME), 1u);
}

// ---------------------------------------------------------------------------------------
// Download

std::vector<uint8_t> DownloadData(uint32_t camId, uint32_t downId, const std::vector<uint8_t>& data) {
    // A video frame of download downId carrying data; its body goes on after the first word, as
    // EventMsg puts the camera id itself.
    _TBX_S_PVM_OB_REC_DOWNLOAD_DATA d{};
    d.dwCameraConnId = camId;
    d.dwDownloadId = downId;
    d.tFrameHead.iMediaType = TBX_D_MON_MEDIA_TYPE_VIDEO;
    d.pData = data.data();
    d.iDataLen = static_cast<int32_t>(data.size());
    std::vector<uint8_t> body(static_cast<size_t>(TBX_F_PVM_OB_GetSize(&d)));
    TBX_F_PVM_OB_Write(&d, body.data(), static_cast<int>(body.size()));
    return syntest::EventMsg(EVENT_REC_DOWNLOAD_DATA, camId,
                             std::vector<uint8_t>(body.begin() + 4, body.end()));
}

// Event body of 12 bytes: download id, state, percent.
std::vector<uint8_t> DownloadState(uint32_t camId, uint32_t downId, int32_t state, int32_t percent) {
    std::vector<uint8_t> rest(12);
    Put32(rest, 0, downId);
    Put32(rest, 4, static_cast<uint32_t>(state));
    Put32(rest, 8, static_cast<uint32_t>(percent));
    return syntest::EventMsg(EVENT_REC_DOWNLOAD_STATE, camId, rest);
}

// A module may send a download's first frames and its end before the start's answer has
// reached the caller: they belong to the download all the same.
TEST_F(NxtpOps, FramesAndStatesBeforeTheStartAnswerReachTheDownload) {
    CameraPtr cam = Connected();
    const uint32_t camId = CameraIdOf(dev);
    // The replier pushes the events for 700 before returning the answer that names 700; a frame of
    // 701 comes in between.
    dev.SetReplier(ORDER_REC_DOWNLOAD_START, [&](const std::vector<uint8_t>& req) {
        dev.Up(DownloadData(camId, 700, {1, 2}));
        dev.Up(DownloadData(camId, 701, {9})); // another download's: never this one's
        dev.Up(DownloadData(camId, 700, {3}));
        dev.Up(DownloadState(camId, 700, 3, 100));
        std::vector<uint8_t> r = req;
        Put32(r, 160, 700);
        return r;
    });
    uint32_t id = 0;
    ASSERT_EQ(cam->TBX_F_MPI_MON_Camera_RecFile_StartDown("/rec/ch1/file0.h264", 0, nullptr, nullptr, &id),
              1);
    ASSERT_EQ(id, 700u);
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_RecFile_QueryDownState(700), 3);
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_RecFile_GetDownPercent(700), 100);
    std::vector<int> lengths;
    // Frames are read with a zero wait until none are left: lengths 2 then 1, in arrival order.
    while (_TBX_S_MPI_MON_MEDIA_FRAME* f = cam->TBX_F_MPI_MON_Camera_RecFile_GetDownFrameData(700, 0)) {
        lengths.push_back(f->iDataLen);
        cam->TBX_F_MPI_MON_Camera_ReleaseFrameData(f);
    }
    EXPECT_EQ(lengths, (std::vector<int>{2, 1}));
    // Once no start is under way, events of an unknown id are dropped again.
    dev.SetReplier(ORDER_REC_DOWNLOAD_START, nullptr);
    // With the replier cleared no start is under way, so this frame of unknown id 701 is dropped.
    dev.Up(DownloadData(camId, 701, {9}));
    cam->TBX_F_MPI_MON_Camera_RecFile_StopDown(700);
}

TEST_F(NxtpOps, FourDownloadsRunAndAFifthIsStoppedAtTheDevice) {
    uint32_t nextId = 500;
    // Each start order gets the next id, counting from 500.
    dev.SetReplier(ORDER_REC_DOWNLOAD_START, [&](const std::vector<uint8_t>& req) {
        std::vector<uint8_t> r = req;
        Put32(r, 160, nextId++);
        return r;
    });
    CameraPtr cam = Connected();
    const uint32_t camId = CameraIdOf(dev);
    uint32_t ids[5] = {};
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(
            cam->TBX_F_MPI_MON_Camera_RecFile_StartDown("/rec/ch1/file0.h264", 0, nullptr, nullptr, &ids[i]),
            1);
        EXPECT_EQ(ids[i], 500u + i);
    }
    int code = 0;
    // A fifth start gives 0 with code 1, even though the device gave it id 504. That download is
    // stopped at once with a stop order.
    EXPECT_EQ(
        cam->TBX_F_MPI_MON_Camera_RecFile_StartDown("/rec/ch1/file0.h264", 0, nullptr, nullptr, &ids[4]), 0);
    EXPECT_EQ(LastError(cam.get(), &code), "Start download file create down fail.");
    EXPECT_EQ(code, 1);
    EXPECT_EQ(ids[4], 504u);
    auto stops = dev.Orders(ORDER_REC_DOWNLOAD_STOP);
    ASSERT_EQ(stops.size(), 1u);
    // Offset 28 of the whole message is body offset 4, just after the camera id.
    EXPECT_EQ(U32(stops[0], 28), 504u);

    // Frames and states go to their slot; those of an unknown id are dropped.
    dev.Up(DownloadData(camId, 502, {7, 7, 7}));
    // The frame of 502 goes to its slot, while 999 has no slot and is dropped.
    dev.Up(DownloadData(camId, 999, {1}));
    dev.Up(DownloadState(camId, 502, 1, 40));
    dev.Up(DownloadState(camId, 999, 3, 90));
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_RecFile_QueryDownState(502), 1);
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_RecFile_GetDownPercent(502), 40);
    // An unknown id reports state 0 and has no frame.
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_RecFile_QueryDownState(999), 0);
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_RecFile_GetDownFrameData(999, 0), nullptr);
    _TBX_S_MPI_MON_MEDIA_FRAME* f = cam->TBX_F_MPI_MON_Camera_RecFile_GetDownFrameData(502, 100);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->iDataLen, 3);
    cam->TBX_F_MPI_MON_Camera_ReleaseFrameData(f);
    // Download 500 received no frame.
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_RecFile_GetDownFrameData(500, 0), nullptr);

    // A stop frees the slot for another download.
    cam->TBX_F_MPI_MON_Camera_RecFile_StopDown(502);
    // The stop sends a second stop order, and the slot's percent reads 0 again.
    EXPECT_EQ(dev.Count(ORDER_REC_DOWNLOAD_STOP), 2u);
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_RecFile_GetDownPercent(502), 0);
    uint32_t again = 0;
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_RecFile_StartDown("/rec/ch1/file0.h264", 0, nullptr, nullptr, &again),
              1);
    // 505, because every start order, the failed fifth one included, took an id.
    EXPECT_EQ(again, 505u);

    // Argument checks come before the order.
    const std::string longName(128, 'n');
    _TBX_S_TD_DATE_TIME from = At(0);
    // A 128-character name and a flag of 1 without an end are both refused with 0 before any
    // order.
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_RecFile_StartDown(longName.c_str(), 0, nullptr, nullptr, &again), 0);
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_RecFile_StartDown("f", 1, &from, nullptr, &again), 0);
    EXPECT_EQ(LastError(cam.get(), &code), "Start download file param error.");
    EXPECT_EQ(code, 12);
    // 6 = four starts + the fifth + the restart; the refused starts sent nothing.
    EXPECT_EQ(dev.Count(ORDER_REC_DOWNLOAD_START), 6u);
}

} // namespace
