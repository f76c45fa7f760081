// The wire format against the simulated device: the challenge and the salted login, which the
// device checks byte by byte against one it builds with hashlib from the salt it was given,
// keep-alive flag blocks, and live media of the three packet kinds.
#include "cutter_client.h"
#include "TBX_PVM_DP_BJHB_Packets.h"
#include "md5_hex.h"
#include "peer_process.h"
#include "test_support.h"
#include "vendor_media.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The default salt is passed to the simulated device as 32 hex characters, so both sides hash with
// the same bytes.
std::string HexOf(const unsigned char* p, int n) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < n; ++i) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

using Client = tbxharness::CutterClient<TBX_F_PVM_DP_BJHB_PPR_ParserNextProPacket,
                                        TBX_F_PVM_DP_BJHB_PPR_ReleasePacketBuf>;

// Each case starts a fresh device process with a fixed user, password and session 4660. It then
// runs the challenge, the login, a keep-alive and the logout over one connection, checking both
// the replies and the lines the device prints.
TEST(BjhbPeerLogin, ChallengeThenSaltedLogin) {
    const std::string salt = HexOf(TBX_D_PVM_DP_BJHB_DEFAULT_SALT, 16);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int challengeStatus;
        int loginStatus;
        const char* peerLine;
    };
    const Case cases[] = {
        {"shared salt", {"--salt", salt}, 1, 1, "LOGIN MATCH user=viewer"},
        {"another salt", {"--salt", std::string(32, '0')}, 1, 0, "LOGIN MISMATCH"},
        {"refused challenge", {"--salt", salt, "--refuse-challenge"}, 0, 1, "LOGIN MATCH user=viewer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tbxtest::PeerProcess peer;
        std::vector<std::string> args = {"--user", "viewer", "--password", "hb-pass-9", "--session", "4660"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const uint16_t port =
            tbxtest::PeerProcess::PortOf(peer.Start(tbxtest::SourceDir() + "/peers/bjhb_device.py", args));
        // A port of 0 means the device process did not report a listening port.
        ASSERT_NE(port, 0);
        Client cl(port);
        ASSERT_GE(cl.fd, 0);
        unsigned char req[128];
        // A 128-byte buffer is ample for the 16-byte challenge request, so Send never gets a
        // length of 0 here.
        ASSERT_TRUE(cl.Send(req, TBX_F_PVM_DP_BJHB_PGT_Generate_Challenge(req, sizeof req)));
        const auto reply = cl.Next();
        int status = -1;
        unsigned char challenge = 0;
        ASSERT_EQ(TBX_F_PVM_DP_BJHB_ReadChallengeReply(reply.data(), static_cast<int>(reply.size()), &status,
                                                       &challenge),
                  1);
        EXPECT_EQ(status, c.challengeStatus);
        // The device prints the challenge byte in decimal, which ties the byte read from the reply
        // to the one it sent.
        ASSERT_TRUE(peer.WaitLine(
            [&](const std::string& l) { return l == "CHALLENGE " + std::to_string(challenge); }, 30000));

        const int n =
            TBX_F_PVM_DP_BJHB_PGT_Generate_C1_LOGIN_REQ(req, sizeof req, "viewer", "hb-pass-9", challenge);
        ASSERT_TRUE(cl.Send(req, n));
        const auto login = cl.Next();
        _TBX_S_PVM_DP_BJHB_PRO_HEAD1 head;
        ASSERT_EQ(TBX_F_PVM_DP_BJHB_ReadHead(login.data(), static_cast<int>(login.size()), &head), 1);
        EXPECT_EQ(head.wCommand, 0);
        EXPECT_EQ(head.wStatus, c.loginStatus);
        // Only a matching login receives the session 4660. A mismatch returns session 0.
        EXPECT_EQ(head.dwSession, c.loginStatus == 1 ? 4660u : 0u);
        EXPECT_TRUE(peer.WaitLine([&](const std::string& l) { return l == c.peerLine; }, 30000));

        // The keep-alive and the logout carry the session.
        ASSERT_TRUE(cl.Send(req, TBX_F_PVM_DP_BJHB_PGT_Generate_C1_KEEPALIVE_REQ(req, sizeof req, 4660)));
        const auto ka = cl.Next();
        ASSERT_EQ(TBX_F_PVM_DP_BJHB_ReadHead(ka.data(), static_cast<int>(ka.size()), &head), 1);
        EXPECT_EQ(head.wCommand, 255);
        ASSERT_TRUE(cl.Send(req, TBX_F_PVM_DP_BJHB_PGT_Generate_Logout(req, sizeof req, 4660)));
        // The device confirms that the logout carried the expected session.
        EXPECT_TRUE(peer.WaitLine([](const std::string& l) { return l == "LOGOUT session=ok"; }, 30000));
    }
}

TEST(BjhbPeerLogin, KeepAliveFlagBlocks) {
    tbxtest::PeerProcess peer;
    const uint16_t port = tbxtest::PeerProcess::PortOf(
        peer.Start(tbxtest::SourceDir() + "/peers/bjhb_device.py",
                   {"--salt", HexOf(TBX_D_PVM_DP_BJHB_DEFAULT_SALT, 16), "--flags", "2:3,4:9"}));
    ASSERT_NE(port, 0);
    Client cl(port);
    ASSERT_GE(cl.fd, 0);
    // 16 bytes is exactly the size of a keep-alive request.
    unsigned char req[16];
    ASSERT_TRUE(cl.Send(req, TBX_F_PVM_DP_BJHB_PGT_Generate_C1_KEEPALIVE_REQ(req, sizeof req, 1)));
    const auto ka = cl.Next();
    // A flag-carrying reply is 16 head bytes plus 528 body bytes.
    ASSERT_EQ(ka.size(), 544u);
    int lastLen = 0;
    EXPECT_EQ(TBX_F_PVM_DP_BJHB_KeepAliveFlagBlocks(ka.data(), 544, &lastLen), 5);
    EXPECT_EQ(lastLen, 16);
    // Motion block at 272, channel 3; the device-fault block at 528 reaches only 16 bytes, so
    // its channel 9 is the last byte but 6 of the packet.
    EXPECT_EQ(ka[272 + 3], 1);
    EXPECT_EQ(ka[528 + 9], 1);
}

} // namespace

namespace {

// Live media of each kind through the cutter and the extractor: every video frame equals the
// source's access unit (framemd5) with its key flag, and the audio equals the A-law file.
TEST(BjhbPeerMedia, FramesOfEachKindEqualTheSource) {
    // media.md5 and media.key hold one digest and one key flag per video frame, in source order.
    const tbxtest::VendorMedia media = tbxtest::MakeVendorMedia("bjhb_media", 30);
    ASSERT_TRUE(media.ok);
    // Junk and a head declaring 2 MiB in the stream are resynced past without losing a frame.
    const std::vector<std::vector<std::string>> runs = {
        {"hbms"}, {"msv2"}, {"ff62"}, {"hbms", "--junk-before", "4"}, {"ff62", "--huge-before", "7"}};
    for (const auto& run : runs) {
        const std::string kind = run[0];
        SCOPED_TRACE(kind + (run.size() > 1 ? " " + run[1] : ""));
        tbxtest::PeerProcess peer;
        std::vector<std::string> args = {"--salt",  HexOf(TBX_D_PVM_DP_BJHB_DEFAULT_SALT, 16),
                                         "--video", media.h264,
                                         "--alaw",  media.alaw,
                                         "--kind",  kind};
        args.insert(args.end(), run.begin() + 1, run.end());
        const uint16_t port =
            tbxtest::PeerProcess::PortOf(peer.Start(tbxtest::SourceDir() + "/peers/bjhb_device.py", args));
        ASSERT_NE(port, 0);
        Client cl(port);
        ASSERT_GE(cl.fd, 0);
        unsigned char req[64];
        // The monitor request uses session 7 with the arguments 2 and 0. The device must
        // acknowledge it with command 2 and status 1 before media arrives.
        ASSERT_TRUE(cl.Send(req, TBX_F_PVM_DP_BJHB_PGT_Generate_C14_MONITOR_REQ(req, sizeof req, 7, 2, 0)));
        const auto reply = cl.Next();
        _TBX_S_PVM_DP_BJHB_PRO_HEAD1 head;
        ASSERT_EQ(TBX_F_PVM_DP_BJHB_ReadHead(reply.data(), static_cast<int>(reply.size()), &head), 1);
        EXPECT_EQ(head.wCommand, 2);
        EXPECT_EQ(head.wStatus, 1);
        size_t video = 0;
        std::vector<uint8_t> audio;
        // One output buffer is grown by the extractor, reused for every frame, and released after
        // the loop.
        unsigned char* data = nullptr;
        int cap = 0;
        // The loop stops after as many video frames as there are digests. Each packet from the
        // client must be one whole media packet that the extractor consumes fully.
        while (video < media.md5.size()) {
            std::vector<unsigned char> pkt = cl.Next();
            ASSERT_FALSE(pkt.empty());
            int len = static_cast<int>(pkt.size());
            _TBX_S_MON_MEDIA_FRAME_HEAD fh{};
            int dataLen = 0;
            bool broken = false;
            ASSERT_EQ(
                TBX_F_PVM_DP_BJHB_SP_GetFrameData(pkt.data(), &len, &fh, &data, &cap, &dataLen, &broken), 1);
            EXPECT_EQ(len, 0);
            if (fh.iMediaType == 1) {
                EXPECT_EQ(fh.iVideoCodecId, 21);
                audio.insert(audio.end(), data, data + dataLen);
                continue;
            }
            // "MSV2" pads units to whole words; a unit never ends in a zero byte.
            int n = dataLen;
            while (kind == "msv2" && n > 0 && data[n - 1] == 0) {
                --n;
            }
            EXPECT_EQ(tbxtest::Md5Hex(data, static_cast<size_t>(n)), media.md5[video]) << "frame " << video;
            // Key frames must report frame type 1 and all others frame type 2.
            EXPECT_EQ(fh.iFrameType, media.key[video] ? 1 : 2) << "frame " << video;
            ++video;
        }
        TBX_F_PVM_DP_BJHB_PPR_ReleasePacketBuf(data);
        // Audio arrives interleaved and stops with the video, so only a prefix of the A-law file,
        // at least 64 bytes, is compared.
        ASSERT_GE(audio.size(), 64u);
        EXPECT_EQ(audio,
                  std::vector<uint8_t>(media.alawBytes.begin(), media.alawBytes.begin() + audio.size()));
    }
}

} // namespace
