// The HZXM module's record search, playback and download on a FakeBus: the file query and
// its answer laid out byte by byte, the recording names, the claim and start of a playback,
// pacing by the timer (one video frame per tick, the period from the frame rate, the frames
// still buffered at the end of the file paced out before the end frame), flow control of the
// device, pause, resume and seek, the waits that answer an order once whatever ends them,
// and downloads with their events.
#include "../protocols/fixture_helper.h"
#include "TBX_PVM_DP_HZXM_RecFile.h"
#include "TBX_PVM_ErrorCode.h"
#include "module_helper.h"
#include "wire_helper.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <string>

namespace {

using namespace hzxmmod;
using tbxharness::ReplyKeepsRequest;

// Device answer with Ret 100 and session 0x00001234, the session every packet here carries as
// 0x1234; the tests use it as the accepted claim on a media link and the accepted claim of a
// download.
const char kOk[] = "{ \"Name\" : \"\", \"Ret\" : 100, \"SessionID\" : \"0x00001234\" }";

// Local time of a date as the device writes it.
uint32_t LocalTime(int y, int mo, int d, int h, int mi, int s) {
    // Zero-filled so that fields not set below, such as tm_wday, carry no leftover values into
    // mktime.
    tm t{};
    // tm counts years from 1900 and months from 0, so 2024-03-05 goes in as year 124, month 2, day
    // 5.
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    // -1 lets mktime work out daylight saving for the date, so the result is the epoch second of
    // the wall-clock time the device wrote.
    t.tm_isdst = -1;
    return static_cast<uint32_t>(mktime(&t));
}

// Builds the recording name the module is expected to produce: each number as eight upper-case hex
// digits, so begin 0x65E6F0A0, end 0x65E6F0AA and size 0x200000 give
// XMRF[65E6F0A0-65E6F0AA-00200000] followed by the path.
std::string RecName(uint32_t begin, uint32_t end, uint32_t size, const std::string& file) {
    char text[256];
    snprintf(text, sizeof text, "XMRF[%08X-%08X-%08X]%s", begin, end, size, file.c_str());
    return text;
}

// The device's packed date and time of a key frame.
uint32_t Packed(int y, int mo, int d, int h, int mi, int s) {
    // Year less 2000 from bit 26, month from 22, day from 17, hour from 12, minute from 6, second
    // in the low six bits; 2024-03-05 10:00:00 packs to 24<<26 | 3<<22 | 5<<17 | 10<<12 =
    // 0x60CAA000.
    return static_cast<uint32_t>((y - 2000) << 26 | mo << 22 | d << 17 | h << 12 | mi << 6 | s);
}

// Byte i is seed*31+i kept to eight bits, so each seed gives a different pattern and a frame that
// goes up can be matched back to the payload it came from.
std::vector<uint8_t> Payload(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) {
        v[i] = static_cast<uint8_t>(seed * 31 + i);
    }
    return v;
}

// Joins the parts in the order given, so a frame stream reads on the wire in the same order it is
// written here.
std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// Wraps raw frame bytes in a packet of the given id on session 0x1234; an index of 1 marks the
// last packet of a file, as the download test shows.
std::vector<uint8_t> DataPacket(uint16_t id, const std::vector<uint8_t>& stream, uint8_t index = 0) {
    return hzxmtest::MakePacket(id, 0x1234, std::string(stream.begin(), stream.end()), index);
}

// One file of a file-query reply.
struct DevFile {
    // Times are in the device's "YYYY-MM-DD hh:mm:ss" text; a value that does not read that way
    // makes the module drop the entry.
    std::string name, begin, end;
    // Length in kilobytes, written into the reply as 0x-prefixed eight-digit hex.
    uint32_t kb;
};

// Each entry gets its list index as SerialNo and disk 0; with no files the list is empty, which
// the module still takes as a full answer to the search.
std::string FileReply(int ret, const std::vector<DevFile>& files) {
    std::string list;
    for (size_t i = 0; i < files.size(); ++i) {
        char length[16];
        snprintf(length, sizeof length, "0x%08X", files[i].kb);
        list += std::string(i ? ", " : "") + "{ \"BeginTime\" : \"" + files[i].begin +
                "\", \"DiskNo\" : 0, \"EndTime\" : \"" + files[i].end + "\", \"FileLength\" : \"" + length +
                "\", \"FileName\" : \"" + files[i].name + "\", \"SerialNo\" : " + std::to_string(i) + " }";
    }
    return "{ \"Name\" : \"OPFileQuery\", \"OPFileQuery\" : [ " + list +
           " ], \"Ret\" : " + std::to_string(ret) + ", \"SessionID\" : \"0x00001234\" }";
}

// Every test gets a new module and bus; SetUp logs camera kCam in on channel 2 with command logic
// 0x1001, and TearDown fails the test if the module made any bad call up to the bus.
class ModuleRecord : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(bus.Init(kVendor), 1);
        Target t = kDevice;
        // Channel 2 is what the searches' "Channel" member and byte 12 of each control packet's
        // head are checked against.
        t.ch = 2;
        lg = ConnectAndLogin(bus, kCam, t, 0x1001);
    }
    void TearDown() override { EXPECT_EQ(bus.BadUpCalls(), 0); }

    // ORDER_QUERY_RECFILE from 2024-03-05 00:00:00 to 23:59:59 with the mask.
    std::vector<uint8_t> Query(uint32_t trans, uint32_t mask) {
        // Body of 36 bytes: camera at 0, begin time at 4, end time at 16, type mask at 28.
        Fix b(36);
        b.u32(0, kCam).time(4, 2024, 3, 5, 0, 0, 0).time(16, 2024, 3, 5, 23, 59, 59).u32(28, mask);
        return tbxharness::MakeOrder(ORDER_QUERY_RECFILE, kVendor, trans, b.b);
    }
    // ORDER_START_PLAY_RECFILE (or ORDER_REC_DOWNLOAD_START, 4 bytes longer).
    std::vector<uint8_t> StartPlay(int code, uint32_t trans, const std::string& name, bool range = false,
                                   int fromSec = 0, int toSec = 0) {
        // Name at 4 cut to 128 characters, range flag at 132, then the two times at 136 and 148,
        // both 2024-03-05 10:00 with the given seconds; the download order adds four bytes after
        // them.
        Fix b(code == ORDER_REC_DOWNLOAD_START ? 164 : 160);
        b.u32(0, kCam).str(4, name.substr(0, 128)).u32(132, range ? 1 : 0);
        b.time(136, 2024, 3, 5, 10, 0, static_cast<uint8_t>(fromSec))
            .time(148, 2024, 3, 5, 10, 0, static_cast<uint8_t>(toSec));
        return tbxharness::MakeOrder(code, kVendor, trans, b.b);
    }
    // A playback of the 10-second file begun at 10:00:00 that the device has started: the
    // media link. Fails the test when the start is not answered 0.
    Link StartedPlayback(uint32_t trans) {
        // Drives the start through the whole handshake: one TCP connect, the media link opened,
        // the claim answered with Ret 100, and the order answered 0 once.
        const std::vector<uint8_t> start = StartPlay(ORDER_START_PLAY_RECFILE, trans, Name());
        std::vector<UpMsg> ups = bus.Order(start);
        EXPECT_EQ(NetOf(ups, NET_TCP_CONNECT).size(), 1u);
        // With no up-message the expectation above has already failed; an empty link lets the
        // caller carry on without indexing an empty vector.
        if (ups.empty()) {
            return Link{};
        }
        // Link id 0x2000 plus the low byte of the transaction gives each playback in a loop its
        // own link.
        Link media = LinkOf(ups[0], 0x2000 + (trans & 0xFF));
        Open(bus, media);
        ups = DeviceJson(bus, media, 1425, 0x1234, kOk);
        EXPECT_EQ(OrdersOf(ups, ORDER_START_PLAY_RECFILE).size(), 1u);
        EXPECT_EQ(OrdersOf(ups, ORDER_START_PLAY_RECFILE).at(0).Result(), 0);
        return media;
    }
    // Ten seconds from kBegin, so durations and totals in the frames read 10 and a seek to 10
    // falls outside the file.
    std::string Name() const { return RecName(kBegin, kBegin + 10, 0x80000, "/idea0/2024-03-05/002/a.h264"); }
    _TBX_S_PVM_DP_HZXM_CAMERA_DATA* Cam() { return module.Camera(kCam); }

    // One pacing tick and the timer pass that takes it: the frames that went up.
    std::vector<Frame> Tick() {
        // A missing tick is reported but the timer still runs, so the test goes on and shows what
        // did come up.
        EXPECT_TRUE(module.PaceTick(kCam)) << "no tick came";
        return FramesOf(bus.Timer());
    }

    static constexpr uint32_t kCam = 0x41000001u;
    // Epoch second of 10:00:00 local time, the same value the module makes from the key frame's
    // packed time.
    const uint32_t kBegin = LocalTime(2024, 3, 5, 10, 0, 0);
    // Declared before the bus, so the module exists when the bus is built with its address.
    TestModule module;
    FakeBus bus{&module};
    Logged lg;
};

// Checks the shared name helpers directly, without the bus.
TEST(HzxmRecordName, MadeAndReadWithinTheirBounds) {
    char name[128];
    ASSERT_EQ(TBX_F_PVM_DP_HZXM_REC_MakeName(0x65E6F0A0u, 0x65E6F0AAu, 0x200000u, "/idea0/a.h264", name,
                                             sizeof name),
              1);
    // Prefix is 32 characters: "XMRF[", three 8-digit numbers, two dashes and "]".
    EXPECT_STREQ(name, "XMRF[65E6F0A0-65E6F0AA-00200000]/idea0/a.h264");
    // 95 characters fill the field to 127; 96 would leave no room for the zero.
    EXPECT_EQ(TBX_F_PVM_DP_HZXM_REC_MakeName(1, 2, 3, std::string(95, 'f').c_str(), name, sizeof name), 1);
    EXPECT_EQ(strlen(name), 127u);
    // A name that does not fit is refused with 0 and leaves an empty string, not a truncated name.
    EXPECT_EQ(TBX_F_PVM_DP_HZXM_REC_MakeName(1, 2, 3, std::string(96, 'f').c_str(), name, sizeof name), 0);
    EXPECT_STREQ(name, "");
    // An empty file part is refused too.
    EXPECT_EQ(TBX_F_PVM_DP_HZXM_REC_MakeName(1, 2, 3, "", name, sizeof name), 0);

    struct Case {
        std::string text;
        bool ok;
        uint32_t begin = 0, end = 0, size = 0;
        std::string file = "";
    };
    // Hex may be lower case and of any length up to 8 digits, begin may equal end and size may be
    // 0, and the file part keeps its spaces; a wrong prefix, no file part, no closing bracket, an
    // empty or 9-digit or non-hex number, begin after end, or only two numbers are refused.
    const Case cases[] = {
        {"XMRF[65E6F0A0-65E6F0AA-00200000]/idea0/a.h264", true, 0x65E6F0A0u, 0x65E6F0AAu, 0x200000u,
         "/idea0/a.h264"},
        {"XMRF[a-b-c]x y", true, 0xA, 0xB, 0xC, "x y"},
        {"XMRF[1-1-0]f", true, 1, 1, 0, "f"},
        {"XMRX[1-2-3]f", false},
        {"XMRF[1-2-3]", false},
        {"XMRF[1-2-3f", false},
        {"XMRF[-2-3]f", false},
        {"XMRF[123456789-2-3]f", false},
        {"XMRF[1-2-g]f", false},
        {"XMRF[2-1-3]f", false},
        {"XMRF[1-2]f", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        _TBX_S_PVM_DP_HZXM_REC_NAME n{};
        // The text is given with a 128-byte bound, the size of the name field in the replies.
        ASSERT_EQ(TBX_F_PVM_DP_HZXM_REC_ParseName(c.text.c_str(), 128, &n), c.ok ? 1 : 0);
        if (c.ok) {
            EXPECT_EQ(n.dwBeginTime, c.begin);
            EXPECT_EQ(n.dwEndTime, c.end);
            EXPECT_EQ(n.dwSize, c.size);
            EXPECT_EQ(std::string(n.sFileName), c.file);
        }
    }
    // A field without a zero is read within its size only.
    std::vector<char> field(128, 'z');
    // Copied without its zero, so the rest of the 128 bytes stay 'z'.
    memcpy(field.data(), "XMRF[1-2-3]", 11);
    _TBX_S_PVM_DP_HZXM_REC_NAME n{};
    ASSERT_EQ(TBX_F_PVM_DP_HZXM_REC_ParseName(field.data(), 128, &n), 1);
    // 128 less the 11 bytes of the prefix leaves 117 characters read as the file name, so the
    // parser stops at the bound.
    EXPECT_EQ(strlen(n.sFileName), 117u);
}

// The low byte's bits 1, 2, 4 and 8 ask for h264 with one event letter each, and bits 256 to 2048
// ask for jpg with the same letters; other bits, several bits, or no bit give event "*", with jpg
// whenever a high-byte bit is set and h264 otherwise.
TEST_F(ModuleRecord, TheSearchAsksByTheMaskOfTheOrder) {
    const struct {
        uint32_t mask;
        const char* type;
        const char* event;
    } cases[] = {{1, "h264", "R"},   {2, "h264", "M"},    {4, "h264", "H"},    {8, "h264", "A"},
                 {256, "jpg", "R"},  {512, "jpg", "M"},   {1024, "jpg", "H"},  {2048, "jpg", "A"},
                 {4096, "jpg", "*"}, {32768, "jpg", "*"}, {65280, "jpg", "*"}, {255, "h264", "*"},
                 {3, "h264", "*"},   {0, "h264", "*"}};
    // Each case gets a new transaction so each answer can be told apart.
    uint32_t trans = 0x80000100u;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mask);
        std::vector<UpMsg> ups = bus.Order(Query(++trans, c.mask));
        // Exactly one search packet goes out, on the command logic and the login's session.
        std::vector<Sent> q = SentPackets(ups, 1440);
        ASSERT_EQ(q.size(), 1u);
        EXPECT_EQ(q[0].logic, lg.cmd.logic);
        EXPECT_EQ(q[0].session, 0x1234u);
        EXPECT_EQ(Member(q[0].Text(), "Type"), c.type);
        EXPECT_EQ(Member(q[0].Text(), "Event"), c.event);
        EXPECT_EQ(Member(q[0].Text(), "Channel"), "2");
        EXPECT_EQ(Member(q[0].Text(), "BeginTime"), "2024-03-05 00:00:00");
        EXPECT_EQ(Member(q[0].Text(), "EndTime"), "2024-03-05 23:59:59");
        // The order stays unanswered until the device replies.
        EXPECT_TRUE(OrdersOf(ups, ORDER_QUERY_RECFILE).empty());
        // An empty list frees the device for the next search.
        ups = DeviceJson(bus, lg.cmd, 1441, 0x1234, FileReply(100, {}));
        ASSERT_EQ(OrdersOf(ups, ORDER_QUERY_RECFILE).size(), 1u);
        // An answer with no entries is only the 60-byte head, with the entry count at 56 set to 0.
        EXPECT_EQ(ups[0].data.size(), 60u);
        EXPECT_EQ(ups[0].U32(56), 0u);
    }
}

TEST_F(ModuleRecord, TheFileListAnswersTheSearchWithBoundedNames) {
    const std::string dir = "/idea0/2024-03-05/002/";
    // A 95-character path gives a 127-character name, which fits; 96 would need 128 plus the zero.
    const std::string n95 = dir + std::string(95 - dir.size(), 'x');
    const std::string n96 = dir + std::string(96 - dir.size(), 'y');
    // Four entries go in but only two may come out: the 96-character name does not fit and
    // "yesterday" is not a time.
    const std::vector<DevFile> files = {
        {dir + "10.00.00-10.00.10[R][@1][0].h264", "2024-03-05 10:00:00", "2024-03-05 10:00:10", 0x200},
        {n96, "2024-03-05 11:00:00", "2024-03-05 11:00:10", 0x10},
        {n95, "2024-03-05 12:00:00", "2024-03-05 12:30:00", 0x400000},
        {dir + "bad-times", "yesterday", "2024-03-05 12:30:00", 1}};
    const std::vector<uint8_t> query = Query(0x80000201u, 2);
    bus.Order(query);
    std::vector<UpMsg> ups = DeviceJson(bus, lg.cmd, 1441, 0x1234, FileReply(100, files));
    ASSERT_EQ(ups.size(), 1u);
    const UpMsg& a = ups[0];
    EXPECT_TRUE(ReplyKeepsRequest(query, a, false));
    EXPECT_EQ(a.Result(), 0);
    // Entries of 172 bytes follow the 60-byte head: name at 0, duration at 128, size at 132, mask
    // at 136, begin time at 140 and end time at 152.
    ASSERT_EQ(a.data.size(), 60u + 2 * 172);
    EXPECT_EQ(a.U32(56), 2u) << "only the entries written are counted";
    // Everything before the count is the request.
    EXPECT_TRUE(std::equal(query.begin() + 24, query.begin() + 56, a.data.begin() + 24));
    const struct {
        std::string name;
        uint32_t duration, size;
        int h0, m0, h1, m1, s1;
    } want[] = {
        {RecName(LocalTime(2024, 3, 5, 10, 0, 0), LocalTime(2024, 3, 5, 10, 0, 10), 0x200 * 1024,
                 files[0].name),
         10, 0x200 * 1024, 10, 0, 10, 0, 10},
        {RecName(LocalTime(2024, 3, 5, 12, 0, 0), LocalTime(2024, 3, 5, 12, 30, 0), 0xFFFFFFFFu, n95), 1800,
         0xFFFFFFFFu, 12, 0, 12, 30, 0},
    };
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const size_t e = 60 + 172 * static_cast<size_t>(i);
        const std::string name(reinterpret_cast<const char*>(a.data.data() + e));
        EXPECT_EQ(name, want[i].name);
        EXPECT_LE(name.size(), 127u);
        EXPECT_EQ(a.U32(e + 128), want[i].duration);
        EXPECT_EQ(a.U32(e + 132), want[i].size) << "kilobytes x 1024, capped at 32 bits";
        EXPECT_EQ(a.U32(e + 136), 2u) << "the search's type mask";
        // Builds the expected 24 bytes of the two times with the same encoder the orders use, then
        // compares them raw.
        Fix t(24);
        t.time(0, 2024, 3, 5, static_cast<uint8_t>(want[i].h0), static_cast<uint8_t>(want[i].m0), 0)
            .time(12, 2024, 3, 5, static_cast<uint8_t>(want[i].h1), static_cast<uint8_t>(want[i].m1),
                  static_cast<uint8_t>(want[i].s1));
        EXPECT_TRUE(std::equal(t.b.begin(), t.b.end(), a.data.begin() + e + 140));
    }
    // The name reads back as the playback orders read it.
    _TBX_S_PVM_DP_HZXM_REC_NAME n{};
    // Reading the second entry's name back proves a name from a search can be passed unchanged to
    // a playback order.
    ASSERT_EQ(
        TBX_F_PVM_DP_HZXM_REC_ParseName(reinterpret_cast<const char*>(a.data.data() + 60 + 172), 128, &n), 1);
    EXPECT_EQ(std::string(n.sFileName), n95);
}

TEST_F(ModuleRecord, ASearchIsAnsweredOnceByItsReplyItsFailureOrItsTimeLimit) {
    // Ret 119 and any other failure.
    std::vector<UpMsg> ups;
    bus.Order(Query(0x80000301u, 1));
    // Ret 119 maps to a resource that does not exist.
    ups = DeviceJson(bus, lg.cmd, 1441, 0x1234, FileReply(119, {}));
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(ups[0].Result(), TBX_D_PVM_ERRORCODE_RESOURCE_NOT_EXIST);
    bus.Order(Query(0x80000302u, 1));
    // Any other failing Ret, such as 105, maps to a failed query.
    ups = DeviceJson(bus, lg.cmd, 1441, 0x1234, FileReply(105, {}));
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(ups[0].Result(), TBX_D_PVM_ERRORCODE_QUERY_FILE_FAIL);
    // A reply nobody asked for is only logged.
    EXPECT_TRUE(DeviceJson(bus, lg.cmd, 1441, 0x1234, FileReply(100, {})).empty());

    // While a search waits, another of the device is refused at once.
    ups = bus.Order(Query(0x80000303u, 1));
    ASSERT_EQ(SentPackets(ups, 1440).size(), 1u);
    // The device's search slot is taken, so this order is answered at once with 1 under its own
    // transaction and nothing is sent.
    ups = bus.Order(Query(0x80000304u, 1));
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(ups[0].TransId(), 0x80000304u);
    EXPECT_EQ(ups[0].Result(), 1);
    // The device never answers: the search ends at its time limit, once.
    module.now += TBX_D_PVM_DP_HZXM_RECQUERY_WAIT_MS - 1;
    EXPECT_TRUE(OrdersOf(bus.Timer(), ORDER_QUERY_RECFILE).empty());
    module.now += 1;
    // At exactly the limit the waiting search, not the refused one, gets the timeout.
    ups = OrdersOf(bus.Timer(), ORDER_QUERY_RECFILE);
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(ups[0].TransId(), 0x80000303u);
    EXPECT_EQ(ups[0].Result(), TBX_D_PVM_ERRORCODE_REQUEST_TIMEOUT);
    // A late reply answers nothing; the device takes the next search.
    EXPECT_TRUE(DeviceJson(bus, lg.cmd, 1441, 0x1234, FileReply(100, {})).empty());
    EXPECT_EQ(SentPackets(bus.Order(Query(0x80000305u, 1)), 1440).size(), 1u);
    // Runs out the search just started so it does not wait on into the next check.
    module.now += TBX_D_PVM_DP_HZXM_RECQUERY_WAIT_MS;
    bus.Timer();
    // Without the camera: 1.
    ups = bus.Order(
        tbxharness::MakeOrder(ORDER_QUERY_RECFILE, kVendor, 0x80000306u, Fix(36).u32(0, kCam + 0x10000).b));
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(ups[0].Result(), 1);
}

TEST_F(ModuleRecord, TheNspSearchAnswersItsOwnEntries) {
    // 92 bytes: file kind 0, search kind 1 with a flag 2 among its 3 flags, the range.
    Fix b(68);
    // Bytes 20 to 23 of the body are 0, 0, 2, 9, which come back as the word 0x09020000 at message
    // offset 44.
    b.u32(0, kCam).s32(12, 0).s32(16, 1).u8(20, 0).u8(21, 0).u8(22, 2).u8(23, 9).s32(36, 3);
    b.time(40, 2024, 3, 5, 0, 0, 0).time(52, 2024, 3, 5, 23, 0, 0);
    const std::vector<uint8_t> q = tbxharness::MakeOrder(ORDER_NSP_QUERY_FILE, kVendor, 0x80000401u, b.b);
    std::vector<UpMsg> ups = bus.Order(q);
    std::vector<Sent> sent = SentPackets(ups, 1440);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(Member(sent[0].Text(), "Type"), "h264");
    EXPECT_EQ(Member(sent[0].Text(), "Event"), "M");
    // The end time is taken from the order, not widened to the day's end.
    EXPECT_EQ(Member(sent[0].Text(), "EndTime"), "2024-03-05 23:00:00");
    ups = DeviceJson(bus, lg.cmd, 1441, 0x1234,
                     FileReply(100, {{"/d/f.h264", "2024-03-05 10:00:00", "2024-03-05 10:01:00", 0x300}}));
    ASSERT_EQ(ups.size(), 1u);
    const UpMsg& a = ups[0];
    // Each entry of this answer is 224 bytes after a 92-byte head, and the body length at 20
    // counts them.
    ASSERT_EQ(a.data.size(), 92u + 224);
    EXPECT_EQ(a.U32(20), 68u + 224) << "body length";
    // Entry count.
    EXPECT_EQ(a.U32(88), 1u);
    const size_t e = 92;
    // Unlike the search above, this name carries the kilobytes as they are, 0x300, not times 1024.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(a.data.data() + e)),
              RecName(LocalTime(2024, 3, 5, 10, 0, 0), LocalTime(2024, 3, 5, 10, 1, 0), 0x300, "/d/f.h264"))
        << "kilobytes in the name";
    EXPECT_EQ(a.U32(e + 128), 2u) << "channel";
    EXPECT_EQ(a.U32(e + 132), 0u) << "stream";
    EXPECT_EQ(a.U32(e + 136), 0u);
    EXPECT_EQ(a.U32(e + 140), 1u);
    EXPECT_EQ(a.U32(e + 144), 0x09020000u) << "the request's word at 44";
    // One minute, 10:00 to 10:01, as 60 seconds.
    EXPECT_EQ(a.U32(e + 172), 60u);
    EXPECT_EQ(a.U32(e + 176), 0x300u);
    EXPECT_EQ(a.U32(e + 180), 1u);
    EXPECT_EQ(a.U32(e + 184), 0u);
    EXPECT_EQ(a.U32(e + 188), 10u);
    // Any other length: 2002 at once.
    ups = bus.Order(
        tbxharness::MakeOrder(ORDER_NSP_QUERY_FILE_RANGE, kVendor, 0x80000402u, Fix(60).u32(0, kCam).b));
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(ups[0].Result(), TBX_D_PVM_ERRORCODE_PROTOCOL_PARAM_ERROR);
}

TEST_F(ModuleRecord, PlaybackClaimsTheClampedRangeAndStartsOnTheCommandConnection) {
    // A name that does not read: 2002, and nothing is opened.
    std::vector<UpMsg> bad = bus.Order(StartPlay(ORDER_START_PLAY_RECFILE, 0x80000500u, "XMRF[1-2-3]"));
    ASSERT_EQ(bad.size(), 1u);
    EXPECT_EQ(bad[0].Result(), TBX_D_PVM_ERRORCODE_PROTOCOL_PARAM_ERROR);
    // Asked from 09:59:50 (before the file) to 10:00:04: played from the file start.
    Fix b(160);
    // The range flag is set with a start ten seconds before the file begins.
    b.u32(0, kCam)
        .str(4, Name())
        .u32(132, 1)
        .time(136, 2024, 3, 5, 9, 59, 50)
        .time(148, 2024, 3, 5, 10, 0, 4);
    const std::vector<uint8_t> start =
        tbxharness::MakeOrder(ORDER_START_PLAY_RECFILE, kVendor, 0x80000501u, b.b);
    std::vector<UpMsg> ups = bus.Order(start);
    ASSERT_EQ(ups.size(), 1u);
    const Link media = LinkOf(ups[0], 0x2001);
    ups = Open(bus, media);
    // The claim goes on the media link itself, not on the command link.
    std::vector<Sent> claim = SentPackets(ups, 1424);
    ASSERT_EQ(claim.size(), 1u);
    EXPECT_EQ(claim[0].logic, media.logic);
    EXPECT_EQ(Member(claim[0].Text(), "Action"), "Claim");
    EXPECT_EQ(Member(claim[0].Text(), "PlayMode"), "ByName");
    EXPECT_EQ(Member(claim[0].Text(), "FileName"), "/idea0/2024-03-05/002/a.h264");
    // The start is moved up to the file's begin time; the end, inside the file, is kept.
    EXPECT_EQ(Member(claim[0].Text(), "StartTime"), "2024-03-05 10:00:00");
    EXPECT_EQ(Member(claim[0].Text(), "EndTime"), "2024-03-05 10:00:04");
    // A second start while this one waits: 2.
    ups = bus.Order(StartPlay(ORDER_START_PLAY_RECFILE, 0x80000502u, Name()));
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(ups[0].Result(), 2);

    ups = DeviceJson(bus, media, 1425, 0x1234, kOk);
    std::vector<Sent> play = SentPackets(ups, 1420);
    ASSERT_EQ(play.size(), 1u);
    // After the claim is accepted, the start goes on the command link.
    EXPECT_EQ(play[0].logic, lg.cmd.logic);
    EXPECT_EQ(Member(play[0].Text(), "Action"), "Start");
    std::vector<UpMsg> answers = OrdersOf(ups, ORDER_START_PLAY_RECFILE);
    ASSERT_EQ(answers.size(), 1u);
    // Only now is the order answered, 0, with its request kept in the answer.
    EXPECT_TRUE(ReplyKeepsRequest(start, answers[0], true));
    EXPECT_EQ(answers[0].Result(), 0);
    // The channel goes into byte 12 of the start's head.
    ASSERT_EQ(NetOf(ups, NET_SEND_DATA).size(), 1u);
    // Byte 12 after the 40 bytes before the packet head.
    EXPECT_EQ(NetOf(ups, NET_SEND_DATA)[0].data.at(40 + 12), 2);
}

TEST_F(ModuleRecord, FramesArePacedOnePerTickAndTheBufferedOnesGoOutBeforeTheEnd) {
    const Link media = StartedPlayback(0x80000601u);
    const uint32_t t0 = Packed(2024, 3, 5, 10, 0, 0);
    // Key, audio, P, P, key one second later, P: five video frames and one audio frame, from seeds
    // 1 to 6.
    const std::vector<uint8_t> stream = Cat(
        {KeyFrame(Payload(300, 1), 0, 25, 40, 30, t0), AudioFrame(Payload(160, 2)), PFrame(Payload(120, 3)),
         PFrame(Payload(110, 4)), KeyFrame(Payload(290, 5), 0, 25, 40, 30, t0 + 1), PFrame(Payload(100, 6))});
    // The data and the end of the file arrive at once; nothing goes up without a tick.
    EXPECT_TRUE(FramesOf(Deliver(bus, media, DataPacket(1422, stream))).empty());
    // An empty last packet marks the end of the file; the five frames stay buffered until ticks
    // take them.
    EXPECT_TRUE(FramesOf(Deliver(bus, media, DataPacket(1422, {}, 1))).empty());
    EXPECT_TRUE(FramesOf(bus.Timer()).empty());
    // 100 ms is used until a key frame gives a frame rate.
    EXPECT_EQ(Cam()->tPlay.dwPacePeriod, 100u) << "no frame rate yet";

    struct Want {
        size_t frames; // frames of the tick (the video frame last)
        uint8_t seed;
        uint32_t position;
    };
    // Position by name: frames played / 25 + play offset 0; the total is the duration.
    const Want want[] = {{1, 1, 0}, {2, 3, 0}, {1, 4, 0}, {1, 5, 0}, {1, 6, 0}};
    for (const Want& w : want) {
        std::vector<Frame> f = Tick();
        ASSERT_EQ(f.size(), w.frames);
        const Frame& v = f.back();
        EXPECT_EQ(v.w[0], 0u);
        EXPECT_EQ(v.data, Payload(v.data.size(), w.seed));
        EXPECT_EQ(v.w[6], 25u) << "frame rate";
        EXPECT_EQ(v.w[12], 0u) << "end mark";
        EXPECT_EQ(v.w[13], w.position);
        EXPECT_EQ(v.w[14], 10u);
        if (w.frames == 2) {
            EXPECT_EQ(f[0].w[0], 1u) << "the audio frame goes with the next video frame";
            EXPECT_EQ(f[0].data, Payload(160, 2));
        }
    }
    // 1000 / 25 = 40 ms, set once the first key frame was paced out.
    EXPECT_EQ(Cam()->tPlay.dwPacePeriod, 40u) << "1000 / 25";
    // The key frame's packed time, then one second per 25 frames.
    EXPECT_EQ(FramesOf(bus.Log()).front().w[1], kBegin);
    // The buffer is empty now: the end frame, and the playback stops.
    EXPECT_TRUE(module.PaceTick(kCam));
    std::vector<UpMsg> ups = bus.Timer();
    std::vector<Frame> f = FramesOf(ups);
    ASSERT_EQ(f.size(), 1u);
    // The end frame is 32 zero bytes with end mark 2 and the position set to the total, 10.
    EXPECT_EQ(f[0].data, std::vector<uint8_t>(32, 0));
    EXPECT_EQ(f[0].w[12], 2u);
    EXPECT_EQ(f[0].w[13], 10u);
    EXPECT_EQ(f[0].w[14], 10u);
    std::vector<Sent> stop = SentPackets(ups, 1420);
    // The playback stops itself: a Stop on the command link and the media link closed.
    ASSERT_EQ(stop.size(), 1u);
    EXPECT_EQ(Member(stop[0].Text(), "Action"), "Stop");
    ASSERT_EQ(NetOf(ups, NET_TCP_DISCONNECT).size(), 1u);
    EXPECT_EQ(NetOf(ups, NET_TCP_DISCONNECT)[0].U32(20), media.logic);
    EXPECT_EQ(Cam()->iFlowState, 0);
    EXPECT_EQ(Cam()->iConnectState, TBX_D_PVM_DP_CAMERA_CONNECT_STATE_CONNECTED)
        << "still told of a lost device";
    // With the playback gone, no further ticks are queued.
    EXPECT_EQ(module.PaceTicks(kCam), -1) << "the tick queue is gone";
}

TEST_F(ModuleRecord, ThePacingPeriodFollowsTheKeyFrameRate) {
    const struct {
        uint8_t fps;
        uint32_t period;
    } cases[] = {{25, 40}, {0, 100}, {10, 100}, {30, 33}, {1, 1000}};
    uint32_t trans = 0x80000700u;
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.fps));
        // Each case is a new playback, numbered from the same counter as its stop.
        const Link media = StartedPlayback(++trans);
        Deliver(bus, media,
                DataPacket(1422, Cat({KeyFrame(Payload(50, 1), 0, c.fps), PFrame(Payload(50, 2))})));
        bus.Timer();
        // The first tick takes the key frame, which sets the period checked next.
        ASSERT_EQ(Tick().size(), 1u);
        bus.Timer();
        EXPECT_EQ(Cam()->tPlay.dwPacePeriod, c.period);
        EXPECT_EQ(Tick().size(), 1u);
        // Ends this playback so the next case can start one on the same camera.
        bus.Order(Order(ORDER_STOP_PLAY_RECFILE, kCam, ++trans));
    }
}

TEST_F(ModuleRecord, TheDeviceIsPausedWhileAHundredFramesWaitAndContinuesBelowThirty) {
    const Link media = StartedPlayback(0x80000801u);
    // A group of four frames of 100 bytes gives the average frame size.
    std::vector<uint8_t> gop =
        Cat({KeyFrame(Payload(100, 1)), PFrame(Payload(100, 2)), PFrame(Payload(100, 3)),
             PFrame(Payload(100, 4)), KeyFrame(Payload(100, 5))});
    Deliver(bus, media, DataPacket(1422, gop));
    bus.Timer();
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(Tick().size(), 1u);
    }
    ASSERT_EQ(Cam()->iGopAvgFrameSize, 100);
    // 110 frames of 108 bytes: the device is asked to pause, once.
    std::vector<uint8_t> many;
    // Each P frame is 108 bytes on the wire, per the counts below.
    for (int i = 0; i < 110; ++i) {
        const std::vector<uint8_t> p = PFrame(Payload(100, static_cast<uint8_t>(i)));
        many.insert(many.end(), p.begin(), p.end());
    }
    // 5000 bytes over the average of 100 count as 50 waiting frames, under the pause mark.
    std::vector<UpMsg> ups =
        Deliver(bus, media, DataPacket(1422, std::vector<uint8_t>(many.begin(), many.begin() + 5000)));
    EXPECT_TRUE(SentPackets(ups, 1420).empty()) << "50 frames wait";
    // The other 6880 bytes bring the buffer to 110 × 108 = 11880 bytes, 118 frames by the average,
    // at or over 100, so one Pause goes out.
    ups = Deliver(bus, media, DataPacket(1422, std::vector<uint8_t>(many.begin() + 5000, many.end())));
    std::vector<Sent> pause = SentPackets(ups, 1420);
    ASSERT_EQ(pause.size(), 1u);
    EXPECT_EQ(Member(pause[0].Text(), "Action"), "Pause");
    // Already paused, another frame sends no second Pause.
    EXPECT_TRUE(SentPackets(Deliver(bus, media, DataPacket(1422, PFrame(Payload(100, 9)))), 1420).empty());
    // Paced down: "Continue" once fewer than 30 frames wait (27 x 108 bytes / 100).
    int sentFrames = 0;
    int continues = 0;
    // Stops at the first Continue, or once every frame has gone.
    while (sentFrames < 111 && continues == 0) {
        ASSERT_TRUE(module.PaceTick(kCam));
        ups = bus.Timer();
        sentFrames += static_cast<int>(FramesOf(ups).size());
        for (const Sent& s : SentPackets(ups, 1420)) {
            EXPECT_EQ(Member(s.Text(), "Action"), "Continue");
            ++continues;
        }
    }
    EXPECT_EQ(continues, 1);
    // 111 frames were buffered; with 28 left, 28 × 108 / 100 = 30 is not under 30, with 27 left it
    // is 29, so the Continue comes after 84 frames.
    EXPECT_EQ(sentFrames, 111 - 27);
}

TEST_F(ModuleRecord, PauseResumeAndSeekSendTheirRequestsAndRefuseWhatCannotBe) {
    const Link media = StartedPlayback(0x80000901u);
    Deliver(
        bus, media,
        DataPacket(1422, Cat({KeyFrame(Payload(50, 1)), PFrame(Payload(50, 2)), PFrame(Payload(50, 3))})));
    bus.Timer();
    ASSERT_EQ(Tick().size(), 1u);
    // Control order with the code and its value as two words.
    const auto ctrl = [&](int code, uint32_t value, uint32_t trans) {
        return bus.Order(Order(ORDER_CTRL_PLAY_RECFILE, kCam, trans, {static_cast<uint32_t>(code), value}));
    };
    // Lists the action and start time of each control packet in the order they were sent.
    const auto actions = [](const std::vector<UpMsg>& ups) {
        std::string a;
        for (const Sent& s : SentPackets(ups, 1420)) {
            a += Member(s.Text(), "Action") + "@" + Member(s.Text(), "StartTime") + " ";
        }
        return a;
    };
    // Pause: the device pauses and the pacing stops.
    std::vector<UpMsg> ups = ctrl(1, 0, 0x80000902u);
    // Pause carries the current position, still 10:00:00 after one frame.
    EXPECT_EQ(actions(ups), "Pause@2024-03-05 10:00:00 ");
    EXPECT_EQ(OrdersOf(ups, ORDER_CTRL_PLAY_RECFILE).at(0).Result(), 0);
    // Pausing drops the tick queue, so the timer paces nothing.
    EXPECT_EQ(module.PaceTicks(kCam), -1);
    EXPECT_TRUE(FramesOf(bus.Timer()).empty());
    // While paused: a seek is refused, a second pause does nothing.
    ups = ctrl(4, 2, 0x80000903u);
    EXPECT_EQ(ups.at(0).Result(), 4);
    EXPECT_EQ(actions(ups), "");
    ups = ctrl(1, 0, 0x80000904u);
    EXPECT_EQ(ups.at(0).Result(), 0);
    EXPECT_EQ(actions(ups), "");
    // Resume.
    ups = ctrl(2, 0, 0x80000905u);
    // Continue also carries the position where playback stands.
    EXPECT_EQ(actions(ups), "Continue@2024-03-05 10:00:00 ");
    EXPECT_EQ(ups.back().Result(), 0);
    bus.Timer();
    ASSERT_EQ(Tick().size(), 1u);
    // Seeks outside the file: a negative position, the file's end and beyond.
    for (uint32_t bad : {0xFFFFFFFFu, 0x80000000u, 10u, 11u}) {
        SCOPED_TRACE(bad);
        ups = ctrl(4, bad, 0x80000906u);
        ASSERT_EQ(ups.size(), 1u);
        EXPECT_EQ(ups[0].Result(), 4);
    }
    // Seek 3 s in: pause, locate, continue at 10:00:03; the old frames are gone.
    ups = ctrl(4, 3, 0x80000907u);
    // Seek 3 goes out as three requests in order, each at 10:00:03.
    EXPECT_EQ(actions(ups),
              "Pause@2024-03-05 10:00:03 Locate@2024-03-05 10:00:03 Continue@2024-03-05 10:00:03 ");
    for (const UpMsg& u : NetOf(ups, NET_SEND_DATA)) {
        EXPECT_EQ(u.data.at(40 + 12), 2) << "channel";
    }
    EXPECT_EQ(OrdersOf(ups, ORDER_CTRL_PLAY_RECFILE).at(0).Result(), 0);
    // The frames buffered before the seek are dropped, so the tick finds nothing.
    EXPECT_TRUE(Tick().empty());
    // The new data: positions count from the seek.
    Deliver(
        bus, media,
        DataPacket(1422, Cat({PFrame(Payload(50, 7)), KeyFrame(Payload(50, 8)), PFrame(Payload(50, 9))})));
    std::vector<Frame> f = Tick();
    // The P frame ahead of the key frame gives nothing on this tick.
    EXPECT_TRUE(f.empty()) << "no frame before a key frame";
    f = Tick();
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].data, Payload(50, 8));
    // Position counts from the seek: 3 seconds in, with no frames played since.
    EXPECT_EQ(f[0].w[13], 3u);
    // Unknown codes are answered 0 and change nothing.
    ups = ctrl(3, 0, 0x80000908u);
    EXPECT_EQ(ups.size(), 1u);
    EXPECT_EQ(ups[0].Result(), 0);
}

TEST_F(ModuleRecord, APlaybackByTimeSeeksWithStopAndStart) {
    Fix b(28);
    // Body of 28 bytes: camera, then the span from 08:00:00 to 08:01:00.
    b.u32(0, kCam).time(4, 2024, 3, 5, 8, 0, 0).time(16, 2024, 3, 5, 8, 1, 0);
    std::vector<UpMsg> ups =
        bus.Order(tbxharness::MakeOrder(ORDER_PLAYBACK_BY_TIMESECT, kVendor, 0x80000A01u, b.b));
    const Link media = LinkOf(ups.at(0), 0x2A01);
    std::vector<Sent> claim = SentPackets(Open(bus, media), 1424);
    ASSERT_EQ(claim.size(), 1u);
    EXPECT_EQ(Member(claim[0].Text(), "PlayMode"), "ByTime");
    // By time, the file name carries the span's start instead of a device path.
    EXPECT_EQ(Member(claim[0].Text(), "FileName"), "02_2024-03-05 08:00:00");
    ups = DeviceJson(bus, media, 1425, 0x1234, kOk);
    EXPECT_EQ(OrdersOf(ups, ORDER_PLAYBACK_BY_TIMESECT).at(0).Result(), 0);
    // Positions by time: the frame's time less the span's start.
    Deliver(bus, media,
            DataPacket(1422, KeyFrame(Payload(40, 1), 0, 25, 40, 30, Packed(2024, 3, 5, 8, 0, 7))));
    bus.Timer();
    std::vector<Frame> f = Tick();
    ASSERT_EQ(f.size(), 1u);
    // 08:00:07 less the span's start 08:00:00 gives 7; the total is the span's 60 seconds.
    EXPECT_EQ(f[0].w[13], 7u);
    EXPECT_EQ(f[0].w[14], 60u);
    // Seek 30 on a play by time sends Stop and then Start at 08:00:30, not the Pause, Locate,
    // Continue of a play by name.
    ups = bus.Order(Order(ORDER_CTRL_PLAY_RECFILE, kCam, 0x80000A02u, {4, 30}));
    std::vector<Sent> s = SentPackets(ups, 1420);
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(Member(s[0].Text(), "Action"), "Stop");
    EXPECT_EQ(Member(s[1].Text(), "Action"), "Start");
    EXPECT_EQ(Member(s[1].Text(), "StartTime"), "2024-03-05 08:00:30");
    EXPECT_EQ(Member(s[1].Text(), "PlayMode"), "ByTime");
    // The end message of a play by time ends the file as the head mark does.
    Deliver(bus, media, hzxmtest::MakePacket(1423, 0x1234, ""));
    // The buffer is empty, so the first tick sends the end frame.
    EXPECT_TRUE(module.PaceTick(kCam));
    f = FramesOf(bus.Timer());
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].w[12], 2u);
    // A span that does not go forward: 3.
    b.time(16, 2024, 3, 5, 8, 0, 0);
    ups = bus.Order(tbxharness::MakeOrder(ORDER_PLAYBACK_BY_TIMESECT, kVendor, 0x80000A03u, b.b));
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(ups[0].Result(), 3);
}

TEST_F(ModuleRecord, AWaitingPlaybackIsAnsweredOnceWhateverEndsIt) {
    struct Case {
        const char* name;
        int expected;
    };
    // Refused connect, refused claim and lost media give 4; a stop order 1009; no claim answer in
    // time 1007; deleting the camera 1005.
    const Case cases[] = {
        {"connection refused", 4},      {"claim refused", 4},    {"media lost", 4}, {"stop", 1009},
        {"claim never answered", 1007}, {"camera deleted", 1005}};
    uint32_t trans = 0x80000B00u;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = c.name;
        const uint32_t startTrans = ++trans;
        std::vector<UpMsg> ups = bus.Order(StartPlay(ORDER_START_PLAY_RECFILE, startTrans, Name()));
        ASSERT_EQ(ups.size(), 1u);
        // Link ids count from 0x3000 so they differ from the other tests' links.
        const Link media = LinkOf(ups[0], 0x3000 + trans);
        std::vector<UpMsg> all;
        if (name == "connection refused") {
            bus.AckConnect(media.request, media.busId);
            // 1003 is passed as the connect result here, and the start is answered as refused.
            all = bus.FinishConnect(media.request, media.busId, 1003);
        } else {
            Open(bus, media);
            if (name == "claim refused") {
                all = DeviceJson(bus, media, 1425, 0x1234,
                                 "{ \"Name\" : \"\", \"Ret\" : 101, \"SessionID\" : \"x\" }");
            } else if (name == "media lost") {
                all = bus.DeliverDisconnect(media.logic, media.busId);
            } else if (name == "stop") {
                all = bus.Order(Order(ORDER_STOP_PLAY_RECFILE, kCam, ++trans));
            } else if (name == "claim never answered") {
                // One millisecond short of the limit nothing answers; the next millisecond ends
                // the wait.
                module.now += TBX_D_PVM_DP_HZXM_PLAYBACK_WAIT_MS - 1;
                EXPECT_TRUE(OrdersOf(bus.Timer(), ORDER_START_PLAY_RECFILE).empty());
                module.now += 1;
                all = bus.Timer();
            } else {
                all = bus.Order(Order(ORDER_CAMERA_DISCONNECT, kCam, ++trans));
            }
        }
        int answers = 0;
        // Only messages with the start's transaction are counted.
        for (const UpMsg& u : all) {
            if (u.TransId() == startTrans) {
                ++answers;
                EXPECT_EQ(u.Result(), c.expected);
            }
        }
        EXPECT_EQ(answers, 1);
        // Nothing later answers it again.
        module.now += 100000;
        for (const UpMsg& u : bus.Timer()) {
            EXPECT_NE(u.TransId(), startTrans);
        }
    }
    // The camera deletion runs last since no later case could start without the camera.
    EXPECT_EQ(module.DevCount(), 0) << "the last case deleted the camera and its device";
}

TEST_F(ModuleRecord, DownloadsRunOnConnectionsOfTheirOwnAndReportTheirStates) {
    // Collects "state:progress" pairs, from offsets 32 and 36, of the events whose handle at 28
    // matches.
    const auto states = [](const std::vector<UpMsg>& ups, uint32_t handle) {
        std::string s;
        for (const UpMsg& u : OrdersOf(ups, EVENT_REC_DOWNLOAD_STATE)) {
            EXPECT_EQ(u.MsgType(), 2);
            EXPECT_EQ(u.CameraConnId(), kCam);
            if (u.U32(28) == handle) {
                s += std::to_string(u.S32(32)) + ":" + std::to_string(u.S32(36)) + " ";
            }
        }
        return s;
    };
    // Eight at once; the ninth has no slot.
    std::vector<uint32_t> handles;
    std::vector<Link> links;
    // Eight downloads take every slot; the ninth is answered 5 and no connection is asked for.
    for (uint32_t i = 0; i < 9; ++i) {
        const std::vector<uint8_t> start = StartPlay(ORDER_REC_DOWNLOAD_START, 0x80000C01u + i, Name());
        std::vector<UpMsg> ups = bus.Order(start);
        std::vector<UpMsg> answer = OrdersOf(ups, ORDER_REC_DOWNLOAD_START);
        ASSERT_EQ(answer.size(), 1u);
        if (i == 8) {
            EXPECT_EQ(answer[0].Result(), 5);
            EXPECT_TRUE(NetOf(ups, NET_TCP_CONNECT).empty());
            break;
        }
        EXPECT_TRUE(ReplyKeepsRequest(start, answer[0], true));
        EXPECT_EQ(answer[0].Result(), 0);
        // The handle comes back at offset 184 of the answer; its low 16 bits are the slot.
        const uint32_t handle = answer[0].U32(184);
        EXPECT_EQ(handle & 0xFFFF, i) << "the job's slot";
        // State 1 with progress 0 is sent with the start's answer.
        EXPECT_EQ(states(ups, handle), "1:0 ");
        handles.push_back(handle);
        links.push_back(LinkOf(NetOf(ups, NET_TCP_CONNECT).at(0), 0x4000 + i));
    }
    // Job 0: the claim on its own connection, the start on the command connection.
    std::vector<UpMsg> ups = Open(bus, links[0]);
    std::vector<Sent> claim = SentPackets(ups, 1424);
    ASSERT_EQ(claim.size(), 1u);
    EXPECT_EQ(claim[0].logic, links[0].logic);
    EXPECT_EQ(Member(claim[0].Text(), "PlayMode"), "ByName");
    ups = DeviceJson(bus, links[0], 1425, 0x1234, kOk);
    std::vector<Sent> start = SentPackets(ups, 1420);
    ASSERT_EQ(start.size(), 1u);
    EXPECT_EQ(start[0].logic, lg.cmd.logic);
    EXPECT_EQ(Member(start[0].Text(), "Action"), "DownloadStart");
    EXPECT_EQ(NetOf(ups, NET_SEND_DATA).at(0).data.at(40 + 12), 2);
    // Once the device accepts the claim, state 2.
    EXPECT_EQ(states(ups, handles[0]), "2:0 ");
    // Data: bytes before the first frame start are passed over, the frames before the first
    // key frame go nowhere; then every frame, at once.
    const std::vector<uint8_t> stream = Cat({{0x00, 0x01, 0x7F},
                                             PFrame(Payload(40, 1)),
                                             KeyFrame(Payload(60, 2), 0, 10),
                                             PFrame(Payload(40, 3)),
                                             AudioFrame(Payload(20, 4))});
    std::vector<uint8_t> more;
    for (int i = 0; i < 19; ++i) {
        const std::vector<uint8_t> p = PFrame(Payload(30, static_cast<uint8_t>(10 + i)));
        more.insert(more.end(), p.begin(), p.end());
    }
    ups = Deliver(bus, links[0], DataPacket(1426, stream));
    std::vector<UpMsg> data = OrdersOf(ups, EVENT_REC_DOWNLOAD_DATA);
    ASSERT_EQ(data.size(), 3u);
    EXPECT_EQ(data[0].MsgType(), 2);
    EXPECT_EQ(data[0].U32(28), handles[0]);
    // The frame's payload begins 96 bytes into the event.
    EXPECT_EQ(std::vector<uint8_t>(data[0].data.begin() + 96, data[0].data.end()), Payload(60, 2));
    // Word 6 of the frame head; the P frame has none of its own.
    EXPECT_EQ(data[1].U32(32 + 24), 10u) << "a P frame gets the key frame's rate";
    EXPECT_EQ(data[2].U32(32), 1u) << "the audio frame";
    EXPECT_EQ(data[1].U32(32 + 56), 10u) << "total: the file's 10 seconds";
    EXPECT_EQ(states(ups, handles[0]), "2:0 ");
    // The last packet (head byte 13 = 1): its frames, the end mark repeating the last one,
    // state 3 with 100.
    ups = Deliver(bus, links[0], DataPacket(1426, more, 1));
    data = OrdersOf(ups, EVENT_REC_DOWNLOAD_DATA);
    ASSERT_EQ(data.size(), 20u);
    // Key, one P and 19 more P frames make 21 video frames; 21 / 10 is 2 seconds in whole numbers.
    EXPECT_EQ(data[18].U32(32 + 52), 2u) << "21 video frames at 10 per second";
    // The end mark has every word zero but word 12, set to 2, and repeats the last payload, seed
    // 10 + 18 = 28.
    EXPECT_EQ(data[19].U32(32 + 48), 2u);
    for (int w = 0; w < 15; ++w) {
        if (w != 12) {
            EXPECT_EQ(data[19].U32(32 + 4 * w), 0u) << w;
        }
    }
    EXPECT_EQ(std::vector<uint8_t>(data[19].data.begin() + 96, data[19].data.end()), Payload(30, 28));
    // Progress 20 matches position 2 of the 10-second total; then state 3 at 100.
    EXPECT_EQ(states(ups, handles[0]), "2:20 3:100 ");

    // Stopped by the client: no state event, its connection goes; an unknown handle is 0.
    ups = bus.Order(Order(ORDER_REC_DOWNLOAD_STOP, kCam, 0x80000C20u, {handles[0]}));
    EXPECT_EQ(states(ups, handles[0]), "");
    ASSERT_EQ(NetOf(ups, NET_TCP_DISCONNECT).size(), 1u);
    EXPECT_EQ(NetOf(ups, NET_TCP_DISCONNECT)[0].U32(20), links[0].logic);
    EXPECT_EQ(OrdersOf(ups, ORDER_REC_DOWNLOAD_STOP).at(0).Result(), 0);
    // A stopped handle, a handle whose bit 16 differs from a live one, and slot 0xFFFF are each
    // answered 0 with one message.
    for (uint32_t unknown : {handles[0], handles[1] ^ 0x10000u, 0x0000FFFFu}) {
        ups = bus.Order(Order(ORDER_REC_DOWNLOAD_STOP, kCam, 0x80000C21u, {unknown}));
        ASSERT_EQ(ups.size(), 1u);
        EXPECT_EQ(ups[0].Result(), 0);
    }
    // The ends that report: a refused connection (4), a refused claim (4), a file without a
    // key frame (progress only), a closed connection (3), a claim never answered (4).
    bus.AckConnect(links[1].request, links[1].busId);
    // Connect result 1003 ends job 1 with state 4.
    EXPECT_EQ(states(bus.FinishConnect(links[1].request, links[1].busId, 1003), handles[1]), "4:0 ");
    Open(bus, links[2]);
    // A claim Ret of 101 ends job 2 with state 4.
    EXPECT_EQ(states(DeviceJson(bus, links[2], 1425, 0x1234,
                                "{ \"Name\" : \"\", \"Ret\" : 101, \"SessionID\" : \"x\" }"),
                     handles[2]),
              "4:0 ");
    Open(bus, links[3]);
    DeviceJson(bus, links[3], 1425, 0x1234, kOk);
    // A last packet with no key frame gives only the end mark, yet the job still reports 2 and
    // then 3 at 100.
    ups = Deliver(bus, links[3],
                  DataPacket(1426, Cat({PFrame(Payload(40, 1)), AudioFrame(Payload(20, 2))}), 1));
    EXPECT_TRUE(OrdersOf(ups, EVENT_REC_DOWNLOAD_DATA).size() == 1u) << "only the end mark";
    EXPECT_EQ(states(ups, handles[3]), "2:0 3:100 ");
    // The link closing after the end reports state 3 with progress 0.
    EXPECT_EQ(states(bus.DeliverDisconnect(links[3].logic, links[3].busId), handles[3]), "3:0 ");
    Open(bus, links[4]);
    // Job 4's claim is never answered and job 5's link never opened; one timer pass at the limit
    // ends both with state 4.
    module.now += TBX_D_PVM_DP_HZXM_DOWNLOAD_WAIT_MS;
    ups = bus.Timer();
    EXPECT_EQ(states(ups, handles[4]), "4:0 ");
    EXPECT_EQ(states(ups, handles[5]), "4:0 ") << "still connecting";
    // Freed slots take new downloads.
    ups = bus.Order(StartPlay(ORDER_REC_DOWNLOAD_START, 0x80000C30u, Name()));
    EXPECT_EQ(OrdersOf(ups, ORDER_REC_DOWNLOAD_START).at(0).Result(), 0);
}

} // namespace
