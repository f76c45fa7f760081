// The SZQH module on a fake bus: the device's "head" block choosing the login form, login
// answers, keep-alives, live view through the monitor reply and the key-frame gate, media
// records and "PACK" pieces, the halt word, PTZ mapping, talk blocks and the log.
#include "TBX_LOG_Server.h"
#include "TBX_PVM_CODEC_Adpcm.h"
#include "TBX_PVM_CODEC_G711.h"
#include "TBX_PVM_DP_SZQH_Protocol.h"
#include "TBX_SYS_ByteOrder.h"
#include "TBX_TOOLS_Queue.h"
#include "clocked_rig.h"
#include "log_capture.h"
#include "module_harness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using tbxharness::UpMsg;

// Connection id of the camera under test; kCam + 1 is used for a camera the module never
// connected.
constexpr uint32_t kCam = 0x5A5A0001u;
// The bus-side id acked for the connect and named on every later delivery.
constexpr uint32_t kBus = 0x72000001u;
// Password carried in the connect; the login tests find it at 68 in the login packet, and the log
// tests search every captured line for it.
const char kPwd[] = "sz-Secret-77";

const tbxharness::QuietLog g_quietLog;

using LogCapture = tbxtest::LogCapture;

// Builds one device packet: 24 header bytes, then the body. The word at 4 counts every byte after
// the first eight, meaning the 16 header bytes from 8 to 24 plus the body. An empty body gives 16
// there and an 8-byte body gives 24. The code sits at 8, a caller-chosen word at 12, a fixed 10 at
// 16 and the bare body length at 20.
Bytes Packet(uint32_t code, const Bytes& body, uint32_t word12 = 0) {
    Bytes p(24);
    tbxbo::Put32(p.data(), 0x41414141u);
    tbxbo::Put32(p.data() + 4, static_cast<uint32_t>(body.size() + 16));
    tbxbo::Put32(p.data() + 8, code);
    tbxbo::Put32(p.data() + 12, word12);
    tbxbo::Put32(p.data() + 16, 10);
    tbxbo::Put32(p.data() + 20, static_cast<uint32_t>(body.size()));
    p.insert(p.end(), body.begin(), body.end());
    return p;
}

// The 64-byte block the device sends first, starting with "head". Its type word at 8 picks the
// login form. The word at 16 must be 3: the bad-head case passes 4 there and gets result 1.
Bytes Head(int type, uint32_t check10 = 10, uint32_t check3 = 3) {
    Bytes b(64, 0);
    memcpy(b.data(), "head", 4);
    tbxbo::Put32(b.data() + 8, static_cast<uint32_t>(type));
    tbxbo::Put32(b.data() + 12, check10);
    tbxbo::Put32(b.data() + 16, check3);
    return b;
}

// One media record (video: kind 1, frame type; audio: kind 7) as its packet carries it.
Bytes Record(uint32_t kind, uint32_t frameType, const Bytes& payload, uint32_t codec = 32) {
    // A 76-byte record header. The word at 12 is the record length less its first 16 bytes, so a
    // 5-byte payload gives 76 + 5 - 16 = 65. Frame type sits at 16, kind at 20, payload length at
    // 24 and picture size at 28 and 32. Byte 45 is the frame rate the pacing reads; 25 gives the
    // 30 ms period checked later. The word at 52 is the codec word, and 4 there halts the camera.
    // The position is at 48 and a microsecond time stamp at 60.
    Bytes r(76, 0);
    tbxbo::Put32(r.data(), 0x0A000001u);
    tbxbo::Put32(r.data() + 4, 0xFFFFFFFFu);
    tbxbo::Put32(r.data() + 12, static_cast<uint32_t>(76 + payload.size() - 16));
    tbxbo::Put32(r.data() + 16, frameType);
    tbxbo::Put32(r.data() + 20, kind);
    tbxbo::Put32(r.data() + 24, static_cast<uint32_t>(payload.size()));
    tbxbo::Put32(r.data() + 28, 352);
    tbxbo::Put32(r.data() + 32, 288);
    r[45] = 25;
    tbxbo::Put32(r.data() + 52, codec);
    tbxbo::Put64(r.data() + 60, 9000000);
    r.insert(r.end(), payload.begin(), payload.end());
    return r;
}

// A media data packet holding the given record bytes.
Bytes Media(const Bytes& records) {
    // An 8-byte prefix: four 'A' bytes and the length of the records that follow, not counting the
    // prefix. One record with a 5-byte payload gives a length of 81 and an 89-byte packet.
    Bytes p = {'A', 'A', 'A', 'A', 0, 0, 0, 0};
    tbxbo::Put32(p.data() + 4, static_cast<uint32_t>(records.size()));
    p.insert(p.end(), records.begin(), records.end());
    return p;
}

// Joins the parts in the given order; records joined this way share one media packet.
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// The connect order body built by the harness, with port 7000 and the given channel; user and
// password default to the ones the login tests look for.
Bytes ConnectBody(uint32_t cam, int ch, const char* user = "admin", const char* pwd = kPwd) {
    return tbxharness::ConnectBody(TBX_D_VENDOR_ID_SZQH, cam,
                                   {.port = 7000, .user = user, .pwd = pwd, .ch = ch});
}

// Keeps, in order, the bodies of the messages that ask the bus to send bytes to the device.
// Answers, media and connects are dropped, so an empty result means nothing went on the wire.
std::vector<Bytes> Sent(const std::vector<UpMsg>& ups) {
    std::vector<Bytes> out;
    for (const UpMsg& m : ups) {
        if (m.NetFunc() == NET_SEND_DATA) {
            out.push_back(m.Body());
        }
    }
    return out;
}

// One media frame as it went up; equality compares field by field, so whole sequences can be
// checked with one EXPECT_EQ.
struct Frame {
    int mediaType;
    int frameType;
    int codec;
    Bytes data;
    bool operator==(const Frame& o) const {
        return mediaType == o.mediaType && frameType == o.frameType && codec == o.codec && data == o.data;
    }
};
// Reads each ORDER_MEDIA_DATA message: media type at 28 (0 for video and 1 for audio in the cases
// below), frame type at 56, codec at 36 for video and at 60 otherwise, and the payload from 92 to
// the end. Messages of other orders are skipped.
std::vector<Frame> Frames(const std::vector<UpMsg>& ups) {
    std::vector<Frame> out;
    for (const UpMsg& m : ups) {
        if (m.OrderCode() != ORDER_MEDIA_DATA) {
            continue;
        }
        Frame f;
        f.mediaType = m.S32(28);
        f.frameType = m.S32(28 + 28);
        f.codec = f.mediaType == 0 ? m.S32(28 + 8) : m.S32(28 + 32);
        f.data.assign(m.data.begin() + 92, m.data.end());
        out.push_back(f);
    }
    return out;
}

// The module with its cameras in reach and the pacing timer's clock under the test's hand.
class TestModule : public TBX_C_PVM_DP_SZQH_Protocol {
  public:
    // Swaps the pacing clock the base class received for one that reads pace. A test then moves
    // the pacing timer only by adding to pace, while the rig's main clock is left alone.
    explicit TestModule(const _TBX_S_SYS_CLOCK& in_tClock) : TBX_C_PVM_DP_SZQH_Protocol(in_tClock) {
        m_tPaceClock = _TBX_S_SYS_CLOCK{&TestModule::PaceMs, this};
    }
    // Returns the module's camera for the connection id, cast to the SZQH camera type, or nullptr
    // when the module has none; tests read its queues and state directly through it.
    _TBX_S_PVM_DP_SZQH_CAMERA_DATA* Camera(uint32_t in_dwId) {
        return CameraOf(in_dwId) == nullptr ? nullptr
                                            : static_cast<_TBX_S_PVM_DP_SZQH_CAMERA_DATA*>(CameraOf(in_dwId));
    }
    // Atomic because the pacing timer reads it from its own thread while a test adds to it.
    std::atomic<int64_t> pace{5000000};

  private:
    // Clock callback; the user pointer is the TestModule given in the constructor.
    static int64_t PaceMs(void* user) { return static_cast<TestModule*>(user)->pace.load(); }
};

struct Rig : tbxharness::ClockedRig<TestModule> {
    Rig() : ClockedRig(TBX_D_VENDOR_ID_SZQH, 1000000) {}
    // The TCP connect message the module sent; its word at 316 is the connection id every later
    // delivery, redirect and disconnect names.
    UpMsg conn;

    // The connect sent and the connection standing; nothing answered yet.
    void Open(int ch = 2) {
        // The connect order must draw exactly one upward message, a TCP connect, which is then
        // acked with kBus and finished with 0.
        std::vector<UpMsg> ups = bus.Order(ORDER_CAMERA_CONNECT, 0x80000001u, ConnectBody(kCam, ch));
        ASSERT_EQ(ups.size(), 1u);
        ASSERT_EQ(ups[0].NetFunc(), NET_TCP_CONNECT);
        conn = ups[0];
        bus.AckConnect(conn, kBus);
        // Nothing goes up once the connect finishes: the module sends its login only after the
        // device's head block.
        EXPECT_TRUE(bus.FinishConnect(conn, kBus, 0).empty());
    }
    // Delivers bytes as if read from the device on this connection; the result is everything the
    // module sent up or out in reply.
    std::vector<UpMsg> Device(const Bytes& bytes) { return bus.DeliverData(conn.U32(316), kBus, bytes); }
    // Logged in as a device of the type; the connect's answer.
    int Login(int type = 103) {
        // The head block must draw exactly one login packet. The device's 0x10001 packet with an
        // 8-byte zero body accepts it and draws the connect answer, whose result is returned; -1
        // is returned when zero or several messages came.
        Open();
        std::vector<UpMsg> login = Device(Head(type));
        EXPECT_EQ(Sent(login).size(), 1u);
        std::vector<UpMsg> answer = Device(Packet(0x10001u, Bytes(8, 0)));
        return answer.size() == 1 ? answer[0].Result() : -1;
    }
    void Play() {
        // Opens live view on the connect's camera. The module sends one request and waits; a
        // kind-3 record with no payload, delivered as the device's reply, releases the open answer
        // with 0.
        _TBX_S_PVM_OB_OPEN_REALPLAY o{kCam, 0, 0};
        std::vector<UpMsg> ups = bus.Order(ORDER_OPEN_REALPLAY, 0x80000002u, tbxharness::BodyBytes(o));
        ASSERT_EQ(Sent(ups).size(), 1u);
        std::vector<UpMsg> answer = Device(Media(Record(3, 0, {})));
        ASSERT_EQ(answer.size(), 1u);
        EXPECT_EQ(answer[0].Result(), 0);
    }
};

TEST(SzqhModule, HeadBlockTypeChoosesTheLoginFormAndTheAcceptanceAnswersTheConnect) {
    // Type 103 gets the 144-byte login, while 104 and 300 get 162 bytes. In every form the code at
    // 8 is 0x1101, the user is at 32, the password at 68, and 10 is in the last word.
    for (const auto& [type, len] : std::vector<std::pair<int, size_t>>{{103, 144}, {104, 162}, {300, 162}}) {
        SCOPED_TRACE(type);
        Rig rig;
        rig.Open();
        const std::vector<Bytes> sent = Sent(rig.Device(Head(type)));
        ASSERT_EQ(sent.size(), 1u);
        const Bytes& p = sent[0];
        ASSERT_EQ(p.size(), len);
        EXPECT_EQ(tbxbo::Get32(p.data() + 8), 0x1101u);
        // User and password are read as zero-ended texts, so each must end in a zero inside the
        // packet.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.data() + 32)), "admin");
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.data() + 68)), kPwd);
        EXPECT_EQ(tbxbo::Get32(p.data() + len - 4), 10u);
        // The acceptance packet draws exactly one connect answer, with 0.
        std::vector<UpMsg> answer = rig.Device(Packet(0x10001u, Bytes(8, 0)));
        ASSERT_EQ(answer.size(), 1u);
        EXPECT_EQ(answer[0].OrderCode(), ORDER_CAMERA_CONNECT);
        EXPECT_EQ(answer[0].Result(), 0);
    }
}

TEST(SzqhModule, ALoginAfterAnotherDevicesLongerOneHasZerosBehindEachText) {
    for (const int type : {103, 104}) {
        SCOPED_TRACE(type);
        Rig rig;
        // Two devices, one after the other, through the one work buffer.
        const struct {
            uint32_t cam;
            const char* user;
            const char* pwd;
        } devices[] = {{kCam, "administrator-of-the-site", "a-long-password-0123456789-abc"},
                       {kCam + 1, "op", "pw"}};
        // The first device's user and password are longer than the second's. Any old bytes left in
        // the work buffer would show after "op" and "pw" in the second login.
        Bytes login;
        // busId starts at kBus and is incremented before use, so the two devices get kBus + 1 and
        // kBus + 2.
        uint32_t busId = kBus;
        for (const auto& d : devices) {
            std::vector<UpMsg> ups =
                rig.bus.Order(ORDER_CAMERA_CONNECT, 0x80000001u, ConnectBody(d.cam, 1, d.user, d.pwd));
            ASSERT_EQ(ups.size(), 1u);
            rig.bus.AckConnect(ups[0], ++busId);
            rig.bus.FinishConnect(ups[0], busId, 0);
            // Both devices greet with the same head type; after the loop, login holds the second
            // device's packet.
            const std::vector<Bytes> sent = Sent(rig.bus.DeliverData(ups[0].U32(316), busId, Head(type)));
            ASSERT_EQ(sent.size(), 1u);
            login = sent[0];
        }
        // The expected packet: the 24 header bytes as sent, 2 at 24, the two short texts, and 10
        // in the last word, with every other byte zero.
        const size_t len = type == 104 ? 162 : 144;
        Bytes want(len, 0);
        memcpy(want.data(), login.data(), 24);
        tbxbo::Put32(want.data() + 24, 2);
        memcpy(want.data() + 32, "op", 2);
        memcpy(want.data() + 68, "pw", 2);
        tbxbo::Put32(want.data() + len - 4, 10);
        EXPECT_EQ(login, want);
    }
}

TEST(SzqhModule, BadHeadOrRefusedLoginAnswersOneAndTheTimeLimitEndsTheDevice) {
    struct Case {
        const char* name;
        Bytes first;
        Bytes second;
    };
    // A refusal body whose first word is 2, which the case name calls a wrong password.
    Bytes refusal(8, 0);
    tbxbo::Put32(refusal.data(), 2);
    const std::vector<Case> cases = {
        {"check word 4 at 16", Head(103, 10, 4), {}},
        {"refused, wrong password", Head(103), Packet(0x10002u, refusal)},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        Rig rig;
        rig.Open();
        std::vector<UpMsg> ups = rig.Device(tc.first);
        // The bad head fails at once; the refusal case needs an accepted head first and then the
        // refusal packet.
        if (!tc.second.empty()) {
            ups = rig.Device(tc.second);
        }
        ASSERT_EQ(rig.bus.OrderMsgs(ORDER_CAMERA_CONNECT).size(), 1u);
        EXPECT_EQ(rig.bus.OrderMsgs(ORDER_CAMERA_CONNECT)[0].Result(), 1);
        // The refused device stays after its answer of 1 and goes only when the time limit passes.
        // It is still there 119000 ms on and gone after 1000 more, 120000 ms in all, with no
        // second connect answer.
        EXPECT_EQ(rig.module.TBX_F_PVM_DP_GetDevNum(), 1);
        rig.Timer(119000);
        EXPECT_EQ(rig.module.TBX_F_PVM_DP_GetDevNum(), 1);
        rig.Timer(1000);
        EXPECT_EQ(rig.module.TBX_F_PVM_DP_GetDevNum(), 0);
        EXPECT_EQ(rig.bus.OrderMsgs(ORDER_CAMERA_CONNECT).size(), 1u);
    }
}

TEST(SzqhModule, KeepAliveEveryThreeSecondsAndPasswordNeverLogged) {
    LogCapture log;
    Rig rig;
    ASSERT_EQ(rig.Login(), 0);
    // The keep-alive is a bare 8-byte media prefix with length zero.
    const std::vector<Bytes> keepAlive = {{'A', 'A', 'A', 'A', 0, 0, 0, 0}};
    // The first keep-alive goes out at the first timer pass after login and the next 3000 ms
    // later: nothing at 2999 ms, then one at the 3000th.
    EXPECT_EQ(Sent(rig.Timer(0)), keepAlive);
    EXPECT_TRUE(Sent(rig.Timer(2999)).empty());
    EXPECT_EQ(Sent(rig.Timer(1)), keepAlive);
    // Keep-alive replies are ignored; the device stays without any silence rule.
    EXPECT_TRUE(rig.Device({'A', 'A', 'A', 'A', 0, 0, 0, 0}).empty());
    // Ten minutes of timer passes with no data from the device still leave it connected.
    rig.Timer(600000);
    EXPECT_EQ(rig.module.TBX_F_PVM_DP_GetDevNum(), 1);
    // Every line captured since before the rig existed is searched for the password.
    for (const std::string& line : log.Lines()) {
        EXPECT_EQ(line.find(kPwd), std::string::npos) << line;
    }
}

TEST(SzqhModule, LiveViewPassesFramesFromTheFirstKeyFrame) {
    Rig rig;
    ASSERT_EQ(rig.Login(), 0);
    // Stream 1 on the connect's channel 2.
    _TBX_S_PVM_OB_OPEN_REALPLAY o{kCam, 1, 0};
    const std::vector<Bytes> req = Sent(rig.bus.Order(ORDER_OPEN_REALPLAY, 5, tbxharness::BodyBytes(o)));
    ASSERT_EQ(req.size(), 1u);
    // The start request is 60 bytes: the 24-byte header as sent, then zeros except byte 36.
    Bytes expect(60, 0);
    memcpy(expect.data(), req[0].data(), 24);
    expect[36] = 3; // channel 2 + 1 on stream 1
    EXPECT_EQ(req[0], expect);
    EXPECT_EQ(tbxbo::Get32(req[0].data() + 8), 0x1201u);
    // A second open while the first waits is refused.
    std::vector<UpMsg> again = rig.bus.Order(ORDER_OPEN_REALPLAY, 6, tbxharness::BodyBytes(o));
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].Result(), 3);
    // The kind-3 record answers the first open; the refused second open did not take its place.
    std::vector<UpMsg> answer = rig.Device(Media(Record(3, 0, {})));
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0].Result(), 0);

    // Three video payloads and a 24-byte audio format block; p0 comes before any key frame and
    // must not go up.
    const Bytes p0 = {0, 0, 0, 1, 0x41, 1};
    const Bytes i1 = {0, 0, 0, 1, 0x65, 2, 2};
    const Bytes p1 = {0, 0, 0, 1, 0x41, 3};
    Bytes fmt(24, 0);
    tbxbo::Put16(fmt.data(), 6);
    tbxbo::Put16(fmt.data() + 2, 1);
    tbxbo::Put32(fmt.data() + 4, 8000);
    tbxbo::Put32(fmt.data() + 12, 16);
    const Bytes alaw = {0xD5, 0x55, 0xD5};
    // Two media packets, each of whole records.
    std::vector<UpMsg> ups = rig.Device(Media(Cat({Record(1, 0, p0), Record(1, 1, i1)})));
    // The first packet carries p0 and key frame i1; the second carries the format block, an A-law
    // record (kind 7) and p1. p0 is dropped and i1 goes up as frame type 1 with codec 10. The
    // format block gives no frame, the A-law bytes go up as audio with codec 21, and p1 goes up as
    // frame type 2. So the device's frame type 1 stays 1 and 0 becomes 2.
    std::vector<UpMsg> more =
        rig.Device(Media(Cat({Record(4, 0, fmt), Record(7, 0, alaw), Record(1, 0, p1)})));
    ups.insert(ups.end(), more.begin(), more.end());
    EXPECT_EQ(Frames(ups), (std::vector<Frame>{{0, 1, 10, i1}, {1, 0, 21, alaw}, {0, 2, 10, p1}}));

    // A packet with 4 in its word at 60 halts the camera: nothing more goes up.
    Bytes halt = Record(1, 1, i1);
    // Record offset 52 is the word Record fills with the codec; behind the 8-byte media prefix it
    // sits at 60 in the packet. The packet after it in the same delivery is dropped as well.
    tbxbo::Put32(halt.data() + 52, 4);
    EXPECT_TRUE(Frames(rig.Device(Cat({Media(halt), Media(Record(1, 1, i1))}))).empty());

    // Closing sends the stop request for channel 2 on stream 1 and answers 0.
    std::vector<UpMsg> close = rig.bus.Order(ORDER_CLOSE_REALPLAY, 7, tbxharness::IdBody(kCam));
    // Closing draws exactly one request to the device, with code 0x1203 and 1 at byte 38.
    const std::vector<Bytes> stop = Sent(close);
    ASSERT_EQ(stop.size(), 1u);
    EXPECT_EQ(tbxbo::Get32(stop[0].data() + 8), 0x1203u);
    EXPECT_EQ(stop[0][36 + 2], 1);
    ASSERT_EQ(rig.bus.OrderMsgs(ORDER_CLOSE_REALPLAY).size(), 1u);
    EXPECT_EQ(rig.bus.OrderMsgs(ORDER_CLOSE_REALPLAY)[0].Result(), 0);
}

TEST(SzqhModule, PackPiecesReassembleIntoFrames) {
    Rig rig;
    ASSERT_EQ(rig.Login(), 0);
    rig.Play();
    // A 3000-byte payload with a varied pattern, beginning with 00 00 00 01 like the other video
    // payloads.
    Bytes key(3000);
    for (size_t i = 0; i < key.size(); ++i) {
        key[i] = static_cast<uint8_t>(i * 13);
    }
    key[0] = 0;
    key[1] = 0;
    key[2] = 0;
    key[3] = 1;
    // One record of 76 + 3000 = 3076 bytes behind the 8-byte prefix, 3084 bytes in all.
    const Bytes packet = Media(Record(1, 1, key));
    Bytes stream;
    // Splitting starts at 8, past the prefix, so the pieces carry only record bytes: 1000, 1000,
    // 1000 and 76.
    size_t at = 8;
    for (int i = 0; at < packet.size(); ++i) {
        const size_t n = std::min<size_t>(1000, packet.size() - at);
        Bytes piece(36, 0);
        tbxbo::Put32(piece.data() + 20, tbxbo::Get32(packet.data() + 4));
        tbxbo::Put32(piece.data() + 24, i == 0 ? 1 : 0);
        piece.insert(piece.end(), packet.begin() + static_cast<long>(at),
                     packet.begin() + static_cast<long>(at + n));
        at += n;
        // The body is the 12 bytes from piece offset 24 plus the piece's data, placed at 24 under
        // code 0x4B434150.
        const Bytes whole = Packet(0x4B434150u, Bytes(piece.begin() + 24, piece.end()));
        Bytes p = whole;
        // The header word at 20 is then overwritten with the whole record length, 3076, taken from
        // the media prefix. The word at 24 becomes 1 on the first piece only. So the first piece
        // carries both the total and the start mark.
        tbxbo::Put32(p.data() + 20, tbxbo::Get32(packet.data() + 4));
        tbxbo::Put32(p.data() + 24, i == 0 ? 1 : 0);
        stream.insert(stream.end(), p.begin(), p.end());
    }
    // All four pieces arrive in one delivery and come up as exactly one key frame carrying the
    // whole 3000-byte payload.
    EXPECT_EQ(Frames(rig.Device(stream)), (std::vector<Frame>{{0, 1, 10, key}}));
}

// A re-routed connection: the player is told to reopen, and the half record held from the old
// stream is gone, so the new stream's first record is read from its own start.
TEST(SzqhModule, RedirectResetsThePlayerAndDropsTheHeldHalfRecord) {
    Rig rig;
    ASSERT_EQ(rig.Login(), 0);
    rig.Play();
    const Bytes key = {0, 0, 0, 1, 0x65, 7, 7, 7};
    const Bytes old = Record(1, 1, key);
    // Only 40 of the record's 76 header bytes, too few to finish even the header; the module holds
    // them and sends nothing up.
    EXPECT_TRUE(Frames(rig.Device(Media(Bytes(old.begin(), old.begin() + 40)))).empty());
    std::vector<UpMsg> ups = rig.bus.DeliverRedirect(rig.conn.U32(316), kBus);
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(ups[0].OrderCode(), ORDER_MEDIA_DATA);
    // Media type 100 in the redirect's one message is the signal telling the player to reopen.
    EXPECT_EQ(ups[0].S32(28), 100);
    // A whole record right after the redirect gives the key frame. Had the 40 old bytes been kept,
    // the new bytes would have been read as their continuation.
    EXPECT_EQ(Frames(rig.Device(Media(Record(1, 1, key)))), (std::vector<Frame>{{0, 1, 10, key}}));
    // An id the bus no longer knows changes nothing.
    EXPECT_TRUE(rig.bus.DeliverRedirect(rig.conn.U32(316) + 1, kBus).empty());
}

TEST(SzqhModule, PtzMapsCommandsAndScalesTheSpeed) {
    Rig rig;
    ASSERT_EQ(rig.Login(), 0);
    struct Case {
        int cmd;
        uint32_t speed;
        uint32_t devCmd;
        uint32_t wireSpeed;
    };
    // speed 15 -> s 8 -> (8 * 8) / 15 = 4; speed 0 -> s 1 -> 0; any larger speed -> s 8; 25
    // (left-up) and 300 act as stop.
    const std::vector<Case> cases = {{21, 15, 3, 4}, {11, 0, 12, 0},         {29, 100, 29, 4},
                                     {25, 15, 0, 4}, {300, 15, 0, 4},        {-5, 15, 0, 4},
                                     {0, 8, 0, 2},   {21, 4000000000u, 3, 4}};
    // Commands 21, 11 and 29 become 3, 12 and 29, while 25, 300, -5 and 0 all become 0. Speed 8
    // gives 2 on the wire, and 4000000000 gives 4, the same as 100.
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.cmd);
        // Camera, command and speed, with the remaining fields zero.
        _TBX_S_PVM_OB_PTZ o{kCam, tc.cmd, tc.speed, 0, 0};
        std::vector<UpMsg> ups = rig.bus.Order(ORDER_PTZ, 9, tbxharness::BodyBytes(o));
        const std::vector<Bytes> sent = Sent(ups);
        ASSERT_EQ(sent.size(), 1u);
        // The PTZ packet is always 40 bytes: code 0x1702, 2 at 24, the wire speed at 28 and the
        // device command at 32.
        ASSERT_EQ(sent[0].size(), 40u);
        EXPECT_EQ(tbxbo::Get32(sent[0].data() + 8), 0x1702u);
        EXPECT_EQ(tbxbo::Get32(sent[0].data() + 24), 2u);
        EXPECT_EQ(tbxbo::Get32(sent[0].data() + 28), tc.wireSpeed);
        EXPECT_EQ(tbxbo::Get32(sent[0].data() + 32), tc.devCmd);
        ASSERT_EQ(rig.bus.OrderMsgs(ORDER_PTZ).size(), 1u);
        EXPECT_EQ(rig.bus.OrderMsgs(ORDER_PTZ)[0].Result(), 0);
        // Clearing the bus log after each case keeps OrderMsgs to that case's answer alone.
        rig.bus.ClearLog();
    }
}

// PCM bytes of the given samples, little-endian.
Bytes Pcm(const std::vector<short>& samples) {
    // Two bytes per sample, so 2000 samples give the 4000 PCM bytes the talk cases cut into
    // chunks.
    Bytes out(samples.size() * 2);
    for (size_t i = 0; i < samples.size(); ++i) {
        tbxbo::Put16(out.data() + 2 * i, static_cast<uint16_t>(samples[i]));
    }
    return out;
}

// The start-talk order body, its numbers passed through BodyBytes as given.
Bytes StartTalk(uint32_t cam) {
    _TBX_S_PVM_OB_START_TALK t{cam, 21, 8000, 16, 0, 1};
    return tbxharness::BodyBytes(t);
}

// pData points into pcm, so pcm must outlive the Order call that reads this body; each caller's
// part does.
Bytes TalkAudio(uint32_t cam, const Bytes& pcm) {
    _TBX_S_PVM_OB_MEDIA_DATA d{};
    d.dwCameraConnId = cam;
    d.pData = pcm.data();
    d.iDataLen = static_cast<int32_t>(pcm.size());
    return tbxharness::BodyBytes(d);
}

TEST(SzqhModule, TalkCodesBlocksByDeviceTypeAndSendsThemWhenAPacketIsFull) {
    // A rising and falling signal, the same for both codings.
    std::vector<short> samples(2000);
    for (size_t i = 0; i < samples.size(); ++i) {
        // (i * 997) % 20000 - 9000 stays within -9000 to 10999; for example, i = 21 gives 20937 %
        // 20000 - 9000 = -8063.
        samples[i] = static_cast<short>((static_cast<int>(i) * 997) % 20000 - 9000);
    }
    const Bytes pcm = Pcm(samples);
    // The blocks as the device must get them, from the whole signal coded in one run.
    Bytes alaw(samples.size());
    // A-law codes each sample into one byte on its own, so 2000 samples give 2000 bytes, and
    // coding in blocks gives the same bytes as one run.
    g711a_encode(alaw.data(), samples.data(), static_cast<int>(samples.size()));
    Bytes adpcm;
    // One ADPCM state runs across all blocks, so the expected bytes match only if the module
    // carries its coder state from block to block.
    adpcm_state_t st{};
    // Blocks of 320 samples (640 PCM bytes): six whole blocks fit in 2000 samples, up to 1920, and
    // the last 80 samples are left out.
    for (size_t at = 0; at + 320 <= samples.size(); at += 320) {
        char codes[160];
        adpcm_coder(samples.data() + at, codes, 320, &st);
        // Each block is an 8-byte head, holding the coder's valprev (low byte first) and its index
        // after coding that block, followed by 160 code bytes for 320 samples. That is 168 bytes a
        // block, so five blocks make 840.
        const Bytes block = {0,
                             1,
                             0x52,
                             0,
                             static_cast<uint8_t>(st.valprev & 0xFF),
                             static_cast<uint8_t>((st.valprev >> 8) & 0xFF),
                             static_cast<uint8_t>(st.index),
                             0};
        adpcm.insert(adpcm.end(), block.begin(), block.end());
        adpcm.insert(adpcm.end(), codes, codes + 160);
    }
    struct Case {
        int type;
        // PCM bytes per MEDIA_DATA order, and after which order the one packet leaves.
        std::vector<size_t> chunks;
        size_t sentAfter;
        uint32_t word12;
        Bytes audio;
    };
    // A-law: 700 bytes code two blocks and keep 60; the seventh 320-byte block brings the held
    // codes to 1120, of which 1024 go. ADPCM: five 640-byte blocks make the 840 bytes.
    const std::vector<Case> cases = {
        {103, {700, 260, 320, 320, 320, 320}, 5, 0, Bytes(alaw.begin(), alaw.begin() + 1024)},
        {104, {1000, 1000, 1200}, 2, 0xFFFFFFFFu, Bytes(adpcm.begin(), adpcm.begin() + 840)},
    };
    // A-law: the held codes reach 320 after the 700-byte chunk, then 480, 640, 800, 960 and 1120,
    // so the packet leaves at chunk 5. ADPCM: 1000 bytes make one block and keep 360; 360 + 1000
    // make two and keep 80; 80 + 1200 make two more, so the fifth block lands at chunk 2.
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.type);
        Rig rig;
        ASSERT_EQ(rig.Login(tc.type), 0);
        const std::vector<Bytes> begin = Sent(rig.bus.Order(ORDER_START_TALK, 20, StartTalk(kCam)));
        ASSERT_EQ(begin.size(), 1u);
        // The start request is a bare header with code 0x1B01 and all ones at 12; no answer goes
        // up until the device replies.
        EXPECT_EQ(begin[0], Packet(0x1B01u, {}, 0xFFFFFFFFu));
        EXPECT_TRUE(rig.bus.OrderMsgs(ORDER_START_TALK).empty());
        // The device accepts: one plain block of silence opens the talk, then the answer.
        std::vector<UpMsg> ups = rig.Device(Packet(0xB0001u, {}));
        const std::vector<Bytes> silence = Sent(ups);
        ASSERT_EQ(silence.size(), 1u);
        // The silence packet is an 84-byte head plus 1024 zero bytes, with 0 at 12 for both device
        // types, and it goes out before the start answer.
        ASSERT_EQ(silence[0].size(), 84u + 1024u);
        EXPECT_EQ(tbxbo::Get32(silence[0].data() + 8), 0x1B02u);
        EXPECT_EQ(tbxbo::Get32(silence[0].data() + 12), 0u);
        EXPECT_EQ(Bytes(silence[0].begin() + 84, silence[0].end()), Bytes(1024, 0));
        ASSERT_EQ(rig.bus.OrderMsgs(ORDER_START_TALK).size(), 1u);
        EXPECT_EQ(rig.bus.OrderMsgs(ORDER_START_TALK)[0].Result(), 0);

        size_t at = 0;
        for (size_t i = 0; i < tc.chunks.size(); ++i) {
            const Bytes part(pcm.begin() + static_cast<long>(at),
                             pcm.begin() + static_cast<long>(at + tc.chunks[i]));
            at += tc.chunks[i];
            ups = rig.bus.Order(ORDER_MEDIA_DATA, 21, TalkAudio(kCam, part));
            // Talk audio orders draw no answer, whether or not they fill a packet.
            EXPECT_TRUE(rig.bus.OrderMsgs(ORDER_MEDIA_DATA).empty()); // never answered
            const std::vector<Bytes> sent = Sent(ups);
            if (i != tc.sentAfter) {
                EXPECT_TRUE(sent.empty()) << i;
                continue;
            }
            ASSERT_EQ(sent.size(), 1u);
            const Bytes& p = sent[0];
            ASSERT_EQ(p.size(), 84u + tc.audio.size());
            // The expected 84-byte head: the Packet header for a body of 60 plus the audio length,
            // with the case's word at 12, 7 at 28, the audio length at 32 and 512 at 60, all else
            // zero.
            Bytes head(84, 0);
            memcpy(head.data(), Packet(0x1B02u, Bytes(60 + tc.audio.size(), 0), tc.word12).data(), 24);
            tbxbo::Put32(head.data() + 28, 7);
            tbxbo::Put32(head.data() + 32, static_cast<uint32_t>(tc.audio.size()));
            tbxbo::Put32(head.data() + 60, 512);
            EXPECT_EQ(Bytes(p.begin(), p.begin() + 84), head);
            EXPECT_EQ(Bytes(p.begin() + 84, p.end()), tc.audio);
        }
        // Stop sends a bare 0x1B03 header with all ones at 12 and answers 0.
        const std::vector<Bytes> stop = Sent(rig.bus.Order(ORDER_STOP_TALK, 22, tbxharness::IdBody(kCam)));
        EXPECT_EQ(stop, (std::vector<Bytes>{Packet(0x1B03u, {}, 0xFFFFFFFFu)}));
        ASSERT_EQ(rig.bus.OrderMsgs(ORDER_STOP_TALK).size(), 1u);
        EXPECT_EQ(rig.bus.OrderMsgs(ORDER_STOP_TALK)[0].Result(), 0);
    }
}

TEST(SzqhModule, TalkRefusalsAndMissingCameraAnswers) {
    Rig rig;
    ASSERT_EQ(rig.Login(), 0);
    // The device refuses the talk: 1, and no block of silence.
    ASSERT_EQ(Sent(rig.bus.Order(ORDER_START_TALK, 30, StartTalk(kCam))).size(), 1u);
    // The device's 0xB0002 refuses the talk: the answer is 1 and no silence packet is sent.
    EXPECT_TRUE(Sent(rig.Device(Packet(0xB0002u, {}))).empty());
    ASSERT_EQ(rig.bus.OrderMsgs(ORDER_START_TALK).size(), 1u);
    EXPECT_EQ(rig.bus.OrderMsgs(ORDER_START_TALK)[0].Result(), 1);
    // An unknown camera: 1 at once, nothing sent; its audio goes quietly.
    LogCapture log;
    for (const auto& [code, body] : std::vector<std::pair<int, Bytes>>{
             {ORDER_START_TALK, StartTalk(kCam + 1)}, {ORDER_STOP_TALK, tbxharness::IdBody(kCam + 1)}}) {
        std::vector<UpMsg> ups = rig.bus.Order(code, 31, body);
        EXPECT_TRUE(Sent(ups).empty());
        ASSERT_EQ(ups.size(), 1u);
        EXPECT_EQ(ups[0].Result(), 1);
    }
    // Audio for an unknown camera draws nothing at all, neither a send nor an answer; only the log
    // text below shows it was handled.
    EXPECT_TRUE(rig.bus.Order(ORDER_MEDIA_DATA, 32, TalkAudio(kCam + 1, Bytes(2000, 1))).empty());
    // The module's texts spell the talk and audio orders its own way.
    for (const char* text : {"TBX_F_PVM_SZQH_DoOrderData_ORDER_SATRT_TALK "
                             "TBX_F_PVM_SZQH_QueryCameraDataByCameraConnId fail.",
                             "TBX_F_PVM_SZQH_DoOrderData_ORDER_STOP_TALK "
                             "TBX_F_PVM_SZQH_QueryCameraDataByCameraConnId fail.",
                             "TBX_F_PVM_SZQH_DoOrderData_ORDER_SEND_MEDIA "
                             "TBX_F_PVM_SZQH_QueryCameraDataByCameraConnId fail."}) {
        EXPECT_TRUE(log.Saw(text)) << text;
    }
}

// Local time of the tests' device: a fixed zone eight hours east of UTC, no daylight saving.
struct PinnedZone {
    // "CST-8" is a POSIX TZ string with no daylight rule. tzset makes localtime_r in this process
    // use it, and the setting outlasts this object.
    PinnedZone() {
        setenv("TZ", "CST-8", 1);
        tzset();
    }
};
// 2026-03-04 05:06:07 and 09:00:00 in that zone.
constexpr uint32_t kT0 = 1772571967u;
// kT1 - kT0 is 14033 seconds, the 3 h 53 min 53 s between the two times.
constexpr uint32_t kT1 = 1772586000u;

// 12 bytes: year and month as 16-bit words, then day, hour, minute and second as one byte each,
// and four zero bytes.
Bytes DateTime(int y, int mo, int d, int h, int mi, int sec) {
    Bytes b(12, 0);
    tbxbo::Put16(b.data(), static_cast<uint16_t>(y));
    tbxbo::Put16(b.data() + 2, static_cast<uint16_t>(mo));
    b[4] = static_cast<uint8_t>(d);
    b[5] = static_cast<uint8_t>(h);
    b[6] = static_cast<uint8_t>(mi);
    b[7] = static_cast<uint8_t>(sec);
    return b;
}

// 36 bytes: camera at 0, window start at 4, window end at 16 and file type at 28; every search
// uses the same window.
Bytes SearchBody(uint32_t cam, uint32_t fileType) {
    Bytes b(36, 0);
    tbxbo::Put32(b.data(), cam);
    const Bytes from = DateTime(2026, 3, 4, 5, 6, 7);
    const Bytes to = DateTime(2026, 3, 4, 9, 0, 0);
    std::copy(from.begin(), from.end(), b.begin() + 4);
    std::copy(to.begin(), to.end(), b.begin() + 16);
    tbxbo::Put32(b.data() + 28, fileType);
    return b;
}

// A search answer of the given entries (device type, channel, start, end).
Bytes SearchReply(const std::vector<std::vector<int32_t>>& entries) {
    // A 16-byte zero head, then 24 bytes per entry, with the entry's four words at 8 to 24 and its
    // first 8 bytes zero; n entries make a 16 + 24n body.
    Bytes body(16, 0);
    for (const auto& e : entries) {
        Bytes x(24, 0);
        for (size_t i = 0; i < 4; ++i) {
            tbxbo::Put32(x.data() + 8 + 4 * i, static_cast<uint32_t>(e[i]));
        }
        body.insert(body.end(), x.begin(), x.end());
    }
    return Packet(0x50001u, body);
}

TEST(SzqhModule, RecordSearchMapsTypesAndAnswersWithTheDevicesEntries) {
    PinnedZone zone;
    struct Case {
        uint32_t fileType;
        int32_t devType;
        uint32_t selector;
    };
    // File types 255 and 3 go to the device as -1 with selector 3; file types 4, 1, 2 and 8 go as
    // 1, 2, 4 and 8 with selector 2.
    const Case cases[] = {{255, -1, 3}, {4, 1, 2}, {1, 2, 2}, {2, 4, 2}, {8, 8, 2}, {3, -1, 3}};
    Rig rig;
    ASSERT_EQ(rig.Login(), 0);
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.fileType);
        rig.bus.ClearLog();
        const std::vector<Bytes> sent =
            Sent(rig.bus.Order(ORDER_QUERY_RECFILE, 40, SearchBody(kCam, tc.fileType)));
        ASSERT_EQ(sent.size(), 1u);
        // The 68-byte search request: selector at 24, 1 at 28, the 64-bit 4 at 32 and at 40,
        // window start and end in seconds at 48 and 52, and the device type at 60.
        Bytes want = Packet(0x1501u, Bytes(44, 0));
        tbxbo::Put32(want.data() + 24, tc.selector);
        tbxbo::Put32(want.data() + 28, 1);
        tbxbo::Put64(want.data() + 32, 4); // channel 2
        tbxbo::Put64(want.data() + 40, 4);
        // The local window written in SearchBody equals kT0 and kT1 only under the pinned zone.
        tbxbo::Put32(want.data() + 48, kT0);
        tbxbo::Put32(want.data() + 52, kT1);
        tbxbo::Put32(want.data() + 60, static_cast<uint32_t>(tc.devType));
        EXPECT_EQ(sent[0], want);
        // Nothing is answered until the device replies.
        EXPECT_TRUE(rig.bus.OrderMsgs(ORDER_QUERY_RECFILE).empty());
        // The empty reply closes each search before the next case opens one.
        rig.Device(SearchReply({}));
    }

    // The answer: one record-file entry per device entry, named for the play order.
    rig.bus.ClearLog();
    const std::vector<std::vector<int32_t>> entries = {
        {2, 2, static_cast<int32_t>(kT0), static_cast<int32_t>(kT0 + 600)},
        {3, 2, static_cast<int32_t>(kT0 + 600), static_cast<int32_t>(kT1)},
        {1, 2, static_cast<int32_t>(kT0), static_cast<int32_t>(kT0 + 1)},
        {8, 2, static_cast<int32_t>(kT0), static_cast<int32_t>(kT0 + 2)}};
    rig.bus.Order(ORDER_QUERY_RECFILE, 41, SearchBody(kCam, 255));
    rig.Device(SearchReply(entries));
    const std::vector<UpMsg> answers = rig.bus.OrderMsgs(ORDER_QUERY_RECFILE);
    ASSERT_EQ(answers.size(), 1u);
    const UpMsg& a = answers[0];
    // A 60-byte head plus 172 bytes per entry, so four entries make 748 bytes. The word at 20
    // counts from byte 24: 36 + 688 = 724.
    ASSERT_EQ(a.data.size(), 60u + 172u * entries.size());
    EXPECT_EQ(a.Result(), 0);
    EXPECT_EQ(a.TransId(), 41u);
    EXPECT_EQ(a.U32(20), 36u + 172u * entries.size());
    EXPECT_EQ(a.U32(56), entries.size());
    // Device types 2, 3, 1 and 8 come back as file types 1, 255, 4 and 8. This reverses the search
    // mapping for 1, 4 and 8, and device type 3 comes back as 255.
    const uint32_t fileTypes[] = {1, 255, 4, 8};
    for (size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(i);
        const uint8_t* e = a.data.data() + 60 + 172 * i;
        // Names are start-end-chN with the times in seconds, so entry 0's name equals kFile.
        const std::string name = std::to_string(entries[i][2]) + "-" + std::to_string(entries[i][3]) + "-ch2";
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(e)), name);
        // The length at 128 is end minus start in seconds: 600 for entry 0 and 14033 - 600 = 13433
        // for entry 1.
        EXPECT_EQ(tbxbo::Get32(e + 128), static_cast<uint32_t>(entries[i][3] - entries[i][2]));
        EXPECT_EQ(tbxbo::Get32(e + 132), 0u);
        EXPECT_EQ(tbxbo::Get32(e + 136), fileTypes[i]);
        // Times as the device's local clock reads them.
        const time_t start = static_cast<time_t>(entries[i][2]);
        struct tm t;
        localtime_r(&start, &t);
        EXPECT_EQ(Bytes(e + 140, e + 152),
                  DateTime(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec));
    }
    // Entry 0 starts at kT0, so its local time must read back as the very window start that
    // SearchBody wrote.
    EXPECT_EQ(Bytes(a.data.begin() + 60 + 140, a.data.begin() + 60 + 152), DateTime(2026, 3, 4, 5, 6, 7));
    // Answered once: a later refusal finds nothing waiting.
    rig.Device(Packet(0x50002u, {}));
    EXPECT_EQ(rig.bus.OrderMsgs(ORDER_QUERY_RECFILE).size(), 1u);

    // No entries: a 60-byte answer with count 0. A refusal: 1.
    rig.bus.ClearLog();
    rig.bus.Order(ORDER_QUERY_RECFILE, 42, SearchBody(kCam, 255));
    rig.Device(SearchReply({}));
    rig.bus.Order(ORDER_QUERY_RECFILE, 43, SearchBody(kCam, 255));
    rig.Device(Packet(0x50002u, {}));
    const std::vector<UpMsg> more = rig.bus.OrderMsgs(ORDER_QUERY_RECFILE);
    ASSERT_EQ(more.size(), 2u);
    EXPECT_EQ(more[0].data.size(), 60u);
    EXPECT_EQ(more[0].U32(56), 0u);
    EXPECT_EQ(more[1].Result(), 1);
    // A body length claiming more entries than came gives the entries that came.
    rig.bus.ClearLog();
    rig.bus.Order(ORDER_QUERY_RECFILE, 44, SearchBody(kCam, 255));
    Bytes lying = SearchReply({entries[0]});
    // The word at 20 claims 50 entries (1216 body bytes), while the word at 4 still frames the
    // packet at a 40-byte body; only the one entry present is counted.
    tbxbo::Put32(lying.data() + 20, 16 + 24 * 50);
    rig.Device(lying);
    ASSERT_EQ(rig.bus.OrderMsgs(ORDER_QUERY_RECFILE).size(), 1u);
    EXPECT_EQ(rig.bus.OrderMsgs(ORDER_QUERY_RECFILE)[0].U32(56), 1u);
}

TEST(SzqhModule, SearchNeverAnsweredGetsFourAfterThirtySeconds) {
    PinnedZone zone;
    Rig rig;
    ASSERT_EQ(rig.Login(), 0);
    rig.bus.Order(ORDER_QUERY_RECFILE, 45, SearchBody(kCam, 255));
    // No answer at 29999 ms; result 4 arrives exactly at 30000.
    rig.Timer(29999);
    EXPECT_TRUE(rig.bus.OrderMsgs(ORDER_QUERY_RECFILE).empty());
    rig.Timer(1);
    ASSERT_EQ(rig.bus.OrderMsgs(ORDER_QUERY_RECFILE).size(), 1u);
    EXPECT_EQ(rig.bus.OrderMsgs(ORDER_QUERY_RECFILE)[0].Result(), 4);
    // The late reply and a further minute draw no second answer.
    rig.Device(SearchReply({}));
    rig.Timer(60000);
    EXPECT_EQ(rig.bus.OrderMsgs(ORDER_QUERY_RECFILE).size(), 1u);
    // An unknown camera: 1 at once, nothing sent.
    std::vector<UpMsg> ups = rig.bus.Order(ORDER_QUERY_RECFILE, 46, SearchBody(kCam + 1, 255));
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(ups[0].Result(), 1);
}

Bytes PlayBody(uint32_t cam, const std::string& name) {
    // 160 bytes: the camera, then the name in the 128 bytes from 4, cut at 128; bytes from 132 on
    // stay zero.
    Bytes b(160, 0);
    tbxbo::Put32(b.data(), cam);
    memcpy(b.data() + 4, name.data(), std::min<size_t>(name.size(), 128));
    return b;
}

// Camera, control code and value; in the tests below codes 1, 2 and 4 pause, resume and seek.
Bytes Ctrl(uint32_t cam, int code, uint32_t value = 0) {
    _TBX_S_PVM_OB_CTRL_PLAY_RECFILE c{cam, code, value};
    return tbxharness::BodyBytes(c);
}

// A played video record: its time stamp (seconds, given in microseconds) and position word.
Bytes Played(uint32_t frameType, uint8_t tag, uint64_t timeUs, uint32_t pos) {
    // A video record whose payload is 00 00 00 01 followed by the tag, so each frame can be told
    // apart by its last byte.
    Bytes r = Record(1, frameType, {0, 0, 0, 1, tag});
    tbxbo::Put64(r.data() + 60, timeUs);
    tbxbo::Put32(r.data() + 48, pos);
    return r;
}

// The requests sent, keep-alives left out.
std::vector<Bytes> Requests(const std::vector<UpMsg>& ups) {
    // Keep-alives are exactly 8 bytes and every request is longer, so the size alone separates
    // them.
    std::vector<Bytes> out;
    for (const Bytes& b : Sent(ups)) {
        if (b.size() > 8) {
            out.push_back(b);
        }
    }
    return out;
}

// The name the search gave entry 0: kT0 to kT0 + 600 on channel 2, a 600-second window.
const std::string kFile = std::to_string(kT0) + "-" + std::to_string(kT0 + 600) + "-ch2";

// One expiry of the camera's pacing timer (its clock stepped one period, then waited for),
// then the bus's timer pass: what went up and out.
std::vector<UpMsg> PaceTick(Rig& rig) {
    _TBX_S_PVM_DP_SZQH_CAMERA_DATA* cam = rig.module.Camera(kCam);
    // A tick needs a camera with a tick queue and a positive period; without them nothing is
    // stepped.
    EXPECT_TRUE(cam != nullptr && cam->hTickQueue != nullptr && cam->iPacePeriodMs > 0);
    if (cam == nullptr || cam->hTickQueue == nullptr) {
        return {};
    }
    const int before = TBX_F_TOOLS_QUEUE_GetCount(cam->hTickQueue);
    // Stepping the pacing clock by one period lets the timer thread queue a tick.
    rig.module.pace += cam->iPacePeriodMs;
    bool ticked = false;
    // Up to 20000 waits of 500 µs, ten seconds in all, for the count to rise above its value
    // before the step.
    for (int i = 0; i < 20000 && !ticked; ++i) {
        ticked = TBX_F_TOOLS_QUEUE_GetCount(cam->hTickQueue) > before;
        if (!ticked) {
            usleep(500);
        }
    }
    EXPECT_TRUE(ticked);
    // Timer(0) then spends the queued tick on the test's thread, which is where frames and
    // requests go up.
    return rig.Timer(0);
}

TEST(SzqhModule, PlayOrderNeedsANameTheSearchGaveAndSendsThePlayRequest) {
    Rig rig;
    ASSERT_EQ(rig.Login(), 0);
    // Names the search could not have given: no dashes, "ch" with no number, a number with
    // trailing text, no channel part, 128 digits filling the field, and the empty name. Each is
    // answered 1 and sends nothing.
    const std::vector<std::string> bad = {"abc", "1-2-ch", "1-2-ch3x", "1-2", std::string(128, '1'), ""};
    for (const std::string& name : bad) {
        SCOPED_TRACE(name);
        std::vector<UpMsg> ups = rig.bus.Order(ORDER_START_PLAY_RECFILE, 50, PlayBody(kCam, name));
        EXPECT_TRUE(Sent(ups).empty());
        ASSERT_EQ(ups.size(), 1u);
        EXPECT_EQ(ups[0].Result(), 1);
    }
    std::vector<UpMsg> ups = rig.bus.Order(ORDER_START_PLAY_RECFILE, 51, PlayBody(kCam, kFile));
    const std::vector<Bytes> sent = Sent(ups);
    ASSERT_EQ(sent.size(), 1u);
    // The play request, also 68 bytes: all ones at 24 and 60, 1 at 28, 4 at 32 and 40, and the
    // window taken from the name, kT0 to kT0 + 600, at 48 and 52.
    Bytes want = Packet(0x1502u, Bytes(44, 0));
    tbxbo::Put32(want.data() + 24, 0xFFFFFFFFu);
    tbxbo::Put32(want.data() + 28, 1);
    tbxbo::Put64(want.data() + 32, 4);
    tbxbo::Put64(want.data() + 40, 4);
    tbxbo::Put32(want.data() + 48, kT0);
    tbxbo::Put32(want.data() + 52, kT0 + 600);
    tbxbo::Put32(want.data() + 60, 0xFFFFFFFFu);
    EXPECT_EQ(sent[0], want);
    // The play order is answered 0 as soon as its request goes out.
    EXPECT_EQ(rig.bus.OrderMsgs(ORDER_START_PLAY_RECFILE).back().Result(), 0);
}

TEST(SzqhModule, PacingPeriodFollowsTheFrameRate) {
    // A rate of zero or less gives 100 ms, the same period a camera has before any frame rate is
    // known. 25 gives 30, 100 and 120 give 20, 92 gives 10 and 1 gives 111.
    const std::vector<std::pair<int, int>> cases = {{25, 30},  {0, 100}, {-3, 100}, {120, 20},
                                                    {100, 20}, {92, 10}, {1, 111}};
    for (const auto& [rate, ms] : cases) {
        EXPECT_EQ(TBX_F_PVM_SZQH_PacePeriodMs(rate), ms) << rate;
    }
}

TEST(SzqhModule, PlaybackGoesUpOneFramePerTickAndAsksForMoreWhenLow) {
    Rig rig;
    ASSERT_EQ(rig.Login(), 0);
    rig.bus.Order(ORDER_START_PLAY_RECFILE, 60, PlayBody(kCam, kFile));
    _TBX_S_PVM_DP_SZQH_CAMERA_DATA* cam = rig.module.Camera(kCam);
    ASSERT_NE(cam, nullptr);
    // Nothing queued: the device is asked for frames at once.
    const std::vector<Bytes> first = Requests(rig.Timer(0));
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(tbxbo::Get32(first[0].data() + 8), 0x150Bu);
    EXPECT_EQ(cam->iPacePeriodMs, 100); // no frame rate known yet

    // Twelve frames, a quarter second apart, positions 100-111: queued, none up yet.
    Bytes records;
    for (uint32_t i = 0; i < 12; ++i) {
        // Frame i has position 100 + i and time kT0 + 0.25 i seconds; only frame 0 is a key frame.
        const Bytes r =
            Played(i == 0 ? 1 : 0, static_cast<uint8_t>(i), (kT0 * 1000000ull) + i * 250000ull, 100 + i);
        records.insert(records.end(), r.begin(), r.end());
    }
    EXPECT_TRUE(Frames(rig.Device(Media(records))).empty());
    // Arriving frames only fill the queue; they go up one per tick.
    EXPECT_EQ(TBX_F_TOOLS_QUEUE_GetCount(cam->hFrameQueue), 12);
    // The key frame's 25 per second: 30 ms; 12 frames queued, so no frame request.
    EXPECT_TRUE(Requests(rig.Timer(0)).empty());
    EXPECT_EQ(cam->iPacePeriodMs, 30);

    // Three ticks, one frame each, taken in queue order with tags 0, 1 and 2.
    for (uint32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        rig.nowMs += i == 2 ? 1000 : 0; // a second after the first request
        std::vector<UpMsg> ups = PaceTick(rig);
        const std::vector<Frame> f = Frames(ups);
        ASSERT_EQ(f.size(), 1u);
        EXPECT_EQ(f[0].data, (Bytes{0, 0, 0, 1, static_cast<uint8_t>(i)}));
        const UpMsg& m = *std::find_if(ups.begin(), ups.end(),
                                       [](const UpMsg& u) { return u.OrderCode() == ORDER_MEDIA_DATA; });
        // i / 4 is 0 for every i here, since kT0 + 0.25 i is less than a second past the window
        // start.
        EXPECT_EQ(m.U32(28 + 52), i / 4);   // seconds from the window start
        EXPECT_EQ(m.U32(28 + 56), 600u);    // the window's length
        EXPECT_EQ(m.U32(28 + 20), 100 + i); // the frame's position
        const std::vector<Bytes> sent = Requests(ups);
        if (i < 2) {
            EXPECT_TRUE(sent.empty());
            continue;
        }
        // Nine frames left: the device is asked for more from the last frame cut.
        ASSERT_EQ(sent.size(), 1u);
        // The 0x150B request holds 1 at 28 and, at 56, position 111, that of the last frame
        // queued.
        Bytes want = Packet(0x150Bu, Bytes(44, 0));
        tbxbo::Put32(want.data() + 28, 1);
        tbxbo::Put32(want.data() + 56, 111);
        EXPECT_EQ(sent[0], want);
    }
    // At most one frame request a second.
    EXPECT_TRUE(Requests(PaceTick(rig)).empty());
    // 1000 ms later the next request may go, and one does.
    EXPECT_EQ(Requests(rig.Timer(1000)).size(), 1u);

    // Paused: ticks pile up, frames keep queuing, nothing goes up.
    EXPECT_EQ(rig.bus.Order(ORDER_CTRL_PLAY_RECFILE, 61, Ctrl(kCam, 1))[0].Result(), 0);
    // Pausing is answered 0 at once; each step below adds a period and waits for its tick, and
    // none of them is spent.
    for (int i = 0; i < 3; ++i) {
        const int before = TBX_F_TOOLS_QUEUE_GetCount(cam->hTickQueue);
        // The period is read afresh each step; it stays 30 ms as long as no new frame rate comes.
        rig.module.pace += cam->iPacePeriodMs;
        for (int k = 0; k < 20000 && TBX_F_TOOLS_QUEUE_GetCount(cam->hTickQueue) == before; ++k) {
            usleep(500);
        }
    }
    EXPECT_GE(TBX_F_TOOLS_QUEUE_GetCount(cam->hTickQueue), 3);
    // A 13th frame, position 112, joins the queue: 12 minus the four ticks so far leaves 8, and
    // this one makes 9.
    rig.Device(Media(Played(0, 0x70, (kT0 + 5) * 1000000ull, 112)));
    EXPECT_TRUE(Frames(rig.Timer(0)).empty());
    EXPECT_EQ(TBX_F_TOOLS_QUEUE_GetCount(cam->hFrameQueue), 9);
    // Resumed: one old tick is spent, no burst.
    EXPECT_EQ(rig.bus.Order(ORDER_CTRL_PLAY_RECFILE, 62, Ctrl(kCam, 2))[0].Result(), 0);
    // After resuming, one timer pass gives exactly one frame although three or more ticks are
    // queued.
    EXPECT_EQ(Frames(rig.Timer(0)).size(), 1u);
    EXPECT_EQ(TBX_F_TOOLS_QUEUE_GetCount(cam->hFrameQueue), 8);

    // Seek to 30 s: stop, queued frames dropped, the cache cleared, play from the window
    // start + 30; the next frames count from the window start.
    std::vector<UpMsg> seek = rig.bus.Order(ORDER_CTRL_PLAY_RECFILE, 63, Ctrl(kCam, 4, 30));
    const std::vector<Bytes> seekSent = Requests(seek);
    // Seeking sends a stop (0x1507), then a play (0x1502) from kT0 + 30 to the window's end, and
    // asks the bus once to clear its cache.
    ASSERT_EQ(seekSent.size(), 2u);
    EXPECT_EQ(tbxbo::Get32(seekSent[0].data() + 8), 0x1507u);
    EXPECT_EQ(tbxbo::Get32(seekSent[1].data() + 8), 0x1502u);
    EXPECT_EQ(tbxbo::Get32(seekSent[1].data() + 48), kT0 + 30);
    EXPECT_EQ(tbxbo::Get32(seekSent[1].data() + 52), kT0 + 600);
    EXPECT_EQ(std::count_if(seek.begin(), seek.end(),
                            [](const UpMsg& u) { return u.NetFunc() == NET_REQU_CLEAR_CACHE; }),
              1);
    EXPECT_EQ(TBX_F_TOOLS_QUEUE_GetCount(cam->hFrameQueue), 0);
    // A frame at kT0 + 30.5 s reports 30 seconds from the window start, which stays kT0 after a
    // seek.
    rig.Device(Media(Played(1, 0x30, (kT0 + 30) * 1000000ull + 500000, 900)));
    std::vector<UpMsg> ups = PaceTick(rig);
    ASSERT_EQ(Frames(ups).size(), 1u);
    EXPECT_EQ(
        std::find_if(ups.begin(), ups.end(), [](const UpMsg& u) { return u.OrderCode() == ORDER_MEDIA_DATA; })
            ->U32(28 + 52),
        30u);

    // Stop: the stop request, 0, and frames after it are dropped.
    std::vector<UpMsg> stop = rig.bus.Order(ORDER_STOP_PLAY_RECFILE, 64, tbxharness::IdBody(kCam));
    // The stop request is a bare 0x1507 with 1 at 28, answered 0.
    Bytes stopReq = Packet(0x1507u, Bytes(44, 0));
    tbxbo::Put32(stopReq.data() + 28, 1);
    EXPECT_EQ(Requests(stop), std::vector<Bytes>{stopReq});
    EXPECT_EQ(rig.bus.OrderMsgs(ORDER_STOP_PLAY_RECFILE).back().Result(), 0);
    // A frame arriving after the stop is not queued.
    rig.Device(Media(Played(1, 0x31, kT0 * 1000000ull, 901)));
    EXPECT_EQ(TBX_F_TOOLS_QUEUE_GetCount(cam->hFrameQueue), 0);
    std::vector<UpMsg> unknown = rig.bus.Order(ORDER_STOP_PLAY_RECFILE, 65, tbxharness::IdBody(kCam + 1));
    ASSERT_EQ(unknown.size(), 1u);
    EXPECT_EQ(unknown[0].Result(), 1);
    EXPECT_EQ(cam->iRealplayFlowState, TBX_D_PVM_DP_SZQH_PLAY_STATE_BACK_STOPPED);
}

TEST(SzqhModule, ASecondPlayStartsOnAnEmptyQueueAndTheCameraTakesItsTimerAlong) {
    Rig rig;
    ASSERT_EQ(rig.Login(), 0);
    rig.bus.Order(ORDER_START_PLAY_RECFILE, 70, PlayBody(kCam, kFile));
    rig.Timer(0);
    _TBX_S_PVM_DP_SZQH_CAMERA_DATA* cam = rig.module.Camera(kCam);
    ASSERT_NE(cam, nullptr);
    // Two frames queued under the first play.
    rig.Device(Media(Cat({Played(1, 1, kT0 * 1000000ull, 1), Played(0, 2, kT0 * 1000000ull, 2)})));
    EXPECT_EQ(TBX_F_TOOLS_QUEUE_GetCount(cam->hFrameQueue), 2);
    // A second start empties the queue before any of its own frames come, so the next tick has
    // nothing to send.
    rig.bus.Order(ORDER_START_PLAY_RECFILE, 71, PlayBody(kCam, kFile));
    EXPECT_EQ(TBX_F_TOOLS_QUEUE_GetCount(cam->hFrameQueue), 0);
    EXPECT_TRUE(Frames(PaceTick(rig)).empty());
    // The camera goes with its timer still running: the timer, its tick queue and the frame
    // queue go with it (the sanitizer sees any leak or late tick).
    rig.bus.Order(ORDER_CAMERA_DISCONNECT, 72, tbxharness::IdBody(kCam));
    EXPECT_EQ(rig.module.Camera(kCam), nullptr);
    // Gives 20 ms for any tick from a running timer to arrive after the camera is gone.
    usleep(20000);
    // The timer service runs from initialisation to uninitialisation.
    EXPECT_NE(rig.module.m_pTimerServer, nullptr);
    // The rig's Uninit ends the timer service.
    rig.bus.Uninit();
    EXPECT_EQ(rig.module.m_pTimerServer, nullptr);
}

// A configuration read answer: 12-byte head, the item head (code, 0, data length, 0), data.
Bytes CfgReply(uint32_t code, int item, size_t bodyLen) {
    // Each byte is (7i + item) & 0x7F, so blocks of different items differ. The item goes at 12, 0
    // at 14, and the data length at 16: a 276-byte body gives 256.
    Bytes body(bodyLen, 0);
    for (size_t i = 0; i < bodyLen; ++i) {
        body[i] = static_cast<uint8_t>((i * 7 + static_cast<size_t>(item)) & 0x7F);
    }
    tbxbo::Put16(body.data() + 12, static_cast<uint16_t>(item));
    tbxbo::Put16(body.data() + 14, 0);
    tbxbo::Put16(body.data() + 16, static_cast<uint16_t>(bodyLen - 20));
    return Packet(code, body);
}

// The body length that holds all 32 channels of an alarm item.
size_t AlarmItemLen(int item) {
    // The head plus 32 channels: 43028 bytes for 1284 and 1286, 20896 for 2306, and 276 for the
    // rest.
    switch (item) {
    case 1284:
    case 1286:
        return 20 + 1344 * 32;
    case 2306:
        return 32 + 652 * 32;
    default:
        return 20 + 8 * 32;
    }
}

// An alarm item packet with channel c switched on, as the item tables describe it.
Bytes SwitchedOn(Bytes p, int item, int c) {
    // The body starts after the 24-byte packet header.
    uint8_t* body = p.data() + 24;
    if (item == 1284 || item == 1286) {
        // The channel's 1344 bytes are filled in 168 groups of the same eight bytes.
        for (size_t i = 0; i < 7 * 192; i += 8) {
            const Bytes day = {0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
            memcpy(body + 20 + 1344 * c + i, day.data(), 8);
        }
    } else if (item == 2306) {
        // 640 of the channel's 652 bytes.
        memset(body + 32 + 652 * c, 0xFF, 640);
    } else {
        // A 64-bit 1 in the channel's 8-byte slot.
        tbxbo::Put64(body + 20 + 8 * c, 1);
    }
    // Turned into a write (0x1404) of the same item, so the expected write is the read block with
    // one channel changed.
    tbxbo::Put32(p.data() + 8, 0x1404u);
    return p;
}

Bytes ReadReq(int item) {
    // The read request 0x1403, with the item as a 16-bit word at 24 and the rest of its 8-byte
    // body zero.
    Bytes r = Packet(0x1403u, Bytes(8, 0));
    tbxbo::Put16(r.data() + 24, static_cast<uint16_t>(item));
    return r;
}

// The six items, in the order they are read, switched on, and later written back.
const int kAlarmItems[] = {2305, 2306, 1286, 2049, 2050, 1284};

// The alarm events that went up: type and text.
std::vector<std::pair<int, std::string>> Alarms(const Rig& rig) {
    std::vector<std::pair<int, std::string>> out;
    // Each alarm event is 600 bytes for kCam, with the type at 60 and a zero-ended text at 80.
    for (const UpMsg& m : rig.bus.OrderMsgs(ORDER_ALARM_DATA)) {
        EXPECT_EQ(m.data.size(), 600u);
        EXPECT_EQ(m.CameraConnId(), kCam);
        out.emplace_back(m.S32(60), std::string(reinterpret_cast<const char*>(m.data.data() + 80)));
    }
    return out;
}

TEST(SzqhModule, AlarmReceptionSwitchesSixItemsOnAndStoppingWritesThemBack) {
    Rig rig;
    ASSERT_EQ(rig.Login(), 0);
    // Enter (0x1401) and exit (0x1402) are bare headers; 0x40001 is the device's OK.
    const Bytes enter = Packet(0x1401u, {});
    const Bytes exit = Packet(0x1402u, {});
    const Bytes ok = Packet(0x40001u, {});
    std::vector<Bytes> read;
    // Started twice: the second start keeps only its own blocks.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        rig.bus.ClearLog();
        EXPECT_EQ(Sent(rig.bus.Order(ORDER_START_GET_ALARM, 80, tbxharness::IdBody(kCam))),
                  std::vector<Bytes>{enter});
        // OK to the enter draws the first item's read.
        EXPECT_EQ(Sent(rig.Device(ok)), std::vector<Bytes>{ReadReq(2305)});
        read.clear();
        for (size_t i = 0; i < 6; ++i) {
            const int item = kAlarmItems[i];
            SCOPED_TRACE(item);
            read.push_back(CfgReply(0x40002u, item, AlarmItemLen(item)));
            // Each read block draws its write with channel 2 switched on, and in the same delivery
            // the next item's read; the sixth block draws only its write.
            std::vector<Bytes> want = {SwitchedOn(read.back(), item, 2)};
            if (i + 1 < 6) {
                want.push_back(ReadReq(kAlarmItems[i + 1]));
            }
            // The next item is read before the write is OK'd, so writes and reads interleave.
            EXPECT_EQ(Sent(rig.Device(read.back())), want);
            EXPECT_TRUE(rig.bus.OrderMsgs(ORDER_START_GET_ALARM).empty());
            // The write answered: the last one ends the exchange.
            EXPECT_EQ(Sent(rig.Device(ok)), i + 1 < 6 ? std::vector<Bytes>{} : std::vector<Bytes>{exit});
        }
        // The start is answered 0 only after the sixth write is OK'd and the exit sent.
        ASSERT_EQ(rig.bus.OrderMsgs(ORDER_START_GET_ALARM).size(), 1u);
        EXPECT_EQ(rig.bus.OrderMsgs(ORDER_START_GET_ALARM)[0].Result(), 0);
    }

    // Reports go up while reception is on, one event each, GBK text.
    rig.bus.ClearLog();
    // Five report codes give four events; the expected texts are byte strings compared as they
    // stand.
    for (uint32_t code : {0x9000001u, 0x9000002u, 0x9000003u, 0x90000F1u, 0x9000004u}) {
        rig.Device(Packet(code, {}));
    }
    const std::vector<std::pair<int, std::string>> want = {
        {4, "\xCA\xD3\xC6\xB5\xB6\xAA\xCA\xA7\xB1\xA8\xBE\xAF"},
        {2, "\xD2\xC6\xB6\xAF\xD5\xEC\xB2\xE2\xB1\xA8\xBE\xAF"},
        {5, "\xCC\xBD\xCD\xB7\xB1\xA8\xBE\xAF"},
        {5, "\xCC\xBD\xCD\xB7\xB1\xA8\xBE\xAF"}};
    EXPECT_EQ(Alarms(rig), want);

    // Stopping writes the six blocks back as they were read, in order, then exits.
    rig.bus.ClearLog();
    // The stop begins with enter. Each OK then draws one block from the second round's reads,
    // written back unchanged in read order, and the seventh OK draws the exit.
    EXPECT_EQ(Sent(rig.bus.Order(ORDER_STOP_GET_ALARM, 81, tbxharness::IdBody(kCam))),
              std::vector<Bytes>{enter});
    for (size_t i = 0; i < 6; ++i) {
        Bytes back = read[i];
        tbxbo::Put32(back.data() + 8, 0x1404u);
        EXPECT_EQ(Sent(rig.Device(ok)), std::vector<Bytes>{back}) << i;
        EXPECT_TRUE(rig.bus.OrderMsgs(ORDER_STOP_GET_ALARM).empty());
    }
    EXPECT_EQ(Sent(rig.Device(ok)), std::vector<Bytes>{exit});
    ASSERT_EQ(rig.bus.OrderMsgs(ORDER_STOP_GET_ALARM).size(), 1u);
    EXPECT_EQ(rig.bus.OrderMsgs(ORDER_STOP_GET_ALARM)[0].Result(), 0);
    // Reception is off: reports go quietly.
    LogCapture log;
    rig.bus.ClearLog();
    // With reception off, a report draws neither an event nor a log line.
    rig.Device(Packet(0x9000002u, {}));
    EXPECT_TRUE(Alarms(rig).empty());
    EXPECT_TRUE(log.Lines().empty());
    // A stop with nothing kept sends only the exit and answers 0.
    rig.bus.ClearLog();
    // With nothing kept after the last stop, the exit goes alone without an enter, and the answer
    // is 0 at once.
    EXPECT_EQ(Sent(rig.bus.Order(ORDER_STOP_GET_ALARM, 82, tbxharness::IdBody(kCam))),
              std::vector<Bytes>{exit});
    ASSERT_EQ(rig.bus.OrderMsgs(ORDER_STOP_GET_ALARM).size(), 1u);
    EXPECT_EQ(rig.bus.OrderMsgs(ORDER_STOP_GET_ALARM)[0].Result(), 0);
}

// The configuration orders' texts: the password order is spelled the module's way, and a
// start of alarm reception that cannot keep its order names the password order.
TEST(SzqhModule, ConfigurationOrderTextsUseTheModulesOwnNames) {
    struct Case {
        int code;
        const char* unknown; // an unknown camera
        const char* notKept; // the order could not be kept
    };
    const Case cases[] = {
        {ORDER_START_GET_ALARM,
         "TBX_F_PVM_SZQH_DoOrderData_ORDER_START_GET_ALARM TBX_F_PVM_SZQH_QueryCameraDataByCameraConnId "
         "fail.",
         "TBX_F_PVM_SZQH_DoOrderData_ORDER_CHANGEPASSWORD TBX_F_MEM_MG_SetDataToBuf fail."},
        {ORDER_MODIFY_DEV_PWD,
         "TBX_F_PVM_SZQH_DoOrderData_ORDER_CHANGEPASSWORD TBX_F_PVM_SZQH_QueryCameraDataByCameraConnId fail.",
         "TBX_F_PVM_SZQH_DoOrderData_ORDER_CHANGEPASSWORD TBX_F_MEM_MG_SetDataToBuf fail."},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.code);
        {
            Rig rig;
            ASSERT_EQ(rig.Login(), 0);
            LogCapture log;
            // A 100-byte body with only the camera id set; for the unknown camera its first word
            // is kCam + 1.
            Bytes body(100, 0);
            tbxbo::Put32(body.data(), kCam + 1);
            ASSERT_EQ(rig.bus.Order(tc.code, 90, body).at(0).Result(), 1);
            EXPECT_TRUE(log.Saw(tc.unknown)) << tc.unknown;
        }
        // The fallible steps of the order are few: the one that answers 4 is the keeping.
        bool seen = false;
        // Steps 1 to 4 are tried, each in a fresh rig, until a run gives a single answer of 4;
        // seen stays false if none does.
        for (int step = 1; step <= 4 && !seen; ++step) {
            Rig rig;
            ASSERT_EQ(rig.Login(), 0);
            LogCapture log;
            Bytes body(100, 0);
            tbxbo::Put32(body.data(), kCam);
            rig.module.TBX_F_PVM_DP_SetFaultStepForTest(step);
            rig.bus.Order(tc.code, 91, body);
            // The fault step goes back to 0 before the answers are read, so nothing later in the
            // run is affected.
            rig.module.TBX_F_PVM_DP_SetFaultStepForTest(0);
            const std::vector<UpMsg> answers = rig.bus.OrderMsgs(tc.code);
            if (answers.size() == 1 && answers[0].Result() == 4) {
                seen = true;
                EXPECT_TRUE(log.Saw(tc.notKept)) << tc.notKept;
            }
        }
        EXPECT_TRUE(seen);
    }
}

TEST(SzqhModule, ConfigurationRefusalsAndSilenceAnswerTheOrder) {
    struct Case {
        const char* name;
        int step; // the step the device refuses: 0 enter, 1 read, 2 write; 3 no read answer
        int result;
    };
    const Case cases[] = {
        {"enter refused", 0, 1}, {"read refused", 1, 1}, {"write refused", 2, 1}, {"no read answer", 3, 4}};
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        Rig rig;
        ASSERT_EQ(rig.Login(), 0);
        std::vector<Bytes> sent = Sent(rig.bus.Order(ORDER_START_GET_ALARM, 90, tbxharness::IdBody(kCam)));
        // 0x40004 is the device's refusal in the configuration exchange.
        const Bytes refuse = Packet(0x40004u, {});
        auto device = [&](const Bytes& b) {
            const std::vector<Bytes> s2 = Sent(rig.Device(b));
            sent.insert(sent.end(), s2.begin(), s2.end());
        };
        // Step 0 refuses the enter; every other step gets OK.
        device(tc.step == 0 ? refuse : Packet(0x40001u, {}));
        if (tc.step >= 1) {
            if (tc.step == 1) {
                device(refuse);
            } else if (tc.step == 2) {
                // In step 2 the first read is answered, so the module writes, and that write is
                // refused.
                device(CfgReply(0x40002u, 2305, AlarmItemLen(2305)));
                device(refuse);
            } else {
                // Step 3 leaves the first read unanswered: there is no answer at 4999 ms, and 4
                // arrives at 5000.
                rig.Timer(4999);
                EXPECT_TRUE(rig.bus.OrderMsgs(ORDER_START_GET_ALARM).empty());
                rig.Timer(1);
            }
        }
        ASSERT_EQ(rig.bus.OrderMsgs(ORDER_START_GET_ALARM).size(), 1u);
        EXPECT_EQ(rig.bus.OrderMsgs(ORDER_START_GET_ALARM)[0].Result(), tc.result);
        // sent gathers every packet the module sent in the case, the enter included.
        for (const Bytes& b : sent) {
            EXPECT_NE(tbxbo::Get32(b.data() + 8), 0x1402u); // no exit after a refusal
        }
        // Ten more seconds draw no second answer.
        rig.Timer(10000);
        EXPECT_EQ(rig.bus.OrderMsgs(ORDER_START_GET_ALARM).size(), 1u);
    }
}

TEST(SzqhModule, PasswordChangeWritesTheNewPasswordIntoTheUserItemWhenItFits) {
    const std::string longPwd(24, 'q');
    struct Case {
        size_t bodyLen;
        std::string pwd;
        int result;
    };
    // 128 + length + 1 must lie within the body; the body must reach 152.
    const Case cases[] = {
        {151, "n3w", 1}, {152, "n3w-Pass", 0}, {152, longPwd, 1}, {153, longPwd, 0}, {300, "Zz#41", 0}};
    // 151 is below 152, so 1. "n3w-Pass" needs 128 + 8 + 1 = 137, within 152, so 0. The 24-letter
    // password needs 153, so a 152-byte body gives 1 and a 153-byte body gives 0. 300 bytes hold
    // "Zz#41".
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.bodyLen);
        LogCapture log;
        Rig rig;
        ASSERT_EQ(rig.Login(), 0);
        _TBX_S_PVM_OB_MODIFY_DEV_PWD o{};
        o.dwCameraConnId = kCam;
        snprintf(o.sUserName, sizeof o.sUserName, "admin");
        snprintf(o.sOldPwd, sizeof o.sOldPwd, "%s", kPwd);
        snprintf(o.sNewPwd, sizeof o.sNewPwd, "%s", tc.pwd.c_str());
        // The order sends enter; OK then draws the read of item 278.
        EXPECT_EQ(Sent(rig.bus.Order(ORDER_MODIFY_DEV_PWD, 95, tbxharness::BodyBytes(o))),
                  std::vector<Bytes>{Packet(0x1401u, {})});
        EXPECT_EQ(Sent(rig.Device(Packet(0x40001u, {}))), std::vector<Bytes>{ReadReq(278)});
        const Bytes user = CfgReply(0x40002u, 278, tc.bodyLen);
        const std::vector<Bytes> write = Sent(rig.Device(user));
        // With the body too short or the password too long, nothing is written and the answer is
        // 1.
        if (tc.result != 0) {
            EXPECT_TRUE(write.empty());
        } else {
            Bytes want = user;
            tbxbo::Put32(want.data() + 8, 0x1404u);
            // The write is the read block as 0x1404, with body bytes 128 to 160 zeroed (cut at the
            // packet end) and the new password from 128. For a 152-byte body this zeroes bytes 128
            // to 152.
            const size_t end = std::min<size_t>(24 + 160, want.size());
            std::fill(want.begin() + 24 + 128, want.begin() + static_cast<long>(end), 0);
            memcpy(want.data() + 24 + 128, tc.pwd.data(), tc.pwd.size());
            EXPECT_EQ(write, std::vector<Bytes>{want});
            EXPECT_TRUE(rig.bus.OrderMsgs(ORDER_MODIFY_DEV_PWD).empty());
            // The write's OK draws the exit, and the answer of 0 comes with it.
            EXPECT_EQ(Sent(rig.Device(Packet(0x40001u, {}))), std::vector<Bytes>{Packet(0x1402u, {})});
        }
        ASSERT_EQ(rig.bus.OrderMsgs(ORDER_MODIFY_DEV_PWD).size(), 1u);
        EXPECT_EQ(rig.bus.OrderMsgs(ORDER_MODIFY_DEV_PWD)[0].Result(), tc.result);
        // The new password's block is wiped once used, and no password is logged.
        const _TBX_S_PVM_DP_SZQH_CAMERA_DATA* cam = rig.module.Camera(kCam);
        ASSERT_NE(cam, nullptr);
        // aNewPwd is all zeros after the answer, whether the change went through or not.
        EXPECT_EQ(Bytes(cam->aNewPwd, cam->aNewPwd + sizeof cam->aNewPwd), Bytes(sizeof cam->aNewPwd, 0));
        for (const std::string& line : log.Lines()) {
            EXPECT_EQ(line.find(tc.pwd), std::string::npos) << line;
            EXPECT_EQ(line.find(kPwd), std::string::npos) << line;
        }
    }
}

TEST(SzqhModule, OrdersOfAnUnknownCameraOrAfterTheConnectionWentAnswerAtOnce) {
    PinnedZone zone;
    Rig rig;
    ASSERT_EQ(rig.Login(), 0);
    // Orders for a camera the module does not know are answered 1 at once.
    for (int code : {ORDER_START_GET_ALARM, ORDER_STOP_GET_ALARM, ORDER_CTRL_PLAY_RECFILE}) {
        const Bytes body = code == ORDER_CTRL_PLAY_RECFILE ? Ctrl(kCam + 1, 1) : tbxharness::IdBody(kCam + 1);
        std::vector<UpMsg> ups = rig.bus.Order(code, 96, body);
        ASSERT_EQ(ups.size(), 1u);
        EXPECT_EQ(ups[0].Result(), 1);
    }
    // A playback is started so the disconnect finds one running.
    rig.bus.Order(ORDER_START_PLAY_RECFILE, 97, PlayBody(kCam, kFile));
    // The connection gone: nothing is sent, each order answered with its code.
    rig.bus.DeliverDisconnect(rig.conn.U32(316), kBus);
    const std::vector<std::pair<int, Bytes>> orders = {{ORDER_START_GET_ALARM, tbxharness::IdBody(kCam)},
                                                       {ORDER_MODIFY_DEV_PWD, Bytes(100, 0)},
                                                       {ORDER_QUERY_RECFILE, SearchBody(kCam, 255)},
                                                       {ORDER_START_PLAY_RECFILE, PlayBody(kCam, kFile)},
                                                       {ORDER_CTRL_PLAY_RECFILE, Ctrl(kCam, 1)},
                                                       {ORDER_START_TALK, StartTalk(kCam)},
                                                       {ORDER_STOP_TALK, tbxharness::IdBody(kCam)},
                                                       {ORDER_STOP_PLAY_RECFILE, tbxharness::IdBody(kCam)}};
    // Each order is answered 2, except the play start, which is answered 1.
    const int want[] = {2, 2, 2, 1, 2, 2, 2, 2};
    for (size_t i = 0; i < orders.size(); ++i) {
        SCOPED_TRACE(orders[i].first);
        Bytes body = orders[i].second;
        // Each body's first word is set to kCam, the zeroed password body included.
        tbxbo::Put32(body.data(), kCam);
        rig.bus.ClearLog();
        std::vector<UpMsg> ups = rig.bus.Order(orders[i].first, 98, body);
        EXPECT_TRUE(Sent(ups).empty());
        ASSERT_EQ(rig.bus.OrderMsgs(orders[i].first).size(), 1u);
        EXPECT_EQ(rig.bus.OrderMsgs(orders[i].first)[0].Result(), want[i]);
    }
    // The playback stops all the same.
    EXPECT_EQ(rig.module.Camera(kCam)->iRealplayFlowState, TBX_D_PVM_DP_SZQH_PLAY_STATE_BACK_STOPPED);
}

TEST(SzqhModule, LiveViewAfterAPlaybackKeepsTheDevicesTime) {
    Rig rig;
    ASSERT_EQ(rig.Login(), 0);
    // A playback is started and stopped, and live view closed, before live view opens again.
    rig.bus.Order(ORDER_START_PLAY_RECFILE, 100, PlayBody(kCam, kFile));
    rig.bus.Order(ORDER_STOP_PLAY_RECFILE, 101, tbxharness::IdBody(kCam));
    rig.bus.Order(ORDER_CLOSE_REALPLAY, 102, tbxharness::IdBody(kCam));
    rig.Play();
    // At 7250000 µs the frame reports 7 whole seconds at 28 + 52 and 0 at 28 + 56, so the playback
    // window does not carry over into live view.
    std::vector<UpMsg> ups = rig.Device(Media(Played(1, 9, 7250000, 3)));
    ASSERT_EQ(Frames(ups).size(), 1u);
    const UpMsg& m = *std::find_if(ups.begin(), ups.end(),
                                   [](const UpMsg& u) { return u.OrderCode() == ORDER_MEDIA_DATA; });
    EXPECT_EQ(m.U32(28 + 52), 7u);
    EXPECT_EQ(m.U32(28 + 56), 0u);
}

} // namespace
