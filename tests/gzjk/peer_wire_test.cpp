// The wire format against the simulated device: the HTTP preamble, login and verify, which the
// device checks byte by byte against one it builds from the credentials it was given, answers
// cut short, and live H.264 assembled from "JK_V" pieces equal to the source (framemd5).
#include "cutter_client.h"
#include "TBX_PVM_DP_GZJK_Packets.h"
#include "gzjk_clip_helper.h"
#include "md5_hex.h"
#include "peer_process.h"
#include "test_support.h"
#include "vendor_media.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// The device reads this HTTP preamble before any binary packet, so every test sends it first. In
// the login test, the device's "HTTP GET /bubble/live" line is the evidence that it was read.
const char kPreamble[] = "GET /bubble/live?ch=0&stream=0 HTTP/1.1\r\n\r\n";

using Client = tbxharness::CutterClient<TBX_F_PVM_DP_GZJK_PPR_ParserNextProPacket,
                                        TBX_F_PVM_DP_GZJK_PPR_ReleasePacketBuf>;

// Returns the opcode from the protocol head, or 0xFFFFFFFF when ReadHead does not return 1. A
// packet that is empty or cannot be parsed therefore fails every opcode assertion below instead of
// matching one by chance.
uint32_t Opcode(const std::vector<unsigned char>& p) {
    _TBX_S_GZJK_PROTOCOL_HEAD h;
    return TBX_F_PVM_DP_GZJK_ReadHead(p.data(), static_cast<int>(p.size()), &h) == 1 ? h.dwOpcode
                                                                                     : 0xFFFFFFFF;
}

// Each case starts its own device with user "viewer" and password "jk-pass-13ch". It then sends
// login, verify, keep-alive and a second verify, in that order. The expected results come from the
// switches the device got and the password the client sends.
TEST(GzjkPeerLogin, LoginThenVerify) {
    // loginResult and format are what ReadLoginAnswer reports. verifyResult is the 16-bit result
    // of the verify answer. peerLine is the line the device prints after it checks the verify
    // request.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* password;
        int loginResult;
        int format;
        int verifyResult;
        const char* peerLine;
    };
    // For example, "--format MPG4" must come back as format 2 and "MJPG" as 1. "wrong password"
    // sends "other", so the login still succeeds but the verify answers 1. "short bodies" expects
    // 0 for every field even though MJPG was asked for.
    const Case cases[] = {
        {"match", {"--format", "MPG4"}, "jk-pass-13ch", 0, 2, 0, "VERIFY MATCH user=viewer"},
        {"wrong password", {"--format", "MJPG"}, "other", 0, 1, 1, "VERIFY MISMATCH"},
        {"refused verify", {"--refuse-verify"}, "jk-pass-13ch", 0, 0, 1, "VERIFY MATCH user=viewer"},
        {"refused login", {"--refuse-login"}, "jk-pass-13ch", 1, 0, 0, "VERIFY MATCH user=viewer"},
        // One body byte: the rest of each answer reads as zeros.
        {"short bodies",
         {"--short-bodies", "--format", "MJPG"},
         "jk-pass-13ch",
         0,
         0,
         0,
         "VERIFY MATCH user=viewer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tbxtest::PeerProcess peer;
        // The credentials are fixed for every case, and the case's own switches are appended after
        // them.
        std::vector<std::string> args = {"--user", "viewer", "--password", "jk-pass-13ch"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // The port the device listens on; the next assertion treats 0 as a failed start.
        const uint16_t port =
            tbxtest::PeerProcess::PortOf(peer.Start(tbxtest::SourceDir() + "/peers/gzjk_device.py", args));
        ASSERT_NE(port, 0);
        // Next on this client returns one whole packet at a time, as cut by the GZJK parser. An fd
        // below 0 means the connect failed.
        Client cl(port);
        ASSERT_GE(cl.fd, 0);
        // The preamble goes out raw rather than as a generated packet, and the login request
        // follows at once without waiting for the HTTP reply.
        ASSERT_TRUE(cl.Send(kPreamble, strlen(kPreamble)));
        ASSERT_TRUE(cl.SendPacket(
            [&](unsigned char** q, int* m) { return TBX_F_PVM_DP_GZJK_PGT_Generate_LOGIN_REQ(q, m); }));
        // The HTTP reply before it is skipped by the cutter.
        const auto login = cl.Next();
        ASSERT_EQ(Opcode(login), 1u);
        // A 36-byte head plus a 28-byte body, the same for every case including short bodies. The
        // size is checked before ReadLoginAnswer parses it.
        ASSERT_EQ(login.size(), 36u + 28u);
        int result = -1;
        int format = -1;
        ASSERT_EQ(
            TBX_F_PVM_DP_GZJK_ReadLoginAnswer(login.data(), static_cast<int>(login.size()), &result, &format),
            1);
        EXPECT_EQ(result, c.loginResult);
        EXPECT_EQ(format, c.format);
        // The device's HTTP line is checked only after the login answer has arrived.
        EXPECT_TRUE(peer.WaitLine(
            [](const std::string& l) { return l.rfind("HTTP GET /bubble/live", 0) == 0; }, 30000));

        // Only the password differs between cases, so the device's MATCH or MISMATCH line follows
        // from c.password alone.
        ASSERT_TRUE(cl.SendPacket([&](unsigned char** q, int* m) {
            return TBX_F_PVM_DP_GZJK_PGT_Generate_USER_VERIFY_REQ("viewer", c.password, q, m);
        }));
        const auto verify = cl.Next();
        ASSERT_EQ(Opcode(verify), 3u);
        // The verify answer carries a 16-bit result, read with ReadResult16.
        ASSERT_EQ(TBX_F_PVM_DP_GZJK_ReadResult16(verify.data(), static_cast<int>(verify.size()), &result), 1);
        EXPECT_EQ(result, c.verifyResult);
        EXPECT_TRUE(peer.WaitLine([&](const std::string& l) { return l == c.peerLine; }, 30000));

        // The keep-alive answer is consumed by the cutter; the next packet seen is the one after it.
        ASSERT_TRUE(cl.SendPacket(
            [&](unsigned char** q, int* m) { return TBX_F_PVM_DP_GZJK_PGT_Generate_KEEPALIVE_REQ(q, m); }));
        // The device side is the only witness of the keep-alive, since the client never sees its
        // answer.
        ASSERT_TRUE(peer.WaitLine([](const std::string& l) { return l == "KEEPALIVE"; }, 30000));
        // Sending a second verify proves the keep-alive answer was swallowed. The next packet
        // returned must have opcode 3, not the keep-alive's own opcode.
        ASSERT_TRUE(cl.SendPacket([&](unsigned char** q, int* m) {
            return TBX_F_PVM_DP_GZJK_PGT_Generate_USER_VERIFY_REQ("viewer", c.password, q, m);
        }));
        EXPECT_EQ(Opcode(cl.Next()), 3u);
    }
}

// Live H.264 through the cutter and the frame assembly: every frame equals the source's access
// unit (framemd5) with its key flag, also when junk stands in the stream.
TEST(GzjkPeerMedia, FramesEqualTheSource) {
    // Builds a source of 30 frames; md5 and key hold one entry per source frame, in order.
    const tbxtest::VendorMedia media = tbxtest::MakeVendorMedia("gzjk_media", 30);
    ASSERT_TRUE(media.ok);
    // The device sends frames in pieces of 1000 bytes, then 97 bytes so that one frame spans many
    // packets, and then 1000 bytes with the junk switch.
    const std::vector<std::vector<std::string>> runs = {
        {"--piece", "1000"}, {"--piece", "97"}, {"--piece", "1000", "--junk-before", "4"}};
    for (const auto& run : runs) {
        // The junk run has four arguments and is labelled "junk". The others are labelled by piece
        // size, so the two 1000-byte runs stay distinguishable in the trace.
        SCOPED_TRACE(run.size() > 2 ? "junk" : run[1]);
        tbxtest::PeerProcess peer;
        std::vector<std::string> args = {"--video", media.h264};
        args.insert(args.end(), run.begin(), run.end());
        const uint16_t port =
            tbxtest::PeerProcess::PortOf(peer.Start(tbxtest::SourceDir() + "/peers/gzjk_device.py", args));
        ASSERT_NE(port, 0);
        Client cl(port);
        ASSERT_GE(cl.fd, 0);
        ASSERT_TRUE(cl.Send(kPreamble, strlen(kPreamble)));
        ASSERT_TRUE(cl.SendPacket([&](unsigned char** q, int* m) {
            return TBX_F_PVM_DP_GZJK_PGT_Generate_START_VIDEO_REQ(0, 0, q, m);
        }));
        // The start-video request is answered with opcode 5 before any video packet.
        const auto answer = cl.Next();
        ASSERT_EQ(Opcode(answer), 5u);
        // Assembly state that persists across packets. pBuf collects the pieces of the current
        // frame and iLen its length.
        _TBX_S_PVM_DP_GZJK_FRAME_ASM a;
        size_t video = 0;
        // AssembleVideo returns 0 while a frame is still incomplete; only a non-zero return means
        // a whole frame sits in a.pBuf.
        while (video < media.md5.size()) {
            const auto pkt = cl.Next();
            // Stops the run if the stream ends before every source frame has arrived.
            ASSERT_FALSE(pkt.empty());
            ASSERT_EQ(Opcode(pkt), 1u);
            int type = 0;
            if (TBX_F_PVM_DP_GZJK_AssembleVideo(&a, pkt.data(), static_cast<int>(pkt.size()), true, &type) ==
                0) {
                continue;
            }
            EXPECT_EQ(tbxtest::Md5Hex(a.pBuf, static_cast<size_t>(a.iLen)), media.md5[video])
                << "frame " << video;
            // The assembler reports type 1 for a key frame and 2 for any other frame, matched
            // against the source's key flags.
            EXPECT_EQ(type, media.key[video] ? 1 : 2) << "frame " << video;
            // Zeroing the length but keeping the buffer makes the next frame start from empty.
            a.iLen = 0;
            ++video;
        }
        // Freed with the same release function the client is built with for cut packets.
        TBX_F_PVM_DP_GZJK_PPR_ReleasePacketBuf(a.pBuf);
    }
}

} // namespace

namespace {

std::string Md5Of(const std::vector<unsigned char>& b) {
    return tbxtest::Md5Hex(b.data(), b.size());
}

// Device audio decoded here equals the device's own decoding (audioop), plain and with the
// saturating gain; talk blocks encoded here equal its lin2alaw.
TEST(GzjkPeerMedia, AudioAndTalkAgainstTheDevice) {
    const tbxtest::VendorMedia media = tbxtest::MakeVendorMedia("gzjk_media", 30);
    ASSERT_TRUE(media.ok);
    tbxtest::PeerProcess peer;
    const uint16_t port = tbxtest::PeerProcess::PortOf(peer.Start(
        tbxtest::SourceDir() + "/peers/gzjk_device.py", {"--alaw", media.alaw, "--talk-result", "7"}));
    ASSERT_NE(port, 0);
    Client cl(port);
    ASSERT_GE(cl.fd, 0);
    ASSERT_TRUE(cl.Send(kPreamble, strlen(kPreamble)));
    ASSERT_TRUE(cl.SendPacket(TBX_F_PVM_DP_GZJK_PGT_Generate_START_AUDIO_REQ));
    std::string line;
    // Captures the device's "AUDIO ..." line. It holds the md5 of the device's own decoding, which
    // is compared once the client has decoded every packet.
    ASSERT_TRUE(peer.WaitLine(
        [&](const std::string& l) {
            line = l;
            return l.rfind("AUDIO ", 0) == 0;
        },
        30000));
    const auto answer = cl.Next();
    ASSERT_EQ(Opcode(answer), 9u);
    std::vector<unsigned char> plain;
    std::vector<unsigned char> gain;
    // Each A-law code decodes to one 16-bit sample of two bytes. Collection stops once plain holds
    // twice the source's A-law byte count; for example, 160 codes give 320 bytes.
    while (plain.size() < 2 * media.alawBytes.size()) {
        const auto pkt = cl.Next();
        ASSERT_EQ(Opcode(pkt), 2u);
        // The audio codes follow the 36-byte head.
        const int codes = static_cast<int>(pkt.size()) - 36;
        std::vector<unsigned char> pcm(2 * static_cast<size_t>(codes));
        // Each packet is decoded twice: without gain into plain and with gain into gain. Both
        // decodes must report 2 * codes bytes.
        ASSERT_EQ(TBX_F_PVM_DP_GZJK_DecodeAudio(pcm.data(), pkt.data() + 36, codes, false), 2 * codes);
        plain.insert(plain.end(), pcm.begin(), pcm.end());
        ASSERT_EQ(TBX_F_PVM_DP_GZJK_DecodeAudio(pcm.data(), pkt.data() + 36, codes, true), 2 * codes);
        gain.insert(gain.end(), pcm.begin(), pcm.end());
    }
    EXPECT_EQ(line, "AUDIO plain=" + Md5Of(plain) + " gain=" + Md5Of(gain));

    ASSERT_TRUE(cl.SendPacket([](unsigned char** q, int* m) {
        return TBX_F_PVM_DP_GZJK_PGT_Generate_START_TALK(0, 16, 8000, q, m);
    }));
    const auto talk = cl.Next();
    ASSERT_EQ(Opcode(talk), 12u);
    int result = -1;
    ASSERT_EQ(TBX_F_PVM_DP_GZJK_ReadResult16(talk.data(), static_cast<int>(talk.size()), &result), 1);
    // 7 is the value the device was told to answer with.
    EXPECT_EQ(result, 7);
    // Three blocks of 1024 samples, 2048 bytes each. For each block the device prints "TALK k
    // MATCH" when its own lin2alaw of the block equals what was sent.
    for (int k = 0; k < 3; ++k) {
        std::vector<unsigned char> block(2048);
        for (int i = 0; i < 1024; ++i) {
            // n = k*1024+i is spread over the signed 16-bit range: n=0 gives -32768 and n=1 gives
            // 7919-32768 = -24849.
            const int s = static_cast<int>((static_cast<int64_t>(k * 1024 + i) * 7919) % 65536) - 32768;
            // Samples are written little-endian, low byte first.
            block[2 * static_cast<size_t>(i)] = static_cast<unsigned char>(s & 0xFF);
            block[2 * static_cast<size_t>(i) + 1] = static_cast<unsigned char>((s >> 8) & 0xFF);
        }
        ASSERT_TRUE(cl.SendPacket([&](unsigned char** q, int* m) {
            return TBX_F_PVM_DP_GZJK_PGT_Generate_SendTalkMediaDataToDev(block.data(), 2048, q, m);
        }));
        EXPECT_TRUE(peer.WaitLine(
            [&](const std::string& l) {
                // Matches only the line for this block index. The comma expression stores the line
                // as a side effect and still yields true.
                return l.rfind("TALK " + std::to_string(k) + " ", 0) == 0 && (line = l, true);
            },
            30000));
        EXPECT_EQ(line, "TALK " + std::to_string(k) + " MATCH");
    }
}

} // namespace

namespace {

// Wi-Fi list and setting, password change and record names against the device.
TEST(GzjkPeerConfig, ListsWifiAndPassword) {
    // Each AP is given as ssid:net:security:signal. The expectations below tie net 2 to ADHOC,
    // security 1 to NONE, and MANAGED and WPA2_PSK_AES to 1 and 10.
    tbxtest::PeerProcess peer;
    const uint16_t port = tbxtest::PeerProcess::PortOf(
        peer.Start(tbxtest::SourceDir() + "/peers/gzjk_device.py",
                   {"--user", "admin", "--password", "old-pw", "--new-password", "new-pw-13chrs",
                    "--wifi-key", "wifi-secret-31", "--aps", "home:1:10:-60,cafe:2:1:-85", "--records",
                    "0001.avi,0002.avi,0003.avi"}));
    ASSERT_NE(port, 0);
    Client cl(port);
    ASSERT_GE(cl.fd, 0);
    ASSERT_TRUE(cl.Send(kPreamble, strlen(kPreamble)));
    std::string line;
    // Waits for a device line starting with prefix and leaves that line in line.
    auto seen = [&](const std::string& prefix) {
        return peer.WaitLine(
            [&](const std::string& l) { return l.rfind(prefix, 0) == 0 && (line = l, true); }, 30000);
    };

    ASSERT_TRUE(cl.SendPacket(TBX_F_PVM_DP_GZJK_PGT_Generate_GET_WIFIAP_LIST));
    const auto list = cl.Next();
    ASSERT_EQ(Opcode(list), 34u);
    const int n = static_cast<int>(list.size());
    // Two APs were configured, so index 1 is the second entry, "cafe".
    ASSERT_EQ(TBX_F_PVM_DP_GZJK_ApCount(list.data(), n), 2);
    _TBX_S_PVM_DP_GZJK_WIFI_AP ap;
    ASSERT_EQ(TBX_F_PVM_DP_GZJK_ReadAp(list.data(), n, 1, &ap), 1);
    EXPECT_STREQ(ap.szSsid, "cafe");
    EXPECT_STREQ(TBX_F_PVM_DP_GZJK_WifiNetTypeText(ap.iNetType), "ADHOC");
    EXPECT_STREQ(TBX_F_PVM_DP_GZJK_WifiSecurityText(ap.iSecurity), "NONE");
    EXPECT_EQ(ap.iSignal, -85);

    ASSERT_TRUE(cl.SendPacket([](unsigned char** q, int* m) {
        return TBX_F_PVM_DP_GZJK_PGT_Generate_SET_WIFI(
            "home", "wifi-secret-31", TBX_F_PVM_DP_GZJK_WifiNetTypeCode("MANAGED"),
            TBX_F_PVM_DP_GZJK_WifiSecurityCode("WPA2_PSK_AES"), q, m);
    }));
    int result = -1;
    const auto set = cl.Next();
    // The answer's result is not read. The device's line shows what it decoded, and the key sent
    // is the same string as its --wifi-key.
    ASSERT_EQ(Opcode(set), 37u);
    ASSERT_TRUE(seen("SET_WIFI "));
    EXPECT_EQ(line, "SET_WIFI ssid=home net=1 security=10 key=ok");

    const struct {
        const char* oldPwd;
        int result;
        const char* line;
    } pwd[] = {{"old-pw", 0, "PASSWORD MATCH user=admin"}, {"wrong", 1, "PASSWORD MISMATCH"}};
    for (const auto& c : pwd) {
        ASSERT_TRUE(cl.SendPacket([&](unsigned char** q, int* m) {
            return TBX_F_PVM_DP_GZJK_PGT_Generate_MODIFY_DEV_PWD("admin", c.oldPwd, "new-pw-13chrs", q, m);
        }));
        const auto answer = cl.Next();
        ASSERT_EQ(Opcode(answer), 28u);
        ASSERT_EQ(TBX_F_PVM_DP_GZJK_ReadResult16(answer.data(), static_cast<int>(answer.size()), &result), 1);
        EXPECT_EQ(result, c.result);
        ASSERT_TRUE(peer.WaitLine([&](const std::string& l) { return l == c.line; }, 30000));
    }
    // Exactly two PASSWORD lines, in order, so the device made no extra password check.
    EXPECT_EQ(peer.LinesWith("PASSWORD "), (std::vector<std::string>{pwd[0].line, pwd[1].line}));

    ASSERT_TRUE(cl.SendPacket([](unsigned char** q, int* m) {
        return TBX_F_PVM_DP_GZJK_PGT_Generate_QUERY_RECFILE(0, 0, 0, q, m);
    }));
    std::vector<std::string> names;
    int final = 0;
    // Record names can come in several opcode-51 parts. ReadRecordPart sets final non-zero on the
    // last part and count to the names in the current part.
    while (final == 0) {
        const auto part = cl.Next();
        ASSERT_EQ(Opcode(part), 51u);
        int count = 0;
        ASSERT_EQ(
            TBX_F_PVM_DP_GZJK_ReadRecordPart(part.data(), static_cast<int>(part.size()), &final, &count), 1);
        for (int i = 0; i < count; ++i) {
            char name[25];
            ASSERT_EQ(TBX_F_PVM_DP_GZJK_ReadRecordName(part.data(), static_cast<int>(part.size()), i, name),
                      1);
            names.emplace_back(name);
        }
    }
    EXPECT_EQ(names, (std::vector<std::string>{"0001.avi", "0002.avi", "0003.avi"}));
}

} // namespace

namespace {

// Runs the same assembly check as the H.264 test on 12-frame MJPEG and MPEG-4 clips, sent in
// 500-byte pieces.
TEST(GzjkPeerMedia, MjpegAndMpeg4FramesEqualTheSource) {
    for (const std::string kind : {"mjpeg", "mpeg4"}) {
        SCOPED_TRACE(kind);
        const gzjktest::Clip clip = gzjktest::MakeClip(kind);
        ASSERT_EQ(clip.md5.size(), 12u);
        ASSERT_EQ(clip.key.size(), 12u);
        tbxtest::PeerProcess peer;
        const uint16_t port = tbxtest::PeerProcess::PortOf(
            peer.Start(tbxtest::SourceDir() + "/peers/gzjk_device.py",
                       {"--video", clip.path, "--video-kind", kind, "--piece", "500"}));
        ASSERT_NE(port, 0);
        Client cl(port);
        ASSERT_GE(cl.fd, 0);
        ASSERT_TRUE(cl.Send(kPreamble, strlen(kPreamble)));
        ASSERT_TRUE(cl.SendPacket([](unsigned char** q, int* m) {
            return TBX_F_PVM_DP_GZJK_PGT_Generate_START_VIDEO_REQ(0, 0, q, m);
        }));
        // Opcode 5 answers the start-video request before any frame arrives.
        ASSERT_EQ(Opcode(cl.Next()), 5u);
        _TBX_S_PVM_DP_GZJK_FRAME_ASM a;
        size_t video = 0;
        while (video < clip.md5.size()) {
            const auto pkt = cl.Next();
            ASSERT_EQ(Opcode(pkt), 1u);
            int type = 0;
            if (TBX_F_PVM_DP_GZJK_AssembleVideo(&a, pkt.data(), static_cast<int>(pkt.size()), true, &type) ==
                0) {
                continue;
            }
            EXPECT_EQ(tbxtest::Md5Hex(a.pBuf, static_cast<size_t>(a.iLen)), clip.md5[video])
                << "frame " << video;
            EXPECT_EQ(type, clip.key[video] ? 1 : 2) << "frame " << video;
            a.iLen = 0;
            ++video;
        }
        TBX_F_PVM_DP_GZJK_PPR_ReleasePacketBuf(a.pBuf);
    }
}

} // namespace
