// The GZJK module on a fake bus with a stepped clock: the HTTP request text that opens each
// connection, the login and verify with their limits, the parameter queries and the time packet,
// keep-alives, live view on the order connection with its frame assembly, device audio and talk,
// PTZ and lens levels, record names, the Wi-Fi orders, the password change, connection loss, and
// the log.
#include "TBX_LOG_Server.h"
#include "TBX_PVM_DP_GZJK_Protocol.h"
#include "TBX_SYS_ByteOrder.h"
#include "clocked_rig.h"
#include "log_capture.h"
#include "module_harness.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using tbxharness::Of;
using tbxharness::UpMsg;

constexpr uint32_t kCam = 0x5A5A0003u;
constexpr uint32_t kOrderBus = 0x72000001u;
constexpr uint32_t kPwdBus = 0x72000002u;
const char kPwd[] = "jk-Secret-9";

const tbxharness::QuietLog g_quietLog;

// A packet: the 36-byte head (magic, opcode, body length, frame length and kind), then the body.
Bytes Packet(uint32_t op, const Bytes& body = {}, const char* magic = "JK_O", uint32_t total = 0,
             uint32_t kind = 0) {
    Bytes p(36, 0);
    memcpy(p.data(), magic, 4);
    tbxbo::Put32(p.data() + 8, op);
    tbxbo::Put32(p.data() + 12, static_cast<uint32_t>(body.size()));
    tbxbo::Put32(p.data() + 16, total);
    tbxbo::Put32(p.data() + 20, kind);
    p.insert(p.end(), body.begin(), body.end());
    return p;
}

Bytes Result16(int result, size_t len = 8) {
    Bytes b(len, 0);
    tbxbo::Put16(b.data(), static_cast<uint16_t>(result));
    return b;
}

Bytes LoginAnswer(int result, const char* format) {
    Bytes b = Result16(result, 28);
    memcpy(b.data() + 16, format, strnlen(format, 4));
    return b;
}

Bytes ConnectBody(uint32_t cam, int ch = 0, int stream = 0) {
    return tbxharness::ConnectBody(TBX_D_VENDOR_ID_GZJK, cam,
                                   {.port = 7000, .pwd = kPwd, .ch = ch, .stream = stream});
}

template <class T> Bytes Body(const T& b) {
    return tbxharness::BodyBytes(b);
}

std::vector<UpMsg> Answers(const std::vector<UpMsg>& ups) {
    std::vector<UpMsg> out;
    for (const UpMsg& m : ups) {
        if (m.IsOrder() && m.MsgType() == TBX_D_PVM_ORDER_MSG_TYPE_RESPONSE) {
            out.push_back(m);
        }
    }
    return out;
}

std::vector<UpMsg> Media(const std::vector<UpMsg>& ups) {
    std::vector<UpMsg> out;
    for (const UpMsg& m : ups) {
        if (m.OrderCode() == ORDER_MEDIA_DATA) {
            out.push_back(m);
        }
    }
    return out;
}

uint32_t OpOf(const UpMsg& send) {
    const Bytes b = send.Body();
    return b.size() >= 36 ? tbxbo::Get32(b.data() + 8) : 0xFFFFFFFFu;
}

std::vector<uint32_t> Ops(const std::vector<UpMsg>& ups) {
    std::vector<uint32_t> out;
    for (const UpMsg& m : Of(ups, NET_SEND_DATA)) {
        out.push_back(OpOf(m));
    }
    return out;
}

using TestModule = tbxharness::WithLoginState<TBX_C_PVM_DP_GZJK_Protocol>;

struct Rig : tbxharness::ClockedRig<TestModule> {
    Rig() : ClockedRig(TBX_D_VENDOR_ID_GZJK, 5000000) {}
    UpMsg orderConn;

    std::vector<UpMsg> OnOrder(const Bytes& b, uint32_t backlog = 0) {
        return bus.DeliverData(orderConn.U32(316), kOrderBus, b, backlog);
    }
    std::vector<UpMsg> Order(int code, const Bytes& body, uint32_t trans = 0x80000010u) {
        return bus.Order(code, trans, body);
    }
    // The connect order, its connection standing: the bytes sent first.
    Bytes Open(uint32_t cam = kCam) {
        std::vector<UpMsg> ups = Order(ORDER_CAMERA_CONNECT, ConnectBody(cam), 0x80000001u);
        EXPECT_EQ(ups.size(), 1u);
        if (ups.empty() || ups[0].NetFunc() != NET_TCP_CONNECT) {
            return {};
        }
        orderConn = ups[0];
        bus.AckConnect(orderConn, kOrderBus);
        std::vector<UpMsg> sent = Of(bus.FinishConnect(orderConn, kOrderBus, 0), NET_SEND_DATA);
        EXPECT_EQ(sent.size(), 1u);
        return sent.empty() ? Bytes{} : sent[0].Body();
    }
    // Up to the login request; its bytes.
    Bytes ToLoginRequest() {
        Open();
        std::vector<UpMsg> sent = Of(Timer(1000), NET_SEND_DATA);
        EXPECT_EQ(sent.size(), 1u);
        return sent.empty() ? Bytes{} : sent[0].Body();
    }
    // Logged in with the format text; what the verify answer made.
    std::vector<UpMsg> Login(const char* format = "H264") {
        ToLoginRequest();
        EXPECT_EQ(Ops(OnOrder(Packet(1, LoginAnswer(0, format)))), std::vector<uint32_t>{2});
        return OnOrder(Packet(3, Result16(0, 4)));
    }
    // Logged in and live view started and accepted.
    void Play(const char* format = "H264") {
        Login(format);
        std::vector<UpMsg> ups = Order(ORDER_OPEN_REALPLAY, Body(_TBX_S_PVM_OB_OPEN_REALPLAY{kCam, 0, 0}));
        EXPECT_EQ(Ops(ups), std::vector<uint32_t>{4});
        EXPECT_TRUE(Of(ups, NET_TCP_CONNECT).empty());
        ups = OnOrder(Packet(5, Result16(0)));
        ASSERT_EQ(Answers(ups).size(), 1u);
        EXPECT_EQ(Answers(ups)[0].Result(), 0);
    }
};

// The request text of the order connection, as the device expects it byte for byte.
const char kShortPreamble[] =
    "GET /cgi-bin/video_stream.cgi HTTP/1.1 \r\nHost: 127.0.0.1 Connection: keep-alive  Accept: "
    "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n\r\n\r\n";

TEST(GzjkModule, PreambleThenLoginAfterASecondThenVerifyWithTheCredentials) {
    Rig rig;
    tbxtest::LogCapture log;
    const Bytes preamble = rig.Open();
    ASSERT_EQ(preamble.size(), 158u);
    EXPECT_EQ(std::string(preamble.begin(), preamble.end()), kShortPreamble);
    EXPECT_EQ(rig.module.LoginState(), 2);
    // The login request waits until a second has passed since the preamble.
    EXPECT_TRUE(rig.Timer(999).empty());
    std::vector<UpMsg> sent = Of(rig.Timer(1), NET_SEND_DATA);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].U32(20), rig.orderConn.U32(316));
    EXPECT_EQ(sent[0].Body(), Packet(0));
    EXPECT_EQ(rig.module.LoginState(), 3);

    sent = Of(rig.OnOrder(Packet(1, LoginAnswer(0, "MPG4"))), NET_SEND_DATA);
    ASSERT_EQ(sent.size(), 1u);
    Bytes verify(28, 0);
    memcpy(verify.data(), "admin", 5);
    memcpy(verify.data() + 14, kPwd, strlen(kPwd));
    EXPECT_EQ(sent[0].Body(), Packet(2, verify));
    EXPECT_EQ(rig.module.LoginState(), 4);

    std::vector<UpMsg> ups = rig.OnOrder(Packet(3, Result16(0, 4)));
    ASSERT_EQ(Answers(ups).size(), 1u);
    EXPECT_EQ(Answers(ups)[0].OrderCode(), ORDER_CAMERA_CONNECT);
    EXPECT_EQ(Answers(ups)[0].Result(), 0);
    EXPECT_EQ(rig.module.LoginState(), 5);
    // The camera parameters 6, 1, 2, 4, then the time.
    sent = Of(ups, NET_SEND_DATA);
    ASSERT_EQ(sent.size(), 5u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(sent[i].Body(), Packet(22, Bytes{static_cast<uint8_t>(Bytes{6, 1, 2, 4}[i])})) << i;
    }
    EXPECT_EQ(OpOf(sent[4]), 26u);
    EXPECT_EQ(sent[4].Body().size(), 72u);
    // A second camera of the logged-in device is answered at once.
    ups = rig.Order(ORDER_CAMERA_CONNECT, ConnectBody(kCam + 1, 1), 0x80000002u);
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(ups[0].Result(), 0);
    // The password never reaches the log, which holds the flow's lines.
    EXPECT_GT(log.Count("GZJK"), 0);
    EXPECT_EQ(log.Count(kPwd), 0);
}

TEST(GzjkModule, TheTimePacketIsTheLocalTime) {
    // A zone with daylight saving, the same for the module and the oracle.
    const char* const tz = "EST5EDT,M3.2.0,M11.1.0";
    const char* old = getenv("TZ");
    const std::string saved = old != nullptr ? old : "";
    setenv("TZ", tz, 1);
    tzset();
    Bytes packet;
    time_t at = 0;
    for (int attempt = 0; attempt < 5 && packet.empty(); ++attempt) {
        Rig rig;
        rig.ToLoginRequest();
        rig.OnOrder(Packet(1, LoginAnswer(0, "H264")));
        const time_t before = time(nullptr);
        std::vector<UpMsg> sent = Of(rig.OnOrder(Packet(3, Result16(0, 4))), NET_SEND_DATA);
        if (time(nullptr) == before && sent.size() == 5u) {
            packet = sent[4].Body();
            at = before;
        }
    }
    if (old != nullptr) {
        setenv("TZ", saved.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
    ASSERT_EQ(packet.size(), 72u);
    std::string out;
    ASSERT_EQ(
        tbxtest::RunCommand(std::string("TZ='") + tz + "' python3 -c \"import time; t = time.localtime(" +
                                std::to_string(at) +
                                "); print(t.tm_sec, t.tm_min, t.tm_hour, t.tm_mday, t.tm_mon, t.tm_year, "
                                "(t.tm_wday + 1) % 7, t.tm_yday - 1, t.tm_isdst)\"",
                            &out),
        0);
    std::istringstream in(out);
    for (int i = 0; i < 9; ++i) {
        int expected = -1;
        in >> expected;
        EXPECT_EQ(static_cast<int32_t>(tbxbo::Get32(packet.data() + 36 + 4 * i)), expected) << "field " << i;
    }
}

// Every way the login ends short of success: the answer at once or when its limit passes, and
// nothing left behind once the device goes.
TEST(GzjkModule, LoginFailuresEndInTheirCodes) {
    struct Case {
        const char* name;
        int stage;     // 0 connect fails, 1 no connect answer, 2 login refused, 3 no login answer,
                       // 4 verify refused, 5 no verify answer
        int64_t limit; // ms after the last step at which the device goes
        int result;
    };
    const Case cases[] = {
        {"connect fails", 0, 0, 3},      {"connect never answered", 1, 60000, 6},
        {"login refused", 2, 59000, 1},  {"login never answered", 3, 59000, 7},
        {"verify refused", 4, 60000, 1}, {"verify never answered", 5, 60000, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        std::vector<UpMsg> answers;
        auto keep = [&](const std::vector<UpMsg>& ups) {
            for (const UpMsg& a : Answers(ups)) {
                answers.push_back(a);
            }
        };
        if (c.stage == 0) {
            std::vector<UpMsg> ups = rig.Order(ORDER_CAMERA_CONNECT, ConnectBody(kCam), 0x80000001u);
            ASSERT_EQ(ups.size(), 1u);
            keep(rig.bus.FinishConnect(ups[0], kOrderBus, 1003));
        } else if (c.stage == 1) {
            rig.Order(ORDER_CAMERA_CONNECT, ConnectBody(kCam), 0x80000001u);
        } else {
            rig.ToLoginRequest();
            if (c.stage == 2) {
                keep(rig.OnOrder(Packet(1, LoginAnswer(1, "H264"))));
            } else if (c.stage >= 4) {
                rig.OnOrder(Packet(1, LoginAnswer(0, "H264")));
                if (c.stage == 4) {
                    std::vector<UpMsg> ups = rig.OnOrder(Packet(3, Result16(1, 4)));
                    keep(ups);
                    // The queries and the time packet still go.
                    EXPECT_EQ(Ops(ups), (std::vector<uint32_t>{22, 22, 22, 22, 26}));
                    EXPECT_EQ(rig.module.LoginState(), 4);
                }
            }
        }
        if (c.limit > 0) {
            EXPECT_EQ(rig.module.TBX_F_PVM_DP_GetDevNum(), 1);
            keep(rig.Timer(c.limit - 1));
            EXPECT_EQ(rig.module.TBX_F_PVM_DP_GetDevNum(), 1);
            keep(rig.Timer(1));
        }
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].OrderCode(), ORDER_CAMERA_CONNECT);
        EXPECT_EQ(answers[0].Result(), c.result);
        EXPECT_EQ(rig.module.TBX_F_PVM_DP_GetDevNum(), 0);
        EXPECT_EQ(rig.module.TBX_F_PVM_DP_GetLogicTcpConnNum(), 0);
    }
}

// A second viewer of the same channel and stream gets a device record and a connection of its
// own; a viewer of another channel waits for the login under way and is answered with it.
TEST(GzjkModule, SameChannelTwiceMakesASecondLoginOtherChannelsWait) {
    Rig rig;
    rig.ToLoginRequest();
    std::vector<UpMsg> ups = rig.Order(ORDER_CAMERA_CONNECT, ConnectBody(kCam + 1, 1), 0x80000002u);
    EXPECT_TRUE(ups.empty());
    ups = rig.Order(ORDER_CAMERA_CONNECT, ConnectBody(kCam + 2, 0), 0x80000003u);
    ASSERT_EQ(Of(ups, NET_TCP_CONNECT).size(), 1u);
    EXPECT_NE(Of(ups, NET_TCP_CONNECT)[0].U32(316), rig.orderConn.U32(316));
    EXPECT_EQ(rig.module.TBX_F_PVM_DP_GetDevNum(), 2);
    rig.OnOrder(Packet(1, LoginAnswer(0, "H264")));
    ups = Answers(rig.OnOrder(Packet(3, Result16(0, 4))));
    ASSERT_EQ(ups.size(), 2u);
    EXPECT_EQ(ups[0].CameraConnId() ^ ups[1].CameraConnId(), kCam ^ (kCam + 1));
    EXPECT_EQ(ups[0].Result(), 0);
    EXPECT_EQ(ups[1].Result(), 0);
}

TEST(GzjkModule, KeepAliveEverySixtySecondsNoAnswerAwaited) {
    Rig rig;
    rig.Login();
    std::vector<int64_t> at;
    const int64_t start = rig.nowMs;
    for (int i = 0; i < 1300; ++i) {
        const std::vector<uint32_t> ops = Ops(rig.Timer(100));
        if (!ops.empty()) {
            EXPECT_EQ(ops, std::vector<uint32_t>{255});
            at.push_back(rig.nowMs - start);
        }
    }
    ASSERT_EQ(at.size(), 3u);
    EXPECT_EQ(at[1] - at[0], 60000);
    EXPECT_EQ(at[2] - at[1], 60000);
    EXPECT_EQ(rig.module.LoginState(), 5);
}

// Video pieces become frames of the declared length; the codec follows the login's format text.
TEST(GzjkModule, FramesAreAssembledWithTheCodecOfTheFormat) {
    const struct {
        const char* format;
        int codec;
    } formats[] = {{"H264", 10}, {"MJPG", 12}, {"MPG4", 11}, {"XYZW", 10}};
    for (const auto& f : formats) {
        SCOPED_TRACE(f.format);
        Rig rig;
        rig.Play(f.format);
        // P frames before the first key frame go, one by one.
        EXPECT_TRUE(Media(rig.OnOrder(Packet(1, Bytes(10, 1), "JK_V", 10, 0))).empty());
        Bytes key(300);
        for (size_t i = 0; i < key.size(); ++i) {
            key[i] = static_cast<uint8_t>(i * 7);
        }
        Bytes pieces = Packet(1, Bytes(key.begin(), key.begin() + 100), "JK_V", 300, 1);
        Bytes second = Packet(1, Bytes(key.begin() + 100, key.end()), "JK_V", 300, 1);
        std::vector<UpMsg> ups = Media(rig.OnOrder(pieces));
        EXPECT_TRUE(ups.empty());
        ups = Media(rig.OnOrder(second));
        ASSERT_EQ(ups.size(), 1u);
        EXPECT_EQ(Bytes(ups[0].data.begin() + 92, ups[0].data.end()), key);
        EXPECT_EQ(ups[0].S32(28), 0); // video
        EXPECT_EQ(ups[0].S32(28 + 8), f.codec);
        EXPECT_EQ(ups[0].S32(28 + 28), 1); // key frame
        // Pieces that overrun their frame are dropped; the next frame starts clean.
        EXPECT_TRUE(Media(rig.OnOrder(Packet(1, Bytes(50, 2), "JK_V", 40, 0))).empty());
        ups = Media(rig.OnOrder(Packet(1, Bytes(40, 3), "JK_V", 40, 0)));
        ASSERT_EQ(ups.size(), 1u);
        EXPECT_EQ(Bytes(ups[0].data.begin() + 92, ups[0].data.end()), Bytes(40, 3));
        EXPECT_EQ(ups[0].S32(28 + 28), 2);
    }
}

TEST(GzjkModule, LiveViewRunsOnTheOrderConnectionAndCloseSwitchesItBack) {
    Rig rig;
    rig.Play();
    // The audio switch: on/off word first, media kind (1 audio) second.
    std::vector<UpMsg> ups =
        rig.Order(ORDER_CTRL_MEDIA_STREAM, Body(_TBX_S_PVM_OB_CTRL_MEDIA_STREAM{kCam, 1, 1}));
    EXPECT_EQ(Ops(ups), std::vector<uint32_t>{8});
    ASSERT_EQ(Answers(ups).size(), 1u);
    EXPECT_EQ(Answers(ups)[0].Result(), 0);
    EXPECT_TRUE(
        Ops(rig.Order(ORDER_CTRL_MEDIA_STREAM, Body(_TBX_S_PVM_OB_CTRL_MEDIA_STREAM{kCam, 1, 0}))).empty());
    rig.OnOrder(Packet(9, Result16(0)));
    ups = rig.Order(ORDER_CLOSE_REALPLAY, tbxharness::IdBody(kCam));
    EXPECT_EQ(Ops(ups), (std::vector<uint32_t>{6, 10}));
    ASSERT_EQ(Answers(ups).size(), 1u);
    EXPECT_EQ(Answers(ups)[0].Result(), 0);
    // Back to an order connection: a late start answer is not taken for a new flow, and a
    // new live view starts again on the same connection.
    EXPECT_TRUE(Answers(rig.OnOrder(Packet(5, Result16(0)))).empty());
    ups = rig.Order(ORDER_OPEN_REALPLAY, Body(_TBX_S_PVM_OB_OPEN_REALPLAY{kCam, 1, 0}));
    EXPECT_EQ(Ops(ups), std::vector<uint32_t>{4});
    ups = rig.OnOrder(Packet(5, Result16(3)));
    ASSERT_EQ(Answers(ups).size(), 1u);
    EXPECT_EQ(Answers(ups)[0].Result(), 11);
    // An unknown camera's close is answered 0 all the same.
    ups = rig.Order(ORDER_CLOSE_REALPLAY, tbxharness::IdBody(0x1234u));
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(ups[0].Result(), 0);
}

TEST(GzjkModule, DeviceAudioWithGainIsDroppedWhileTalkRuns) {
    Rig rig;
    rig.Play();
    rig.Order(ORDER_CTRL_MEDIA_STREAM, Body(_TBX_S_PVM_OB_CTRL_MEDIA_STREAM{kCam, 1, 1}));
    rig.OnOrder(Packet(9, Result16(0)));
    // A-law 0xD5 is +8 and 0x2A is -32256: times 8 saturates at the 16-bit limit.
    const Bytes codes = {0xD5, 0x2A, 0xAA};
    std::vector<UpMsg> ups = Media(rig.OnOrder(Packet(2, codes, "JK_V")));
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(ups[0].S32(28), 1);       // audio
    EXPECT_EQ(ups[0].S32(28 + 32), 30); // 16-bit PCM
    EXPECT_EQ(ups[0].S32(28 + 36), 16);
    EXPECT_EQ(ups[0].S32(28 + 40), 8000);
    EXPECT_EQ(ups[0].S32(28 + 44), 1);
    const Bytes pcm(ups[0].data.begin() + 92, ups[0].data.end());
    ASSERT_EQ(pcm.size(), 6u);
    EXPECT_EQ(static_cast<int16_t>(tbxbo::Get16(pcm.data())), 64);
    EXPECT_EQ(static_cast<int16_t>(tbxbo::Get16(pcm.data() + 2)), -32768);
    EXPECT_EQ(static_cast<int16_t>(tbxbo::Get16(pcm.data() + 4)), 32767);

    ups = rig.Order(ORDER_START_TALK, Body(_TBX_S_PVM_OB_START_TALK{kCam, 21, 8000, 16, 0, 1}));
    EXPECT_EQ(Ops(ups), std::vector<uint32_t>{11});
    ASSERT_EQ(Answers(ups).size(), 1u);
    EXPECT_EQ(Answers(ups)[0].Result(), 0);
    EXPECT_TRUE(Media(rig.OnOrder(Packet(2, codes, "JK_V"))).empty());
    // A second start while talk runs sends nothing.
    EXPECT_TRUE(
        Ops(rig.Order(ORDER_START_TALK, Body(_TBX_S_PVM_OB_START_TALK{kCam, 21, 8000, 16, 0, 1}))).empty());
    ups = rig.Order(ORDER_STOP_TALK, tbxharness::IdBody(kCam));
    EXPECT_TRUE(Ops(ups).empty());
    EXPECT_EQ(Media(rig.OnOrder(Packet(2, codes, "JK_V"))).size(), 1u);
}

// Talk PCM goes out in whole 2048-byte blocks; what is left waits for the next order.
TEST(GzjkModule, TalkPcmIsCutIntoWholeBlocks) {
    Rig rig;
    rig.Login();
    rig.Order(ORDER_START_TALK, Body(_TBX_S_PVM_OB_START_TALK{kCam, 21, 8000, 16, 0, 1}));
    const Bytes pcm = tbxtest::PseudoRandomBytes(4096, 7);
    auto talk = [&](size_t from, size_t n) {
        _TBX_S_PVM_OB_MEDIA_DATA m{};
        m.dwCameraConnId = kCam;
        m.tFrameHead.iMediaType = TBX_D_MON_MEDIA_TYPE_AUDIO;
        m.pData = pcm.data() + from;
        m.iDataLen = static_cast<int32_t>(n);
        Bytes body(static_cast<size_t>(TBX_F_PVM_OB_GetSize(&m)));
        TBX_F_PVM_OB_Write(&m, body.data(), static_cast<int>(body.size()));
        return rig.Order(ORDER_MEDIA_DATA, body, 0);
    };
    auto block = [&](size_t from) {
        Bytes codes(1024);
        EXPECT_EQ(G711_EnCode(codes.data(), pcm.data() + from, 2048), 1024);
        return Packet(3, codes, "JK_V");
    };
    std::vector<UpMsg> ups = talk(0, 3000);
    ASSERT_EQ(ups.size(), 1u); // never answered: the one packet only
    ASSERT_EQ(ups[0].NetFunc(), NET_SEND_DATA);
    EXPECT_EQ(ups[0].Body().size(), 1060u);
    EXPECT_EQ(ups[0].Body(), block(0));
    // 952 bytes kept: 1095 more make no block, one more byte makes the second.
    EXPECT_TRUE(talk(3000, 1095).empty());
    ups = talk(4095, 1);
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(ups[0].Body(), block(2048));
}

TEST(GzjkModule, PtzDirectionsStopAndLensLevels) {
    Rig rig;
    rig.Login();
    // What each command sends (empty: nothing) and its answer.
    struct Step {
        int cmd;
        Bytes body; // of the packet sent; empty: none
        uint32_t op;
    };
    const Step steps[] = {
        {21, {0}, 14},    {0, {1}, 14},     {0, {}, 0},       {28, {93}, 14},   {25, {90}, 14},
        {12, {2, 1}, 15}, {0, {}, 0},       {16, {1, 1}, 15}, {15, {1, 5}, 15}, {15, {1, 10}, 15},
        {14, {4, 1}, 15}, {13, {4, 5}, 15}, {7, {}, 0},       {29, {}, 0},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.cmd);
        std::vector<UpMsg> ups = rig.Order(ORDER_PTZ, Body(_TBX_S_PVM_OB_PTZ{kCam, s.cmd, 5, 0, 0}));
        const std::vector<UpMsg> sent = Of(ups, NET_SEND_DATA);
        if (s.body.empty()) {
            EXPECT_TRUE(sent.empty());
        } else {
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].Body(), Packet(s.op, s.body));
        }
        ASSERT_EQ(Answers(ups).size(), 1u);
        EXPECT_EQ(Answers(ups)[0].Result(), 0);
    }
    // The device's zoom value 50 is level 9; from there every zoom in steps the level through
    // the table up to 255, where it stays.
    rig.OnOrder(Packet(23, Bytes{2, 50}));
    const int table[] = {60, 75, 90, 105, 130, 145, 160, 175, 190, 205, 220, 235, 255, 255};
    for (int value : table) {
        const std::vector<UpMsg> sent =
            Of(rig.Order(ORDER_PTZ, Body(_TBX_S_PVM_OB_PTZ{kCam, 11, 5, 0, 0})), NET_SEND_DATA);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].Body(), Packet(15, Bytes{2, static_cast<uint8_t>(value)}));
    }
    // A value the table does not hold reads as level 11.
    rig.OnOrder(Packet(23, Bytes{1, 33}));
    const std::vector<UpMsg> sent =
        Of(rig.Order(ORDER_PTZ, Body(_TBX_S_PVM_OB_PTZ{kCam, 16, 5, 0, 0})), NET_SEND_DATA);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Body(), Packet(15, Bytes{1, 60}));
    // An unknown camera, and a camera whose device has no order connection.
    std::vector<UpMsg> ups = rig.Order(ORDER_PTZ, Body(_TBX_S_PVM_OB_PTZ{0x1234u, 21, 5, 0, 0}));
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(ups[0].Result(), 1);
    rig.bus.DeliverDisconnect(rig.orderConn.U32(316), kOrderBus);
    ups = rig.Order(ORDER_PTZ, Body(_TBX_S_PVM_OB_PTZ{kCam, 21, 5, 0, 0}));
    ASSERT_EQ(Answers(ups).size(), 1u);
    EXPECT_EQ(Answers(ups)[0].Result(), 2);
}

// The backlog rule: once the stream's frame rate and average frame are known, a backlog of 20
// seconds of it asks the far end to drop what it holds, once until the bytes are re-routed.
TEST(GzjkModule, ClearCacheOnceForTwentySecondsOfBacklog) {
    Rig rig;
    rig.Play();
    rig.OnOrder(Packet(23, Bytes{6, 3})); // 10 frames a second
    rig.OnOrder(Packet(1, Bytes(400, 1), "JK_V", 400, 1));
    rig.OnOrder(Packet(1, Bytes(200, 1), "JK_V", 200, 0));
    rig.OnOrder(Packet(1, Bytes(300, 1), "JK_V", 300, 1)); // the group: 600 bytes in 2 frames
    const uint32_t limit = 10 * 300 * 20;
    EXPECT_TRUE(Of(rig.OnOrder(Packet(255), limit - 1), NET_REQU_CLEAR_CACHE).empty());
    EXPECT_EQ(Of(rig.OnOrder(Packet(255), limit), NET_REQU_CLEAR_CACHE).size(), 1u);
    EXPECT_TRUE(Of(rig.OnOrder(Packet(255), limit), NET_REQU_CLEAR_CACHE).empty());
    std::vector<UpMsg> ups = rig.bus.DeliverRedirect(rig.orderConn.U32(316), kOrderBus);
    ASSERT_EQ(Media(ups).size(), 1u);
    EXPECT_EQ(Media(ups)[0].S32(28), 100);
    EXPECT_EQ(Of(rig.OnOrder(Packet(255), limit), NET_REQU_CLEAR_CACHE).size(), 1u);
}

TEST(GzjkModule, RecordNamesGatheredOverParts) {
    Rig rig;
    rig.Login();
    _TBX_S_PVM_OB_QUERY_RECFILE q{};
    q.dwCameraConnId = kCam;
    const Bytes order = Body(q);
    std::vector<UpMsg> ups = rig.Order(ORDER_QUERY_RECFILE, order);
    EXPECT_EQ(Ops(ups), std::vector<uint32_t>{47});
    EXPECT_TRUE(Answers(ups).empty());
    auto part = [](bool last, std::vector<std::string> names) {
        Bytes body(12, 0);
        body[9] = last ? 1 : 0;
        body[10] = static_cast<uint8_t>(names.size());
        for (const std::string& n : names) {
            Bytes e(24, 0);
            memcpy(e.data(), n.data(), n.size());
            body.insert(body.end(), e.begin(), e.end());
        }
        return Packet(51, body);
    };
    EXPECT_TRUE(Answers(rig.OnOrder(part(false, {"0001.avi", "0002.avi"}))).empty());
    EXPECT_TRUE(Answers(rig.OnOrder(part(false, {}))).empty());
    ups = Answers(rig.OnOrder(part(true, {"a-name-of-24-characters!"})));
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(ups[0].Result(), 0);
    ASSERT_EQ(ups[0].data.size(), 24u + order.size() + 3 * 172u);
    EXPECT_EQ(ups[0].S32(20), static_cast<int32_t>(ups[0].data.size() - 24));
    EXPECT_EQ(ups[0].S32(56), 3);
    const char* expect[] = {"0001.avi", "0002.avi", "a-name-of-24-characters!"};
    for (int i = 0; i < 3; ++i) {
        const uint8_t* e = ups[0].data.data() + 60 + 172 * i;
        EXPECT_EQ(
            std::string(reinterpret_cast<const char*>(e), strnlen(reinterpret_cast<const char*>(e), 128)),
            expect[i]);
        EXPECT_EQ(Bytes(e + 128, e + 172), Bytes(44, 0));
    }
    // A part with no query waiting goes nowhere.
    EXPECT_TRUE(Answers(rig.OnOrder(part(true, {"x"}))).empty());
}

TEST(GzjkModule, WifiOrders) {
    Rig rig;
    rig.Login();
    auto getConfig = [&](int type) {
        Bytes b(12, 0);
        tbxbo::Put32(b.data(), kCam);
        tbxbo::Put32(b.data() + 4, static_cast<uint32_t>(type));
        return rig.Order(ORDER_GET_CONFIG, b);
    };
    // Type 3: a default record at once, nothing to the device.
    std::vector<UpMsg> ups = getConfig(3);
    ASSERT_EQ(ups.size(), 1u);
    ASSERT_EQ(ups[0].data.size(), 36u + 276u);
    EXPECT_EQ(ups[0].Result(), 0);
    EXPECT_EQ(ups[0].U32(32), 276u);
    EXPECT_EQ(ups[0].S32(20), 36 + 276 - 24);
    Bytes record(276, 0);
    memcpy(record.data() + 32, "00-00-00-00-00-00", 17);
    for (int at : {228, 244, 260}) {
        memcpy(record.data() + at, "0.0.0.0", 7);
    }
    EXPECT_EQ(Bytes(ups[0].data.begin() + 36, ups[0].data.end()), record);
    // Other types but the list: 3 at once.
    ups = getConfig(7);
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(ups[0].Result(), 3);
    // Type 4: the device's list, its codes as texts.
    ups = getConfig(4);
    EXPECT_EQ(Ops(ups), std::vector<uint32_t>{33});
    Bytes list(4, 0);
    tbxbo::Put32(list.data(), 3);
    for (const auto& [ssid, net, sec, sig] : {std::tuple<const char*, int, int, int>{"home", 1, 10, -60},
                                              {"cafe", 2, 1, -85},
                                              {"old", 0, 2, 12}}) {
        Bytes e(36, 0);
        memcpy(e.data(), ssid, strlen(ssid));
        e[32] = static_cast<uint8_t>(net);
        e[33] = static_cast<uint8_t>(sec);
        e[34] = static_cast<uint8_t>(sig);
        list.insert(list.end(), e.begin(), e.end());
    }
    ups = Answers(rig.OnOrder(Packet(34, list)));
    ASSERT_EQ(ups.size(), 1u);
    ASSERT_EQ(ups[0].data.size(), 36u + 4 + 3 * 104u);
    EXPECT_EQ(ups[0].U32(32), 4u + 3 * 104u);
    EXPECT_EQ(ups[0].U32(36), 3u);
    const char* texts[3][3] = {
        {"home", "MANAGED", "WPA2_PSK_AES"}, {"cafe", "ADHOC", "NONE"}, {"old", "NULL", "WEP"}};
    const int signal[3] = {-60, -85, 12};
    for (int i = 0; i < 3; ++i) {
        const uint8_t* row = ups[0].data.data() + 40 + 104 * i;
        for (int t = 0; t < 3; ++t) {
            Bytes field(32, 0);
            memcpy(field.data(), texts[i][t], strlen(texts[i][t]));
            EXPECT_EQ(Bytes(row + 32 * t, row + 32 * t + 32), field) << i << "/" << t;
        }
        EXPECT_EQ(static_cast<int32_t>(tbxbo::Get32(row + 96)), signal[i]);
        EXPECT_EQ(tbxbo::Get32(row + 100), 0u);
    }

    // SET_CONFIG type 3 with the 276-byte record: the setting packet from its texts.
    const char kKey[] = "wifi-Key-31";
    auto setConfig = [&](int type, uint32_t len) {
        Bytes b(12 + 276, 0);
        tbxbo::Put32(b.data(), kCam);
        tbxbo::Put32(b.data() + 4, static_cast<uint32_t>(type));
        tbxbo::Put32(b.data() + 8, len);
        uint8_t* rec = b.data() + 12;
        memcpy(rec, "MANAGED", 7);
        memcpy(rec + 32, "WPA2_PSK_AES", 12);
        memcpy(rec + 68, "home", 4);
        memcpy(rec + 100, kKey, strlen(kKey));
        return rig.Order(ORDER_SET_CONFIG, b);
    };
    tbxtest::LogCapture log;
    ups = setConfig(3, 276);
    const std::vector<UpMsg> sent = Of(ups, NET_SEND_DATA);
    ASSERT_EQ(sent.size(), 1u);
    Bytes set(76, 0);
    memcpy(set.data(), "home", 4);
    memcpy(set.data() + 32, kKey, strlen(kKey));
    set[64] = 1;
    set[65] = 10;
    EXPECT_EQ(sent[0].Body(), Packet(35, set));
    EXPECT_TRUE(Answers(ups).empty());
    Bytes result(4, 0);
    tbxbo::Put32(result.data(), 5);
    ups = Answers(rig.OnOrder(Packet(37, result)));
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(ups[0].Result(), 5);
    // A record of another length is refused; another type is never answered.
    ups = setConfig(3, 275);
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(ups[0].Result(), 3);
    EXPECT_TRUE(setConfig(5, 276).empty());
    EXPECT_EQ(log.Count(kKey), 0);
}

// The password change: the device's records go, a fresh one logs in over a connection of its
// own that opens with the long request text, sends the password packet and ends 60 s later.
TEST(GzjkModule, PasswordChangeOverItsOwnConnection) {
    const struct {
        int device;
        int result;
    } cases[] = {{0, 0}, {1, 21}, {2, 22}, {9, 22}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        Rig rig;
        tbxtest::LogCapture log;
        rig.Login();
        _TBX_S_PVM_OB_MODIFY_DEV_PWD m{};
        m.dwCameraConnId = kCam;
        strcpy(m.sUserName, "admin");
        strcpy(m.sOldPwd, kPwd);
        strcpy(m.sNewPwd, "new-Pass-13c");
        std::vector<UpMsg> ups = rig.Order(ORDER_MODIFY_DEV_PWD, Body(m), 0x80000077u);
        // The old device and its connection go; a new connection is asked for.
        EXPECT_EQ(Of(ups, NET_TCP_DISCONNECT).size(), 1u);
        const std::vector<UpMsg> connects = Of(ups, NET_TCP_CONNECT);
        ASSERT_EQ(connects.size(), 1u);
        EXPECT_EQ(rig.module.TBX_F_PVM_DP_GetDevNum(), 1);
        rig.bus.AckConnect(connects[0], kPwdBus);
        std::vector<UpMsg> sent = Of(rig.bus.FinishConnect(connects[0], kPwdBus, 0), NET_SEND_DATA);
        ASSERT_EQ(sent.size(), 1u);
        const Bytes pre = sent[0].Body();
        const std::string text(pre.begin(), pre.end());
        EXPECT_EQ(text.rfind("GET /cgi-bin/video_stream.cgi HTTP/1.1 \r\nHost: ", 0), 0u);
        EXPECT_NE(text.find(" Connection: keep-alive  Accept: "), std::string::npos);
        EXPECT_NE(text.find("\r\nCookie: language=simple_chinese; pc=0; noshow=0; browser=1\r\n\r\n\r\n"),
                  std::string::npos);
        EXPECT_EQ(text.size(), strlen(text.c_str()));
        sent = Of(rig.Timer(1000), NET_SEND_DATA);
        ASSERT_EQ(sent.size(), 1u);
        Bytes body(42, 0);
        memcpy(body.data(), "admin", 5);
        memcpy(body.data() + 14, kPwd, strlen(kPwd));
        memcpy(body.data() + 28, "new-Pass-13c", 12);
        EXPECT_EQ(sent[0].Body(), Packet(27, body));
        EXPECT_EQ(sent[0].U32(20), connects[0].U32(316));
        ups = Answers(rig.bus.DeliverData(connects[0].U32(316), kPwdBus, Packet(28, Result16(c.device, 4))));
        ASSERT_EQ(ups.size(), 1u);
        EXPECT_EQ(ups[0].OrderCode(), ORDER_MODIFY_DEV_PWD);
        EXPECT_EQ(ups[0].TransId(), 0x80000077u);
        EXPECT_EQ(ups[0].Result(), c.result);
        // No keep-alives; the device goes 60 s after its login state was reached.
        EXPECT_TRUE(Ops(rig.Timer(59999)).empty());
        EXPECT_EQ(Of(rig.Timer(1), NET_TCP_DISCONNECT).size(), 1u);
        EXPECT_EQ(rig.module.TBX_F_PVM_DP_GetDevNum(), 0);
        EXPECT_EQ(log.Count(kPwd), 0);
        EXPECT_EQ(log.Count("new-Pass-13c"), 0);
    }
}

// A password change that fails at one of its steps is answered once with that step's code and
// leaves no record behind.
TEST(GzjkModule, PasswordChangeFailuresAtEachStep) {
    const int results[] = {2, 4, 5, 6}; // device, camera, order copy, connection
    for (int step = 1; step <= 4; ++step) {
        SCOPED_TRACE(step);
        Rig rig;
        rig.Login();
        _TBX_S_PVM_OB_MODIFY_DEV_PWD m{};
        m.dwCameraConnId = kCam;
        strcpy(m.sUserName, "admin");
        strcpy(m.sOldPwd, kPwd);
        strcpy(m.sNewPwd, "new");
        rig.module.TBX_F_PVM_DP_SetFaultStepForTest(step);
        std::vector<UpMsg> ups = rig.Order(ORDER_MODIFY_DEV_PWD, Body(m), 0x80000099u);
        rig.module.TBX_F_PVM_DP_SetFaultStepForTest(0);
        ups = Answers(ups);
        ASSERT_EQ(ups.size(), 1u);
        EXPECT_EQ(ups[0].TransId(), 0x80000099u);
        EXPECT_EQ(ups[0].Result(), results[step - 1]);
        EXPECT_EQ(rig.module.TBX_F_PVM_DP_GetDevNum(), 0);
        EXPECT_EQ(rig.module.TBX_F_PVM_DP_GetLogicTcpConnNum(), 0);
    }
    // An unknown camera: 1.
    Rig rig;
    _TBX_S_PVM_OB_MODIFY_DEV_PWD m{};
    m.dwCameraConnId = 0x4444u;
    std::vector<UpMsg> ups = rig.Order(ORDER_MODIFY_DEV_PWD, Body(m));
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(ups[0].Result(), 1);
}

TEST(GzjkModule, PasswordTooLongForTheDeviceIsAnswered3) {
    Rig rig;
    rig.Login();
    _TBX_S_PVM_OB_MODIFY_DEV_PWD m{};
    m.dwCameraConnId = kCam;
    strcpy(m.sUserName, "admin");
    strcpy(m.sOldPwd, kPwd);
    strcpy(m.sNewPwd, "fourteen-chars");
    const UpMsg connect = Of(rig.Order(ORDER_MODIFY_DEV_PWD, Body(m)), NET_TCP_CONNECT).at(0);
    rig.bus.FinishConnect(connect, kPwdBus, 0);
    std::vector<UpMsg> ups = rig.Timer(1000);
    EXPECT_TRUE(Ops(ups).empty());
    ASSERT_EQ(Answers(ups).size(), 1u);
    EXPECT_EQ(Answers(ups)[0].Result(), 3);
    EXPECT_EQ(rig.module.TBX_F_PVM_DP_GetDevNum(), 0);
}

// Losing the connection while live view runs tells the camera; losing it while cameras wait
// answers them 5.
TEST(GzjkModule, ConnectionLoss) {
    {
        Rig rig;
        rig.Play();
        std::vector<UpMsg> ups = rig.bus.DeliverDisconnect(rig.orderConn.U32(316), kOrderBus);
        ASSERT_EQ(ups.size(), 1u);
        EXPECT_EQ(ups[0].OrderCode(), ORDER_NOTIFY_DISCONNECT);
        EXPECT_EQ(ups[0].S32(28), 1);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(ups[0].data.data() + 32)),
                  "\xC3\xBD\xCC\xE5\xC1\xAC\xBD\xD3\xB6\xCF\xBF\xAA");
        ups = rig.Order(ORDER_OPEN_REALPLAY, Body(_TBX_S_PVM_OB_OPEN_REALPLAY{kCam, 0, 0}));
        EXPECT_TRUE(Ops(ups).empty());
    }
    {
        Rig rig;
        rig.ToLoginRequest();
        std::vector<UpMsg> ups = rig.bus.DeliverDisconnect(rig.orderConn.U32(316), kOrderBus);
        ASSERT_EQ(Answers(ups).size(), 1u);
        EXPECT_EQ(Answers(ups)[0].Result(), 5);
    }
    {
        // A record query waiting when the connection goes is answered too.
        Rig rig;
        rig.Login();
        _TBX_S_PVM_OB_QUERY_RECFILE q{};
        q.dwCameraConnId = kCam;
        rig.Order(ORDER_QUERY_RECFILE, Body(q));
        std::vector<UpMsg> ups = Answers(rig.bus.DeliverDisconnect(rig.orderConn.U32(316), kOrderBus));
        ASSERT_EQ(ups.size(), 1u);
        EXPECT_EQ(ups[0].OrderCode(), ORDER_QUERY_RECFILE);
        EXPECT_EQ(ups[0].Result(), 5);
    }
}

TEST(GzjkModule, PlaybackAndAlarmOrdersAreRefused) {
    Rig rig;
    rig.Login();
    for (int code : {ORDER_START_PLAY_RECFILE, ORDER_STOP_PLAY_RECFILE, ORDER_CTRL_PLAY_RECFILE,
                     ORDER_START_GET_ALARM, ORDER_STOP_GET_ALARM}) {
        SCOPED_TRACE(code);
        Bytes body(
            static_cast<size_t>(TBX_F_PVM_OB_GetLayoutLen(code) > 4 ? TBX_F_PVM_OB_GetLayoutLen(code) : 4),
            0);
        tbxbo::Put32(body.data(), kCam);
        std::vector<UpMsg> ups = rig.Order(code, body);
        ASSERT_EQ(ups.size(), 1u);
        EXPECT_EQ(ups[0].Result(), 1);
    }
}

// Junk before a head, a head cut in two, an unknown answer: only whole packets are read.
TEST(GzjkModule, JunkAndSplitPacketsOnTheOrderConnection) {
    Rig rig;
    rig.ToLoginRequest();
    Bytes stream = {'H', 'T', 'T', 'P', '/', '1', '.', '1', ' ', '2', '0', '0', '\r', '\n', '\r', '\n'};
    const Bytes unknown = Packet(200, Bytes(5, 9));
    stream.insert(stream.end(), unknown.begin(), unknown.end());
    const Bytes login = Packet(1, LoginAnswer(0, "H264"));
    stream.insert(stream.end(), login.begin(), login.end());
    std::vector<UpMsg> sent;
    for (size_t at = 0; at < stream.size(); at += 7) {
        const size_t n = std::min<size_t>(7, stream.size() - at);
        const Bytes piece(stream.begin() + static_cast<long>(at), stream.begin() + static_cast<long>(at + n));
        for (const UpMsg& m : Of(rig.OnOrder(piece), NET_SEND_DATA)) {
            sent.push_back(m);
        }
    }
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(OpOf(sent[0]), 2u);
}

} // namespace
