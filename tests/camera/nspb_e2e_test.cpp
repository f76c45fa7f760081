// The stream-server camera from end to end: a client logs in at the simulated platform
// server, whose tree lists a device of connect mode 3 and whose device-connection answer
// names the simulated stream server; the factory's camera for it connects there, plays the
// source frame by frame, caps and drops frames as asked, carries talk audio and the device
// password change as sent, and sends one recording request for two starts. No password
// reaches a log line.
#include "TBX_MPI_MON_Camera.h"
#include "TBX_MPI_MON_Client.h"
#include "TBX_MPI_MON_VendorConnParam.h"
#include "TBX_SYS_Thread.h"
#include "TBX_TOOLS_Md5.h"
#include "bus_helper.h"
#include "client_peer_helper.h"
#include "client_platform_helper.h"
#include "client_record_helper.h"
#include "test_support.h"
#include "md5_hex.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kWait = 30000;
const char kDevPassword[] = "Dev-Pw-8642";
const char kNewPassword[] = "New-Pw-9753";
const char kUserPassword[] = "User-Pw-1357";

using tbxtest::Md5Hex;

std::string CameraError(TBX_I_MPI_MON_Camera* cam) {
    char text[512];
    cam->TBX_F_MPI_MON_Camera_GetLastError(sizeof text, text);
    return text;
}

std::string ClientError() {
    char text[512];
    return TBX_F_MPI_MON_CLT_GetLastErrorEx(sizeof text, text) == -1 ? std::string() : std::string(text);
}

bool WaitUntil(const std::function<bool()>& cond) {
    const int64_t end = TBX_F_THREAD_MonotonicMs() + kWait;
    while (!cond()) {
        if (TBX_F_THREAD_MonotonicMs() > end) {
            return false;
        }
        usleep(2000);
    }
    return true;
}

struct CameraDeleter {
    void operator()(TBX_I_MPI_MON_Camera* c) const { TBX_F_MPI_MON_DestroyCamera(nullptr, c); }
};
using CameraPtr = std::unique_ptr<TBX_I_MPI_MON_Camera, CameraDeleter>;

// Frames queued by pushes that came before the answer to a request have all been taken
// from the connection by the time the answer arrives: a PTZ request marks that point.
void Settle(TBX_I_MPI_MON_Camera* cam) {
    ASSERT_EQ(cam->TBX_F_MPI_MON_Camera_PtzControl(0, 0, 0, 0), 0) << CameraError(cam);
}

void Drain(TBX_I_MPI_MON_Camera* cam) {
    while (_TBX_S_MPI_MON_MEDIA_FRAME* f = cam->TBX_F_MPI_MON_Camera_GetMediaFrameFromQueue(0)) {
        cam->TBX_F_MPI_MON_Camera_ReleaseFrameData(f);
    }
}

TEST(NspbEndToEnd, ThePlatformNamesTheStreamServerAndTheFactorysCameraPlaysTalksAndRecordsThere) {
    if (!tbxtest::HaveProgram("ffmpeg") || !tbxtest::HaveProgram("python3") || !tbxtest::HaveProgram("sox")) {
        GTEST_SKIP() << "ffmpeg, sox and python3 are needed";
    }
    clienttest::UseLoopbackNetwork();
    const std::string clip = bustest::TestVideo();
    ASSERT_FALSE(clip.empty());
    const std::vector<std::string> md5 = bustest::FrameMd5(clip);
    ASSERT_EQ(md5.size(), 50u);
    tbxtest::TempDir tmp;
    // Talk audio made by sox: 0.2 s of A-law at 8 kHz.
    const std::string talk = tmp.file("talk.alaw");
    ASSERT_EQ(tbxtest::RunCommand("sox -n -r 8000 -c 1 -e a-law -t raw " + talk + " synth 0.2 sine 300"), 0);
    const std::vector<uint8_t> talkBytes = tbxtest::ReadFile(talk);
    ASSERT_EQ(talkBytes.size(), 1600u);

    bustest::Peer stream;
    const uint16_t streamPort =
        stream.Start(tbxtest::SourceDir() + "/peers/stream_server.py", {"--h264", clip, "--fps", "50"});
    ASSERT_NE(streamPort, 0);

    char conn[TBX_D_MPI_MON_VCP_PARAM_STR_SIZE];
    TBX_F_MPI_MON_VCP_P2PGeneral_SetConnParam(conn, 2060, "", "10.1.2.3", 34567, "admin", kDevPassword, 1, 0);
    clienttest::PlatformServer server;
    ASSERT_TRUE(server.Start(std::string("{\"users\": {\"alice\": {\"password\": \"") + kUserPassword +
                             "\", \"nodes\": [{\"id\": 1, \"parent\": 0, \"type\": 0, \"name\": \"Site\"}, "
                             "{\"id\": 2, \"parent\": 1, \"type\": 3, \"vendor\": 2060, \"name\": \"cam\", "
                             "\"dev_id\": \"nspb-cam\", \"conn_mode\": 3, \"conn\": \"" +
                             conn + "\"}]}}}"));
    const std::string port = std::to_string(streamPort);
    ASSERT_NE(server.Command("{\"cmd\": \"set\", \"stream_server\": [\"127.0.0.1\", " + port +
                             "], \"stream_fallback\": [\"127.0.0.1\", " + port + "]}"),
              "");

    clienttest::FileEnv files;
    clienttest::LogCapture log;
    ASSERT_EQ(TBX_F_MPI_MON_CLT_InitClientLog(0), 1);
    ASSERT_EQ(TBX_F_MPI_MON_CLT_SetConnectSpecServer(1), 1);
    ASSERT_EQ(TBX_F_MPI_MON_CLT_StartClient("127.0.0.1", server.port()), 1);
    _TBX_S_MPI_MON_CLIENT_DATA* client = TBX_F_MPI_MON_CLT_CreateClient("127.0.0.1", server.port(), 0, 0);
    ASSERT_NE(client, nullptr);
    ASSERT_EQ(TBX_F_MPI_MON_CLT_SetMsgLanguage(client, 1), 1);
    ASSERT_EQ(TBX_F_MPI_MON_CLT_ConnectServer(client, 4000), 1) << ClientError();
    const _TBX_S_MPI_MON_USER_LOGIN_PR_IN_PARAM params = clienttest::LoginParams();
    ASSERT_EQ(TBX_F_MPI_MON_CLT_LoginEx(client, "alice", kUserPassword, "client-1", &params, nullptr), 1)
        << ClientError();

    {
        CameraPtr cam(TBX_F_MPI_MON_CreateCamera(client, "nspb-cam"));
        ASSERT_NE(cam, nullptr) << ClientError();
        EXPECT_EQ(cam->m_iDevConnMode, TBX_D_DEV_CONN_MODE_CLOUD_STREAM);
        ASSERT_EQ(cam->TBX_F_MPI_MON_Camera_Connect(10000), 0) << CameraError(cam.get());
        EXPECT_TRUE(
            stream.WaitLine([](const std::string& l) { return l == "CONNECT nspb-cam 2060"; }, kWait));

        // Live view: every frame as the source has it.
        ASSERT_EQ(cam->TBX_F_MPI_MON_Camera_Play(0, 0), 0) << CameraError(cam.get());
        std::vector<std::string> got;
        const int64_t end = TBX_F_THREAD_MonotonicMs() + kWait;
        while (got.size() < md5.size() && TBX_F_THREAD_MonotonicMs() < end) {
            _TBX_S_MPI_MON_MEDIA_FRAME* f =
                cam->TBX_F_MPI_MON_Camera_GetMediaFrame(TBX_D_MON_FRAME_KIND_VIDEO);
            if (f == nullptr) {
                usleep(1000);
                continue;
            }
            got.push_back(Md5Hex(f->pData, f->iDataLen));
            cam->TBX_F_MPI_MON_Camera_ReleaseFrameData(f);
        }
        EXPECT_EQ(got, md5);

        // Talk audio goes out as sent, with the talk id the server gave.
        ASSERT_EQ(cam->TBX_F_MPI_MON_Camera_StartTalk(21, 16, 8000), 0) << CameraError(cam.get());
        EXPECT_TRUE(stream.WaitLine([](const std::string& l) { return l == "TALKSTART 21 16 8000"; }, kWait));
        std::vector<uint8_t> data(talkBytes);
        EXPECT_EQ(
            cam->TBX_F_MPI_MON_Camera_SendVocData(4321, data.data(), static_cast<int>(data.size()), 1000), 0);
        std::ostringstream hex;
        for (uint8_t b : talkBytes) {
            static const char* digits = "0123456789abcdef";
            hex << digits[b >> 4] << digits[b & 15];
        }
        auto line = stream.WaitLine([](const std::string& l) { return l.rfind("TALK ", 0) == 0; }, kWait);
        ASSERT_TRUE(line.has_value());
        std::istringstream words(*line);
        std::string tag, talkId, ts, codec, bits, rate, channels, n, bytes;
        words >> tag >> talkId >> ts >> codec >> bits >> rate >> channels >> n >> bytes;
        EXPECT_EQ(ts + " " + codec + " " + bits + " " + rate + " " + channels + " " + n,
                  "4321 21 16 8000 1 1600");
        EXPECT_EQ(bytes, hex.str());
        cam->TBX_F_MPI_MON_Camera_StopTalk();
        EXPECT_TRUE(stream.WaitLine([&](const std::string& l) { return l == "STOP 0 1 " + talkId; }, kWait));
        ASSERT_EQ(cam->TBX_F_MPI_MON_Camera_Stop(), 0) << CameraError(cam.get());

        // Video only: audio is dropped, video queues up to 300 frames. The live pushes stay
        // short (dropped) so the burst is all that comes.
        ASSERT_TRUE(stream.Command(R"({"cmd":"set","push":"short"})"));
        Settle(cam.get());
        Drain(cam.get());
        ASSERT_EQ(cam->TBX_F_MPI_MON_Camera_Play(0, 1), 0) << CameraError(cam.get());
        ASSERT_TRUE(stream.Command(R"({"cmd":"burst","audio":700,"video":400,"whole":true})"));
        // The burst may still be on its way when the command answer is back: wait for the cap.
        for (int i = 0;
             i < 400 && cam->TBX_F_MPI_MON_Camera_GetResidualFrameNum(TBX_D_MON_FRAME_KIND_VIDEO) < 300;
             ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        Settle(cam.get());
        EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetResidualFrameNum(TBX_D_MON_FRAME_KIND_VIDEO), 300);
        EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetResidualFrameNum(TBX_D_MON_FRAME_KIND_AUDIO), 0);

        // Video turned off: nothing more queues; bad arguments give 12.
        Drain(cam.get());
        EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_CtrlMediaStream(0, 0), 0) << CameraError(cam.get());
        EXPECT_TRUE(stream.WaitLine([](const std::string& l) { return l == "MEDIACTL 0 0"; }, kWait));
        ASSERT_TRUE(stream.Command(R"({"cmd":"burst","video":5,"whole":true})"));
        Settle(cam.get());
        EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetResidualFrameNum(0), 0);
        EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_CtrlMediaStream(1, 2), TBX_D_CAMERA_ERR_PARAM);
        EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_Stop(), 0);

        // Two starts of the recording, one request.
        EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_StartRecord(), 0);
        EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_StartRecord(), 0);
        // The server writes its lines in the order it takes the requests, but they reach us
        // through a pipe, later than its answers: the line of the marking PTZ request shows
        // that every line before it is in.
        const size_t ptzLines = stream.LinesWith("PTZ ").size();
        Settle(cam.get());
        EXPECT_TRUE(WaitUntil([&] { return stream.LinesWith("PTZ ").size() > ptzLines; }));
        EXPECT_EQ(stream.LinesWith("RECORD 1").size(), 1u);

        // The password change carries the texts as given.
        EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_ModifyDevPwd("admin", kDevPassword, kNewPassword), 0)
            << CameraError(cam.get());
        EXPECT_TRUE(stream.WaitLine(
            [](const std::string& l) {
                return l == std::string("PWD admin ") + kDevPassword + " " + kNewPassword;
            },
            kWait));
        cam->TBX_F_MPI_MON_Camera_Disconnect();
        EXPECT_TRUE(WaitUntil([&] { return log.Count("Disconnect camera over!") > 0; }));
    }

    TBX_F_MPI_MON_CLT_StopClient();
    TBX_F_MPI_MON_CLT_UninitClientEnv();
    EXPECT_GT(log.Count("Connect camera success!"), 0);
    for (const std::string& line : log.Lines()) {
        EXPECT_EQ(line.find(kDevPassword), std::string::npos) << line;
        EXPECT_EQ(line.find(kNewPassword), std::string::npos) << line;
        EXPECT_EQ(line.find("10.1.2.3"), std::string::npos) << line;
    }
}

} // namespace
