// The SDK from end to end, as the desktop host drives it: the client environment, start,
// create, connect and login against the simulated platform server, whose device tree lists
// a simulated HZXM DVR channel and a simulated SRSP camera on loopback; then a camera made
// by the factory for each from the logged-in client's device list connects and plays, and
// every frame taken from its frame list hashes like ffmpeg's framemd5 of the source clip.
#include "TBX_MPI_MON_Camera.h"
#include "TBX_MPI_MON_Client.h"
#include "TBX_MPI_MON_PrCamera.h"
#include "TBX_MPI_MON_PrDevList.h"
#include "TBX_MPI_MON_VendorConnParam.h"
#include "TBX_PVM_DevProtocol.h"
#include "TBX_SYS_Thread.h"
#include "TBX_TOOLS_Md5.h"
#include "bus_helper.h"
#include "client_platform_helper.h"
#include "client_record_helper.h"
#include "test_support.h"
#include "md5_hex.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Drives the SDK the way the desktop host does, against a simulated platform server and two Python
// device peers on loopback, and checks that each camera's video frames hash the same as ffmpeg's
// per-frame MD5s of the source clip. The first test builds an account tree, logs in, then creates,
// connects and plays a camera per listed device. It also checks that neither password appears in
// any log line. The second test sets client settings, reads them back through the camera factory's
// client info, and checks that a stopped client's handle yields no camera or data. kWait is the
// 30-second frame deadline used by TakeVideo.
constexpr int kWait = 30000;
// The two passwords differ from each other and from every other string used here, so the log check
// can search for each one on its own.
const char kDevPassword[] = "Dev-Pw-8642";
const char kUserPassword[] = "User-Pw-1357";

using tbxtest::Md5Hex;

// Builds a device connection string for a loopback device logging in as admin with the device
// password on the given channel. The result is copied into a std::string before the stack buffer
// goes away.
std::string Conn(uint32_t vendor, uint16_t port, int channel) {
    char s[TBX_D_MPI_MON_VCP_PARAM_STR_SIZE];
    TBX_F_MPI_MON_VCP_P2PGeneral_SetConnParam(s, static_cast<int>(vendor), "", "127.0.0.1", port, "admin",
                                              kDevPassword, channel, 0);
    return s;
}

// Returns one device-tree node as JSON text. The device id is used as both name and dev_id, so the
// factory can look a camera up by the same string the tree shows.
std::string Node(uint32_t id, uint32_t parent, int type, uint32_t vendor, const std::string& devId,
                 const std::string& conn) {
    return "{\"id\": " + std::to_string(id) + ", \"parent\": " + std::to_string(parent) +
           ", \"type\": " + std::to_string(type) + ", \"vendor\": " + std::to_string(vendor) +
           ", \"name\": \"" + devId + "\", \"dev_id\": \"" + devId + "\", \"conn_mode\": 0, \"conn\": \"" +
           conn + "\"}";
}

// Video frames from the camera's frame list until n have come or the wait ends.
std::vector<std::string> TakeVideo(TBX_I_MPI_MON_Camera* cam, size_t n) {
    std::vector<std::string> got;
    // The deadline is fixed once before the loop. Collection stops at n video frames or after
    // kWait ms, whichever comes first, so a stalled stream returns a short list instead of
    // hanging.
    const int64_t end = TBX_F_THREAD_MonotonicMs() + kWait;
    while (got.size() < n && TBX_F_THREAD_MonotonicMs() < end) {
        _TBX_S_MPI_MON_MEDIA_FRAME* f = cam->TBX_F_MPI_MON_Camera_GetMediaFrameFromQueue(100);
        if (f == nullptr) {
            continue;
        }
        // Audio and other non-video frames are skipped. Every frame taken from the queue is still
        // released below, whatever its type.
        if (f->tHead.iMediaType == TBX_D_MON_MEDIA_TYPE_VIDEO) {
            got.push_back(Md5Hex(f->pData, f->iDataLen));
        }
        cam->TBX_F_MPI_MON_Camera_ReleaseFrameData(f);
    }
    return got;
}

std::string ClientError() {
    char text[512];
    // A result of -1 gives an empty string, so the assertion message stays blank instead of
    // printing an unfilled buffer.
    return TBX_F_MPI_MON_CLT_GetLastErrorEx(sizeof text, text) == -1 ? std::string() : std::string(text);
}

std::string CameraError(TBX_I_MPI_MON_Camera* cam) {
    char text[512];
    cam->TBX_F_MPI_MON_Camera_GetLastError(sizeof text, text);
    return text;
}

struct CameraDeleter {
    // Lets unique_ptr destroy factory cameras on every exit path, including a failed ASSERT inside
    // the loop.
    void operator()(TBX_I_MPI_MON_Camera* c) const { TBX_F_MPI_MON_DestroyCamera(nullptr, c); }
};
using CameraPtr = std::unique_ptr<TBX_I_MPI_MON_Camera, CameraDeleter>;

TEST(SdkEndToEnd, LoginListsTheDevicesAndTheFactorysCamerasPlayTheSourceFrameByFrame) {
    // The device peers are Python scripts, and the reference hashes come from ffmpeg.
    if (!tbxtest::HaveProgram("ffmpeg") || !tbxtest::HaveProgram("python3")) {
        GTEST_SKIP() << "ffmpeg and python3 are needed";
    }
    clienttest::UseLoopbackNetwork();
    const std::string clip = bustest::TestVideo();
    ASSERT_FALSE(clip.empty());
    const std::vector<std::string> md5 = bustest::FrameMd5(clip);
    // The comparison below expects exactly 50 frames from the source clip.
    ASSERT_EQ(md5.size(), 50u);
    bustest::Peer hzxm;
    const uint16_t hzxmPort = hzxm.Start(tbxtest::SourceDir() + "/peers/hzxm_device.py",
                                         {"--video1", clip, "--password", kDevPassword});
    bustest::Peer srsp;
    const uint16_t srspPort = srsp.Start(tbxtest::SourceDir() + "/peers/srsp_device.py",
                                         {"--h264", clip, "--user", "admin", "--password", kDevPassword});
    // A port of 0 means that peer did not start.
    ASSERT_NE(hzxmPort, 0);
    ASSERT_NE(srspPort, 0);

    // The account's tree: a site, the DVR with its first channel, the IP camera.
    clienttest::PlatformServer server;
    // The tree has four nodes: site 1, DVR 2 under it, channel 3 under the DVR, and IPC 4 under
    // the site. The DVR and its channel share the HZXM peer's port and channel 1.
    ASSERT_TRUE(server.Start(
        "{\"users\": {\"alice\": {\"password\": \"" + std::string(kUserPassword) + "\", \"nodes\": [" +
        "{\"id\": 1, \"parent\": 0, \"type\": 0, \"name\": \"Site\"}, " +
        Node(2, 1, 1, TBX_D_VENDOR_ID_HZXM, "hzxm-dvr", Conn(TBX_D_VENDOR_ID_HZXM, hzxmPort, 1)) + ", " +
        Node(3, 2, 2, TBX_D_VENDOR_ID_HZXM, "hzxm-dvr-ch1", Conn(TBX_D_VENDOR_ID_HZXM, hzxmPort, 1)) + ", " +
        Node(4, 1, 3, TBX_D_VENDOR_ID_SRSP, "srsp-ipc", Conn(TBX_D_VENDOR_ID_SRSP, srspPort, 1)) + "]}}}"));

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
    // All four nodes count, the site included.
    EXPECT_EQ(client->iDevListNum, 4);

    // Only the DVR's channel and the IP camera get cameras; the DVR node itself is not played.
    for (const char* id : {"hzxm-dvr-ch1", "srsp-ipc"}) {
        SCOPED_TRACE(id);
        CameraPtr cam(TBX_F_MPI_MON_CreateCamera(client, id));
        ASSERT_NE(cam, nullptr) << ClientError();
        ASSERT_EQ(cam->TBX_F_MPI_MON_Camera_Connect(6000), 0) << CameraError(cam.get());
        ASSERT_EQ(cam->TBX_F_MPI_MON_Camera_Play(0, 0), 0) << CameraError(cam.get());
        const std::vector<std::string> got = TakeVideo(cam.get(), md5.size());
        // The count is asserted first so the per-index loop cannot read past the end of got.
        ASSERT_EQ(got.size(), md5.size());
        for (size_t k = 0; k < md5.size(); ++k) {
            EXPECT_EQ(got[k], md5[k]) << "frame " << k;
        }
        EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_Stop(), 0) << CameraError(cam.get());
        cam->TBX_F_MPI_MON_Camera_Disconnect();
    }
    // A device the tree does not list gets no camera.
    EXPECT_EQ(TBX_F_MPI_MON_CreateCamera(client, "not-listed"), nullptr);

    TBX_F_MPI_MON_CLT_StopClient();
    TBX_F_MPI_MON_CLT_UninitClientEnv();
    // Neither the account's nor the devices' passwords reach a log line.
    EXPECT_EQ(log.Count(kUserPassword), 0);
    // Each line is searched separately so a failure prints the offending line.
    for (const std::string& line : log.Lines()) {
        EXPECT_EQ(line.find(kDevPassword), std::string::npos) << line;
        EXPECT_EQ(line.find(kUserPassword), std::string::npos) << line;
    }
}

TEST(SdkEndToEnd, TheFactoryReadsTheClientsSettingsAndRefusesAStaleClient) {
    clienttest::UseLoopbackNetwork();
    clienttest::FileEnv files;
    ASSERT_EQ(TBX_F_MPI_MON_CLT_InitClientLog(0), 1);
    ASSERT_EQ(TBX_F_MPI_MON_CLT_StartClient("127.0.0.1", 18399), 1);
    _TBX_S_MPI_MON_CLIENT_DATA* client = TBX_F_MPI_MON_CLT_CreateClient("127.0.0.1", 18399, 0, 0);
    ASSERT_NE(client, nullptr);
    // This setter takes no client handle, yet its value is expected back as the client's
    // iClientFlag.
    TBX_F_MPI_MON_CLT_SetClientFlag(5);
    ASSERT_EQ(TBX_F_MPI_MON_CLT_SetMsgLanguage(client, 0), 1);
    ASSERT_EQ(TBX_F_MPI_MON_CLT_SetWaitMediaStreamTimeout(client, 40), 1);
    ASSERT_EQ(TBX_F_MPI_MON_CLT_SetVendorClientFlag(client, "v1", "v2", "v3", 9), 1);
    _TBX_S_MPI_MON_CAMERA_CLIENT_INFO info{};
    ASSERT_EQ(TBX_F_MPI_MON_PR_GetCameraClientInfo(client, &info), 1);
    EXPECT_EQ(info.hMonClient, client);
    EXPECT_EQ(info.hNxtpSyn, client->hNxtpSynSrv);
    EXPECT_EQ(info.iMsgLanguage, 0);
    EXPECT_EQ(info.iClientFlag, 5);
    EXPECT_EQ(info.iMediaTimeout, 40);
    // The test never sets 15000, so this checks the value the client record already holds.
    EXPECT_EQ(info.iOrderTimeout, 15000);
    EXPECT_EQ(std::string(info.sVendorClientFlag1) + info.sVendorClientFlag2 + info.sVendorClientFlag3,
              "v1v2v3");
    EXPECT_EQ(info.iVendorClientNum, 9);

    // A device of the client's parameter list is found with its connection data.
    _TBX_S_SMP_COM_BODY_MONA_DEV_PARAM param{};
    // snprintf keeps each copy within the field's size and NUL-terminated.
    snprintf(param.sDevId, sizeof param.sDevId, "%s", "dev-1");
    param.dwVendorId = TBX_D_VENDOR_ID_SRSP;
    snprintf(param.sConnParam, sizeof param.sConnParam, "%s", Conn(TBX_D_VENDOR_ID_SRSP, 5800, 1).c_str());
    ASSERT_EQ(TBX_F_MPI_MON_CLT_PR_DevParamList_UpdateDevParam_Lock(client, &param), 1);
    _TBX_S_MPI_MON_CAMERA_DEV_INFO dev{};
    ASSERT_EQ(TBX_F_MPI_MON_PR_QueryCameraDevInfo(client, "dev-1", &dev), 1);
    EXPECT_EQ(dev.dwVendorId, TBX_D_VENDOR_ID_SRSP);
    EXPECT_EQ(std::string(dev.sConnParam), std::string(param.sConnParam));

    // After stopping, the client pointer is stale. Each call below must refuse it, returning 0 or
    // null, rather than reading it.
    TBX_F_MPI_MON_CLT_StopClient();
    // The stopped record's handle makes no camera and is never read.
    EXPECT_EQ(TBX_F_MPI_MON_PR_GetCameraClientInfo(client, &info), 0);
    EXPECT_EQ(TBX_F_MPI_MON_CreateCamera(client, "dev-1"), nullptr);
    EXPECT_EQ(TBX_F_MPI_MON_PR_QueryCameraDevInfo(client, "dev-1", &dev), 0);
    TBX_F_MPI_MON_CLT_UninitClientEnv();
}

} // namespace
