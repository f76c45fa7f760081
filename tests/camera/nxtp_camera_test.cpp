// The NXTP camera against a module stand-in behind the synchronous layer: the orders it
// sends and their bodies, its states, its refusals and last errors, the media watchdog on a
// stepped clock, the events its callbacks turn into frames, alarms and port data, and the
// log lines it writes.
#include "TBX_ERROR_LastErrorInfo.h"
#include "TBX_MPI_MON_Camera.h"
#include "TBX_MPI_MON_VendorConnParam.h"
#include "TBX_VPI_NXTP_Camera.h"
#include "camera_support.h"
#include "syn_helper.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>

using namespace camtest;

namespace {

struct CameraDeleter {
    void operator()(TBX_C_VPI_NXTP_Camera* c) const { TBX_F_MPI_MON_DestroyCamera(nullptr, c); }
};
using CameraPtr = std::unique_ptr<TBX_C_VPI_NXTP_Camera, CameraDeleter>;

// Each test gets a fresh log capture, FakeDevice and manual clock. Cameras made in a test body are
// locals, so they are destroyed before these members, and no camera outlives the device layer or
// the clock it points to.
class NxtpCamera : public ::testing::Test {
  protected:
    // Passes the fixture's device and clock. flag1 becomes vendor client flag 1, which the "vrql"
    // case uses. language 1 selects English last-error texts and 0 selects Chinese, as the refusal
    // table and the GetLastError test show.
    CameraPtr Make(const std::string& param, const char* flag1 = "", int language = 1) {
        return CameraPtr(MakeCamera(dev, param, &clock, flag1, language));
    }
    // A camera connected and playing live video.
    CameraPtr Playing(const std::string& param = DirectConnParam()) {
        // EXPECT rather than ASSERT is used here because gtest ASSERT macros can only return from
        // functions that return void. A failed connect or play is reported, and the camera is
        // still handed back.
        CameraPtr cam = Make(param);
        EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_Connect(6000), 0);
        EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_Play(0, 0), 0);
        return cam;
    }
    // Collects the log lines written during the test. Count is checked against phrases such as
    // "Realplay success!" and against a password that must never appear.
    syntest::LogCapture log;
    FakeDevice dev;
    // Media watchdog time is read from this clock and moves only on Advance, so the watchdog
    // limits can be hit to the millisecond. The path-query wait is timed on the system monotonic
    // clock instead.
    TBX_C_SYS_ManualClock clock;
};

// Every order starts with a 24-byte header; the vendor id sits at offset 12 and the body starts at
// offset 24. msg must hold at least 24 bytes, or begin() + 24 runs past the end.
std::vector<uint8_t> Body(const std::vector<uint8_t>& msg) {
    return std::vector<uint8_t>(msg.begin() + 24, msg.end());
}

TEST_F(NxtpCamera, ConnectSendsTheConnectBodyAndPlaySendsTheStreamAsked) {
    const std::string param = DirectConnParam();
    // The camera is built directly, not through Make, so the three vendor flags and the client
    // number 42 can be traced into the connect body.
    CameraPtr cam = CameraPtr(new TBX_C_VPI_NXTP_Camera(dev.layer(), "dev-7", kVendor, "flag-one", "flag-two",
                                                        "flag-three", 42, param.c_str(), 1, 15000, 15));
    // Both values are set before Connect because they are carried in the connect body, which is
    // checked below.
    cam->TBX_F_VPI_NXTP_SetClientFlag(10);
    cam->TBX_F_MPI_MON_Camera_SetRealMediaTransMode(3);
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetState(), TBX_D_CAMERA_STATE_NOT_CONNECTED);

    ASSERT_EQ(cam->TBX_F_MPI_MON_Camera_Connect(6000), 0);
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetState(), TBX_D_CAMERA_STATE_CONNECTED);
    // Orders(kind) returns the raw bytes of each order of that kind that was sent, header
    // included.
    auto connects = dev.Orders(ORDER_CAMERA_CONNECT);
    ASSERT_EQ(connects.size(), 1u);
    EXPECT_EQ(U32(connects[0], 12), kVendor);
    std::vector<uint8_t> body = Body(connects[0]);
    // The connect body has a fixed size of 1616 bytes. TBX_F_PVM_OB_Read decodes it into the
    // record and returns 1 when it succeeds.
    ASSERT_EQ(body.size(), 1616u);
    _TBX_S_PVM_OB_CAMERA_CONNECT c{};
    ASSERT_EQ(TBX_F_PVM_OB_Read(body.data(), static_cast<int>(body.size()), &c), 1);
    // The connection id is chosen by the camera and is nonzero. The open, close and disconnect
    // orders carry it at offset 24, which is how the test ties every later order to this connect.
    const uint32_t id = c.dwCameraConnId;
    EXPECT_NE(id, 0u);
    EXPECT_EQ(std::string(c.sConnParam), param);
    EXPECT_STREQ(c.sVendorClientFlag1, "flag-one");
    EXPECT_STREQ(c.sVendorClientFlag2, "flag-two");
    EXPECT_STREQ(c.sVendorClientFlag3, "flag-three");
    EXPECT_EQ(c.iClientFlag, 10);
    EXPECT_EQ(c.iRealMediaTransMode, 3);
    EXPECT_EQ(c.iVendorClientNum, 42);

    // The first argument is the stream and the second the media kind, so this asks for stream 1
    // and kind 0.
    ASSERT_EQ(cam->TBX_F_MPI_MON_Camera_Play(1, 0), 0);
    auto opens = dev.Orders(ORDER_OPEN_REALPLAY);
    ASSERT_EQ(opens.size(), 1u);
    // The open body is 12 bytes: the id at offset 24, the stream at 28 and the media kind at 32.
    // For Play(1, 0) that gives id, 1, 0.
    ASSERT_EQ(opens[0].size(), 24u + 12u);
    EXPECT_EQ(U32(opens[0], 24), id);
    EXPECT_EQ(S32(opens[0], 28), 1);
    EXPECT_EQ(S32(opens[0], 32), 0);
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetPlayState(), TBX_D_CAMERA_PLAY_STATE_PLAYING);
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetPlayType(), TBX_D_CAMERA_PLAY_TYPE_LIVE);
    // A device without cloud id is reached directly: its path is not asked.
    EXPECT_EQ(dev.Count(ORDER_CAMERA_QUERY_CONN_MODE), 0u);
    // Exactly one success line is written for one successful play.
    EXPECT_EQ(log.Count("Realplay success!"), 1);

    ASSERT_EQ(cam->TBX_F_MPI_MON_Camera_Stop(), 0);
    auto closes = dev.Orders(ORDER_CLOSE_REALPLAY);
    ASSERT_EQ(closes.size(), 1u);
    // The close body holds only the id, so the order is 24 + 4 = 28 bytes.
    ASSERT_EQ(closes[0].size(), 28u);
    EXPECT_EQ(U32(closes[0], 24), id);
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetPlayState(), TBX_D_CAMERA_PLAY_STATE_STOPPED);
    // Stop returns the camera to connected, not to not connected, so it can play again without a
    // new connect.
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetState(), TBX_D_CAMERA_STATE_CONNECTED);

    cam->TBX_F_MPI_MON_Camera_Disconnect();
    auto disconnects = dev.Orders(ORDER_CAMERA_DISCONNECT);
    ASSERT_EQ(disconnects.size(), 1u);
    EXPECT_EQ(U32(disconnects[0], 24), id);
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetState(), TBX_D_CAMERA_STATE_NOT_CONNECTED);
    // The registration is gone: the id names no camera of the layer any more.
    EXPECT_EQ(TBX_F_NXTP_SYN_DeleteCameraData(dev.layer(), id), 0);
    // A second disconnect has nothing to do.
    cam->TBX_F_MPI_MON_Camera_Disconnect();
    // The count is still 1, so the second Disconnect sent no order.
    EXPECT_EQ(dev.Count(ORDER_CAMERA_DISCONNECT), 1u);
}

// One row of the failure table. result is what the module answers to the connect order. code is
// both Connect's return value and the last-error code. english and chinese are the expected
// last-error texts for language 1 and language 0.
struct RefusalCase {
    int32_t result;
    int code;
    const char* english;
    const char* chinese;
};

TEST_F(NxtpCamera, RefusedConnectTakesCodeAndTextFromTheFailureTableAndLeavesNothingRegistered) {
    // Most results map to a fixed code. 6150 and 6160 come back unchanged as custom codes. 6180
    // and 3000 both fall to code 9, with the raw number written into the text.
    const RefusalCase cases[] = {
        {1001, 1, "Connect camera: system error.", "连接设备: 系统错误."},
        {1002, 112, "Connect camera: dev offline.", "连接设备: 设备离线."},
        {1004, 2, "Connect camera: Network connection timeout.", "连接设备: 网络连接超时."},
        {1005, 153, "Connect camera: End to end connection closed.", "连接设备: 对端关闭连接."},
        {2004, 102, "Connect camera: pwd error.", "连接设备: 密码错误."},
        {2016, 141, "Connect camera: Not support operate.", "连接设备: 不支持该操作."},
        {2028, 152, "Connect camera: Start talk fail.", "连接设备: 启动对讲失败."},
        {6150, 6150, "Connect camera: custom error：6150..", "连接设备: 自定义错误码：6150.."},
        {6160, 6160, "Connect camera: custom error：6160..", "连接设备: 自定义错误码：6160.."},
        {6180, 9, "Connect camera: other cause：6180..", "连接设备: 其它原因：6180.."},
        {3000, 9, "Connect camera: other cause：3000..", "连接设备: 其它原因：3000.."},
    };
    for (const RefusalCase& c : cases) {
        // Each row runs in both languages. A new camera is made each run because the language is
        // fixed when the camera is made.
        for (int language : {1, 0}) {
            SCOPED_TRACE(c.result);
            SCOPED_TRACE(language);
            dev.SetResult(ORDER_CAMERA_CONNECT, c.result);
            CameraPtr cam = Make(DirectConnParam(), "", language);
            // The disconnect count is taken per run because all 22 runs share one device. A
            // refused connect still sends exactly one disconnect order.
            const size_t before = dev.Count(ORDER_CAMERA_DISCONNECT);
            EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_Connect(6000), c.code);
            int code = 0;
            EXPECT_EQ(LastError(cam.get(), &code), language != 0 ? c.english : c.chinese);
            EXPECT_EQ(code, c.code);
            EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetState(), TBX_D_CAMERA_STATE_NOT_CONNECTED);
            EXPECT_EQ(dev.Count(ORDER_CAMERA_DISCONNECT), before + 1);
            // Like a clean disconnect, a refused connect leaves no registration for its id in the
            // layer.
            EXPECT_EQ(TBX_F_NXTP_SYN_DeleteCameraData(dev.layer(), CameraIdOf(dev)), 0);
        }
    }
}

TEST_F(NxtpCamera, UndeliveredOrdersGiveSixWithTheCallFailureText) {
    // RefuseSend makes delivery of the order fail, which is different from a module answering with
    // a failure result. Connect then returns TBX_D_CAMERA_ERR_CALL, and the layer's own code
    // appears in brackets in the text.
    dev.RefuseSend(ORDER_CAMERA_CONNECT);
    CameraPtr cam = Make(DirectConnParam());
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_Connect(6000), TBX_D_CAMERA_ERR_CALL);
    int code = 0;
    EXPECT_EQ(LastError(cam.get(), &code), "Connect camera call fail, [252]Other error.");
    EXPECT_EQ(code, TBX_D_CAMERA_ERR_CALL);
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetState(), TBX_D_CAMERA_STATE_NOT_CONNECTED);

    // Disconnect's own refusal by the module is code 7 with the module's number.
    FakeDevice other;
    // A separate device is used so the refused disconnect does not touch the fixture's device. The
    // module's 2014 becomes TBX_D_CAMERA_ERR_REFUSED, with 2014 kept in the text, and the camera
    // still ends not connected.
    other.SetResult(ORDER_CAMERA_DISCONNECT, 2014);
    CameraPtr cam2(MakeCamera(other, DirectConnParam(), &clock));
    ASSERT_EQ(cam2->TBX_F_MPI_MON_Camera_Connect(6000), 0);
    cam2->TBX_F_MPI_MON_Camera_Disconnect();
    EXPECT_EQ(LastError(cam2.get(), &code), "Disconnect camera fail, ret is 2014.");
    EXPECT_EQ(code, TBX_D_CAMERA_ERR_REFUSED);
    EXPECT_EQ(cam2->TBX_F_MPI_MON_Camera_GetState(), TBX_D_CAMERA_STATE_NOT_CONNECTED);
}

// A second Connect on a connected camera is refused with TBX_D_CAMERA_ERR_CONNECTED, and the
// camera is also torn down. One disconnect is sent, no second connect is sent, and the
// registration is removed.
TEST_F(NxtpCamera, ConnectOnAConnectedCameraAnswers105AndLeavesItDisconnected) {
    CameraPtr cam = Make(DirectConnParam());
    ASSERT_EQ(cam->TBX_F_MPI_MON_Camera_Connect(6000), 0);
    const uint32_t id = CameraIdOf(dev);
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_Connect(6000), TBX_D_CAMERA_ERR_CONNECTED);
    EXPECT_EQ(LastError(cam.get()), "Connected.");
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetState(), TBX_D_CAMERA_STATE_NOT_CONNECTED);
    EXPECT_EQ(dev.Count(ORDER_CAMERA_CONNECT), 1u);
    EXPECT_EQ(dev.Count(ORDER_CAMERA_DISCONNECT), 1u);
    EXPECT_EQ(TBX_F_NXTP_SYN_DeleteCameraData(dev.layer(), id), 0);
    // And it connects again afresh.
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_Connect(6000), 0);
    // The reconnect registers under a new id, different from the one that was deleted.
    EXPECT_NE(CameraIdOf(dev), id);
}

struct PathCase {
    int32_t path;     // what the module reports
    const char* flag; // vendor client flag 1
    // asked is the stream passed to Play; sent is the stream expected at offset 28 of the open
    // order.
    int32_t asked;
    int32_t sent;
};

TEST_F(NxtpCamera, RelayedCloudDevicesPlayTheSubStreamUnlessTheVendorFlagKeepsTheStreamAsked) {
    // Worked rows: a relayed cloud path turns asked 0 into sent 1; the "vrql" flag keeps 0; a
    // cloud path that is not relayed keeps 0; a direct path sends the asked 2 unchanged.
    const PathCase cases[] = {
        {TBX_D_VPI_NXTP_PATH_CLOUD_RELAYED, "", 0, 1},
        {TBX_D_VPI_NXTP_PATH_CLOUD_RELAYED, "vrql", 0, 0},
        {TBX_D_VPI_NXTP_PATH_CLOUD, "", 0, 0},
        {TBX_D_VPI_NXTP_PATH_DIRECT, "", 2, 2},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.path);
        SCOPED_TRACE(c.flag);
        // Each row uses its own device, so the order counts of one row do not carry into the next.
        FakeDevice d;
        d.SetConnMode(c.path);
        CameraPtr cam(MakeCamera(d, CloudConnParam(), &clock, c.flag));
        ASSERT_EQ(cam->TBX_F_MPI_MON_Camera_Connect(6000), 0);
        int mode = -1;
        // The mode reported is the path the module answered to the query.
        EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetDevConnectMode(&mode), 0);
        EXPECT_EQ(mode, c.path);
        ASSERT_EQ(cam->TBX_F_MPI_MON_Camera_Play(c.asked, 0), 0);
        auto q = d.Orders(ORDER_CAMERA_QUERY_CONN_MODE);
        // With the module answering, two path queries have been sent by the time Play returns, and
        // each query order is 32 bytes.
        ASSERT_EQ(q.size(), 2u);
        ASSERT_EQ(q[0].size(), 32u);
        auto opens = d.Orders(ORDER_OPEN_REALPLAY);
        ASSERT_EQ(opens.size(), 1u);
        EXPECT_EQ(S32(opens[0], 28), c.sent);
    }
    // "转发模式,自动切换为子码流." in GBK.
    EXPECT_EQ(log.Count("\xD7\xAA\xB7\xA2\xC4\xA3\xCA\xBD,"
                        "\xD7\xD4\xB6\xAF\xC7\xD0\xBB\xBB\xCE\xAA\xD7\xD3\xC2\xEB\xC1\xF7."),
              1);
}

TEST_F(NxtpCamera, PlayDoesNotWaitOnModulesThatDoNotAnswerThePathQueryForDirectAndBroadcastDevices) {
    // A silenced device never answers the query. The test then checks that Play returns quickly
    // and that no query was sent at all.
    dev.Silent(ORDER_CAMERA_QUERY_CONN_MODE);
    char broadcast[TBX_D_MPI_MON_VCP_PARAM_STR_SIZE];
    // This builds a connection string with a device id and the broadcast address 255.255.255.255.
    // The configuration camera's string further down uses the same address.
    TBX_F_MPI_MON_VCP_P2PGeneral_SetConnParam(broadcast, kVendor, "abcdef0123456789", "255.255.255.255", 0,
                                              "admin", "pw", 0, 0);
    for (const std::string& param : {DirectConnParam(), std::string(broadcast)}) {
        CameraPtr cam = Make(param);
        ASSERT_EQ(cam->TBX_F_MPI_MON_Camera_Connect(6000), 0);
        // The wait is timed on the system clock, because the manual clock does not move while Play
        // runs.
        const int64_t start = TBX_F_SYS_CLOCK_MonotonicMs();
        ASSERT_EQ(cam->TBX_F_MPI_MON_Camera_Play(0, 0), 0);
        EXPECT_LT(TBX_F_SYS_CLOCK_MonotonicMs() - start, 5000);
        int mode = 0;
        EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetDevConnectMode(&mode), 0);
        // Without a query, both connection strings are reported on the direct path.
        EXPECT_EQ(mode, TBX_D_VPI_NXTP_PATH_DIRECT);
    }
    // Counted over both loop passes together on the shared device.
    EXPECT_EQ(dev.Count(ORDER_CAMERA_QUERY_CONN_MODE), 0u);
}

TEST_F(NxtpCamera, PlayOnACloudDeviceWaitsBrieflyForAPathQueryLeftUnansweredAndThenStopsAsking) {
    // With the query unanswered, Play waits at least TBX_D_VPI_NXTP_PATH_QUERY_TIMEOUT (less 50 ms
    // of slack) but less than half the order timeout, then goes on with the path unknown.
    dev.Silent(ORDER_CAMERA_QUERY_CONN_MODE);
    CameraPtr cam = Make(CloudConnParam());
    ASSERT_EQ(cam->TBX_F_MPI_MON_Camera_Connect(6000), 0);
    const int64_t start = TBX_F_SYS_CLOCK_MonotonicMs();
    ASSERT_EQ(cam->TBX_F_MPI_MON_Camera_Play(0, 0), 0);
    const int64_t took = TBX_F_SYS_CLOCK_MonotonicMs() - start;
    EXPECT_GE(took, TBX_D_VPI_NXTP_PATH_QUERY_TIMEOUT - 50);
    EXPECT_LT(took, TBX_D_MPI_MON_CAMERA_ORDER_TIMEOUT / 2);
    // Unknown path: the stream asked is sent.
    EXPECT_EQ(S32(dev.Orders(ORDER_OPEN_REALPLAY).back(), 28), 0);
    ASSERT_EQ(cam->TBX_F_MPI_MON_Camera_Stop(), 0);
    ASSERT_EQ(cam->TBX_F_MPI_MON_Camera_Play(0, 0), 0);
    // Only one query was sent for this connection, so the second Play did not ask again after the
    // first went unanswered.
    EXPECT_EQ(dev.Count(ORDER_CAMERA_QUERY_CONN_MODE), 1u);
    // A new connection asks again.
    ASSERT_EQ(cam->TBX_F_MPI_MON_Camera_Stop(), 0);
    cam->TBX_F_MPI_MON_Camera_Disconnect();
    // Passing false turns answers back on for later queries.
    dev.Silent(ORDER_CAMERA_QUERY_CONN_MODE, false);
    dev.SetConnMode(TBX_D_VPI_NXTP_PATH_CLOUD_RELAYED);
    ASSERT_EQ(cam->TBX_F_MPI_MON_Camera_Connect(6000), 0);
    ASSERT_EQ(cam->TBX_F_MPI_MON_Camera_Play(0, 0), 0);
    EXPECT_EQ(dev.Count(ORDER_CAMERA_QUERY_CONN_MODE), 2u);
    // The new connection learns the relayed path, so stream 0 is sent as stream 1.
    EXPECT_EQ(S32(dev.Orders(ORDER_OPEN_REALPLAY).back(), 28), 1);
}

TEST_F(NxtpCamera, PlayRefusals) {
    CameraPtr cam = Make(DirectConnParam());
    int code = 0;
    // Not connected.
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_Play(0, 0), TBX_D_CAMERA_ERR_NOT_CONNECTED);
    EXPECT_EQ(LastError(cam.get(), &code), "Realplay no connect camera.");
    ASSERT_EQ(cam->TBX_F_MPI_MON_Camera_Connect(6000), 0);
    // A media kind outside 0-2: 12, with last error 107, and nothing sent.
    for (int kind : {3, -1}) {
        EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_Play(0, kind), TBX_D_CAMERA_ERR_PARAM);
        EXPECT_EQ(LastError(cam.get(), &code),
                  "Start real-time preview failed, reason: incoming parameters error.");
        EXPECT_EQ(code, TBX_D_CAMERA_ERR_NOT_CONNECTED);
    }
    EXPECT_EQ(dev.Count(ORDER_OPEN_REALPLAY), 0u);
    // Kind 2 is the top of the accepted range and opens normally.
    ASSERT_EQ(cam->TBX_F_MPI_MON_Camera_Play(0, 2), 0);
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_Play(0, 0), TBX_D_CAMERA_ERR_PLAYING);
    EXPECT_EQ(LastError(cam.get(), &code), "Realplay fail, playing.");
    // The refused second Play sent no open order.
    EXPECT_EQ(dev.Count(ORDER_OPEN_REALPLAY), 1u);
    // A refused open keeps the camera stopped.
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_Stop(), 0);
    // Every later open on this device is answered with 2018, which Play maps to 143 through its
    // failure table.
    dev.SetResult(ORDER_OPEN_REALPLAY, 2018);
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_Play(0, 0), 143);
    EXPECT_EQ(LastError(cam.get()), "Open real-time preview: Open stream fail.");
    // A refused open leaves the play state stopped, not playing.
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetPlayState(), TBX_D_CAMERA_PLAY_STATE_STOPPED);
}

TEST_F(NxtpCamera, StopMovesOnlyACameraThatHoldsARegistrationToConnected) {
    CameraPtr cam = Make(DirectConnParam());
    int code = 0;
    // Never connected: refused, and the camera stays not connected.
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_Stop(), TBX_D_CAMERA_ERR_NOT_CONNECTED);
    EXPECT_EQ(LastError(cam.get(), &code), "Stop play no connect camera.");
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetState(), TBX_D_CAMERA_STATE_NOT_CONNECTED);
    // Connected but not playing.
    ASSERT_EQ(cam->TBX_F_MPI_MON_Camera_Connect(6000), 0);
    // A connected camera that is not playing refuses Stop and stays connected.
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_Stop(), TBX_D_CAMERA_ERR_NOT_PLAYING);
    EXPECT_EQ(LastError(cam.get()), "Stop play fail, no play.");
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetState(), TBX_D_CAMERA_STATE_CONNECTED);
    // The watchdog fired (state 3): refused with 107, and back to connected so it can play.
    ASSERT_EQ(cam->TBX_F_MPI_MON_Camera_Play(0, 0), 0);
    // 30000 ms with no frame reaches the first-frame limit, so the next tick fails the camera.
    // Timer() runs one watchdog tick.
    clock.Advance(30000);
    dev.Timer();
    ASSERT_EQ(cam->TBX_F_MPI_MON_Camera_GetState(), TBX_D_CAMERA_STATE_DISCONNECTED);
    // In the watchdog's disconnected state, Stop returns the not-connected code but still moves
    // the camera back to connected, so the Play below succeeds.
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_Stop(), TBX_D_CAMERA_ERR_NOT_CONNECTED);
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetState(), TBX_D_CAMERA_STATE_CONNECTED);
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_Play(0, 0), 0);
    // Disconnected: Stop leaves it so.
    cam->TBX_F_MPI_MON_Camera_Disconnect();
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_Stop(), TBX_D_CAMERA_ERR_NOT_CONNECTED);
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetState(), TBX_D_CAMERA_STATE_NOT_CONNECTED);
    // None of the four Stop calls in this test succeeded, and none sent a close order. The
    // Disconnect of a playing camera sent none either.
    EXPECT_EQ(dev.Count(ORDER_CLOSE_REALPLAY), 0u);
}

TEST_F(NxtpCamera, MediaWatchdogFailsTheCameraAfterThirtySecondsWithoutAFrameOrAFifteenSecondGap) {
    // One watchdog step: how far to advance the clock, whether a frame arrives before the tick,
    // and the state expected after the tick.
    struct Step {
        int64_t advanceMs;
        bool frame;
        int state;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // Worked rows. With no frame, 29999 ms keeps the state at 2 and one more millisecond turns it
    // to 3. With a frame at 20000 ms, a gap of 14999 ms keeps 2 and 15000 ms gives 3. With frames
    // at 14000, 28000 and 42000 ms and then a 14999 ms gap, the camera is alive at 56999 ms, well
    // past 30 s, because once frames arrive only the gap limit applies.
    const Case cases[] = {
        {"no first frame", {{29999, false, 2}, {1, false, 3}}},
        {"gap after a frame", {{20000, true, 2}, {14999, false, 2}, {1, false, 3}}},
        {"frames keep it alive", {{14000, true, 2}, {14000, true, 2}, {14000, true, 2}, {14999, false, 2}}},
    };
    // Counted across the rows because the log is shared, so the expected log line count grows with
    // each row that fired.
    int fired = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row plays a new camera on the shared device, so the id is taken again after
        // Playing.
        CameraPtr cam = Playing();
        const uint32_t id = CameraIdOf(dev);
        for (const Step& s : c.steps) {
            clock.Advance(s.advanceMs);
            if (s.frame) {
                dev.Media(id, TBX_D_MON_MEDIA_TYPE_VIDEO, 1, {1, 2, 3});
            }
            dev.Timer();
            EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetState(), s.state);
        }
        if (cam->TBX_F_MPI_MON_Camera_GetState() == TBX_D_CAMERA_STATE_DISCONNECTED) {
            EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetDisconnectCause(), TBX_D_CAMERA_DISCAUSE_NO_MEDIA);
            EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetPlayState(), TBX_D_CAMERA_PLAY_STATE_STOPPED);
            ++fired;
            // Idle from now on.
            clock.Advance(100000);
            dev.Timer();
        }
        EXPECT_EQ(log.Count("Long time did not receive the media data!"), fired);
    }
    // The first two rows fire; the third does not.
    EXPECT_EQ(fired, 2);
}

// A device may send the first frames of a live view or a playback before the start's answer
// is taken, and the watchdog may run in between: they are kept, and the gap limit (15 s)
// runs from the last of them instead of the first-frame limit (30 s) from the answer.
TEST_F(NxtpCamera, FramesBeforeThePlayAnswerCountAsTheFirstForTheWatchdog) {
    // The file and the time window (60 seconds from from to to) are read by the lambdas below,
    // which capture them by reference and run inside the loop.
    _TBX_S_MPI_MON_REC_FILE file{};
    strcpy(file.sFileName, "/rec/ch1/file0.h264");
    _TBX_S_TD_DATE_TIME from = UtcTime(1709632800);
    _TBX_S_TD_DATE_TIME to = UtcTime(1709632860);
    struct Case {
        const char* name;
        int order;
        std::function<int(TBX_C_VPI_NXTP_Camera*)> start;
    };
    const Case cases[] = {
        {"live", ORDER_OPEN_REALPLAY,
         [](TBX_C_VPI_NXTP_Camera* c) { return c->TBX_F_MPI_MON_Camera_Play(0, 0); }},
        {"file", ORDER_START_PLAY_RECFILE,
         [&](TBX_C_VPI_NXTP_Camera* c) { return c->TBX_F_MPI_MON_Camera_StartPlayFile(&file, 0); }},
        {"time section", ORDER_PLAYBACK_BY_TIMESECT,
         [&](TBX_C_VPI_NXTP_Camera* c) {
             return c->TBX_F_MPI_MON_Camera_StartPlaybackByTimeSect(&from, &to, 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CameraPtr cam = Make(DirectConnParam());
        ASSERT_EQ(cam->TBX_F_MPI_MON_Camera_Connect(6000), 0);
        const uint32_t id = CameraIdOf(dev);
        // The replier runs while the start order is being delivered, before its answer returns. It
        // sends two frames 1 s apart, ticks the watchdog once, advances the clock another second,
        // and answers with the request's own bytes.
        dev.SetReplier(c.order, [&](const std::vector<uint8_t>& req) {
            dev.Media(id, TBX_D_MON_MEDIA_TYPE_VIDEO, 1, {1, 2, 3});
            clock.Advance(1000);
            dev.Media(id, TBX_D_MON_MEDIA_TYPE_VIDEO, 2, {4, 5});
            dev.Timer(); // nothing plays yet: the watchdog idles
            clock.Advance(1000);
            return req;
        });
        ASSERT_EQ(c.start(cam.get()), 0) << LastError(cam.get());
        // The replier is cleared because the device is shared by all three rows and later orders
        // of this kind must be answered normally.
        dev.SetReplier(c.order, nullptr);
        // Both frames that arrived before the answer were kept in the list.
        EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetResidualFrameNum(TBX_D_MON_FRAME_KIND_VIDEO), 2);
        // Timeline: frames arrive at t0 and t0+1000, and the start returns at t0+2000. At t0+15999
        // the gap since the last frame is 14999 ms, so the camera is still connected. At t0+16000
        // it is 15000 ms and the camera fails, long before the 30 s limit counted from the answer
        // would be reached.
        clock.Advance(13999);
        dev.Timer();
        EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetState(), TBX_D_CAMERA_STATE_CONNECTED);
        clock.Advance(1);
        dev.Timer();
        EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetState(), TBX_D_CAMERA_STATE_DISCONNECTED);
        EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetDisconnectCause(), TBX_D_CAMERA_DISCAUSE_NO_MEDIA);
    }
}

TEST_F(NxtpCamera, PauseStopsTheWatchdogAndResumeRestartsItFromTheResume) {
    CameraPtr cam = Playing();
    const uint32_t id = CameraIdOf(dev);
    dev.Media(id, TBX_D_MON_MEDIA_TYPE_VIDEO, 1, {1});
    // Pause is sent as a control order carrying the id at offset 24 and the control code at offset
    // 28.
    ASSERT_EQ(cam->TBX_F_MPI_MON_Camera_PlayControl(TBX_D_PLAY_CTRL_PAUSE, 0), 0);
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetPlayState(), TBX_D_CAMERA_PLAY_STATE_PAUSED);
    auto ctrl = dev.Orders(ORDER_CTRL_PLAY_RECFILE);
    ASSERT_EQ(ctrl.size(), 1u);
    EXPECT_EQ(U32(ctrl[0], 24), id);
    EXPECT_EQ(S32(ctrl[0], 28), TBX_D_PLAY_CTRL_PAUSE);
    // One tick right after the pause and another 600000 ms later both leave the camera connected,
    // so the watchdog does not run while paused.
    dev.Timer();
    clock.Advance(600000);
    dev.Timer();
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetState(), TBX_D_CAMERA_STATE_CONNECTED);

    ASSERT_EQ(cam->TBX_F_MPI_MON_Camera_PlayControl(TBX_D_PLAY_CTRL_RESUME, 0), 0);
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetPlayState(), TBX_D_CAMERA_PLAY_STATE_PLAYING);
    // The pause cleared the first-frame mark: 30 s from the resume.
    clock.Advance(29999);
    dev.Timer();
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetState(), TBX_D_CAMERA_STATE_CONNECTED);
    clock.Advance(1);
    dev.Timer();
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetState(), TBX_D_CAMERA_STATE_DISCONNECTED);

    // Refusals and the seek, which keeps the play state.
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_PlayControl(TBX_D_PLAY_CTRL_SEEK, 5), TBX_D_CAMERA_ERR_NOT_CONNECTED);
    EXPECT_EQ(LastError(cam.get()), "Play control no connect camera.");
    // From the watchdog's disconnected state, this Stop moves the camera back to connected, so the
    // next refusal is the not-playing one.
    cam->TBX_F_MPI_MON_Camera_Stop();
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_PlayControl(TBX_D_PLAY_CTRL_SEEK, 5), TBX_D_CAMERA_ERR_PLAYING);
    EXPECT_EQ(LastError(cam.get()), "Play control no play.");
    ASSERT_EQ(cam->TBX_F_MPI_MON_Camera_Play(0, 0), 0);
    // A seek sends its parameter 5 at offset 32 of the control order and leaves the play state
    // playing.
    ASSERT_EQ(cam->TBX_F_MPI_MON_Camera_PlayControl(TBX_D_PLAY_CTRL_SEEK, 5), 0);
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetPlayState(), TBX_D_CAMERA_PLAY_STATE_PLAYING);
    EXPECT_EQ(S32(dev.Orders(ORDER_CTRL_PLAY_RECFILE).back(), 32), 5);
}

TEST_F(NxtpCamera, DisconnectNoticeMarksTheCameraLostAndCausesAreOnlyGivenInStateThree) {
    CameraPtr cam = Make(DirectConnParam());
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetDisconnectCause(), -1);
    // Hold keeps the connect order unanswered until AnswerHeld, so Connect is run on a thread
    // while the test inspects the camera in the connecting state.
    dev.Hold(ORDER_CAMERA_CONNECT);
    std::thread t([&] { EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_Connect(6000), 0); });
    // Waits up to 5000 ms for the held connect to arrive at the device.
    ASSERT_TRUE(dev.WaitHeld(ORDER_CAMERA_CONNECT, 5000));
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetState(), TBX_D_CAMERA_STATE_CONNECTING);
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetDisconnectCause(), -1);
    // Stop has no transition out of connecting.
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_Stop(), TBX_D_CAMERA_ERR_NOT_PLAYING);
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetState(), TBX_D_CAMERA_STATE_CONNECTING);
    // The hold is released first, then the held order is answered with result 0, which lets the
    // thread's Connect return 0.
    dev.Unhold(ORDER_CAMERA_CONNECT);
    dev.AnswerHeld(ORDER_CAMERA_CONNECT, 0);
    // The thread is joined before the camera is checked again, because it uses the camera by
    // reference.
    t.join();
    // The cause is -1 outside state three, including right after a connect.
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetDisconnectCause(), -1);
    ASSERT_EQ(cam->TBX_F_MPI_MON_Camera_Play(0, 0), 0);

    // A notice with code 200 for this camera's id marks the camera lost. It drops to the
    // disconnected state with the connection-lost cause and stops playing.
    dev.Notice(CameraIdOf(dev), 200);
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetState(), TBX_D_CAMERA_STATE_DISCONNECTED);
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetDisconnectCause(), TBX_D_CAMERA_DISCAUSE_DEV_CONN_LOST);
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetPlayState(), TBX_D_CAMERA_PLAY_STATE_STOPPED);
    EXPECT_EQ(log.Count("The camera is disconnected!"), 1);
    // A lost camera connects again over its registration.
    ASSERT_EQ(cam->TBX_F_MPI_MON_Camera_Connect(6000), 0);
    // The reconnect sends a new connect order without sending a disconnect first, reusing the
    // registration.
    EXPECT_EQ(dev.Count(ORDER_CAMERA_CONNECT), 2u);
    EXPECT_EQ(dev.Count(ORDER_CAMERA_DISCONNECT), 0u);
}

TEST_F(NxtpCamera, FramesGoToTheFrameListOrToTheCallbackOfTheSecondPlay) {
    CameraPtr cam = Make(DirectConnParam());
    ASSERT_EQ(cam->TBX_F_MPI_MON_Camera_Connect(6000), 0);
    const uint32_t id = CameraIdOf(dev);
    ASSERT_EQ(cam->TBX_F_MPI_MON_Camera_Play(0, 0), 0);
    dev.Media(id, TBX_D_MON_MEDIA_TYPE_VIDEO, 40, {9, 8, 7});
    dev.Media(id, TBX_D_MON_MEDIA_TYPE_AUDIO, 41, {6});
    dev.Media(id + 0x10000, TBX_D_MON_MEDIA_TYPE_VIDEO, 42, {5}); // another id: not this camera's
    // Kind 0 counts frames of every kind: the video and audio frames of this id make 2, and the
    // frame of the other id is not counted.
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetResidualFrameNum(0), 2);
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetResidualFrameNum(TBX_D_MON_FRAME_KIND_VIDEO), 1);
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetResidualFrameTimestamp(TBX_D_MON_FRAME_KIND_AUDIO), 41u);
    // Taking by kind returns the audio frame even though the video frame arrived first. Each frame
    // taken must be given back through ReleaseFrameData, which also accepts null.
    _TBX_S_MPI_MON_MEDIA_FRAME* audio = cam->TBX_F_MPI_MON_Camera_GetMediaFrame(TBX_D_MON_FRAME_KIND_AUDIO);
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(audio->iDataLen, 1);
    cam->TBX_F_MPI_MON_Camera_ReleaseFrameData(audio);
    // Taking from the queue with kind 0 returns the oldest remaining frame, here the video frame
    // with timestamp 40.
    _TBX_S_MPI_MON_MEDIA_FRAME* video = cam->TBX_F_MPI_MON_Camera_GetMediaFrameFromQueue(0);
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->tHead.dwTimestamp, 40u);
    ASSERT_EQ(video->iDataLen, 3);
    EXPECT_EQ(video->pData[0], 9);
    cam->TBX_F_MPI_MON_Camera_ReleaseFrameData(video);
    cam->TBX_F_MPI_MON_Camera_ReleaseFrameData(nullptr);
    // Both frames were taken, so the list is empty.
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetMediaFrameFromQueue(0), nullptr);

    struct Sink {
        std::vector<std::vector<uint8_t>> frames;
        // The bytes are copied during the call, so the checks below do not read the passed pointer
        // afterwards.
        static void On(void* user, _TBX_S_MON_MEDIA_FRAME_HEAD*, unsigned char* data, int len) {
            static_cast<Sink*>(user)->frames.emplace_back(data, data + len);
        }
    } sink;
    ASSERT_EQ(cam->TBX_F_MPI_MON_Camera_Stop(), 0);
    // A Play given a callback sends its frames to the callback, and nothing is added to the list.
    ASSERT_EQ(cam->TBX_F_MPI_MON_Camera_Play(0, 0, &Sink::On, &sink), 0);
    dev.Media(id, TBX_D_MON_MEDIA_TYPE_VIDEO, 43, {1, 2});
    ASSERT_EQ(sink.frames.size(), 1u);
    EXPECT_EQ(sink.frames[0], (std::vector<uint8_t>{1, 2}));
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetMediaFrame(0), nullptr);
    // A plain Play sends frames to the list again.
    ASSERT_EQ(cam->TBX_F_MPI_MON_Camera_Stop(), 0);
    ASSERT_EQ(cam->TBX_F_MPI_MON_Camera_Play(0, 0), 0);
    dev.Media(id, TBX_D_MON_MEDIA_TYPE_VIDEO, 44, {3});
    EXPECT_EQ(sink.frames.size(), 1u);
    // The plain Play added one frame to the list, and the callback got nothing more.
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetResidualFrameNum(0), 1);
    // A connect empties the list.
    cam->TBX_F_MPI_MON_Camera_Disconnect();
    ASSERT_EQ(cam->TBX_F_MPI_MON_Camera_Connect(6000), 0);
    // The list was still holding the frame with timestamp 44, and the connect emptied it.
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetResidualFrameNum(0), 0);
}

// A player that stops taking (a stalled decoder) holds at most 4 MiB of frame data beside
// the 1024 frames: 1024 key frames of a high-rate stream would otherwise pile up hundreds of
// MiB. Frames beyond either bound are the new ones, dropped; the kept ones come out whole, in
// order, and once taken the list takes frames again.
TEST_F(NxtpCamera, AStalledTakerHoldsAtMostFourMiBOfFramesBesideTheCount) {
    // frameLen is the size of each frame, frames is how many arrive untaken, and kept is how many
    // the list is expected to hold.
    struct Case {
        const char* name;
        int frameLen;
        int frames;
        int kept;
    } cases[] = {
        {"300 KiB key frames: the byte bound", 300 * 1024, 40, 4 * 1024 * 1024 / (300 * 1024)},
        {"small frames: the count", 16, 1100, 1024},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        CameraPtr cam = Playing();
        const uint32_t id = CameraIdOf(dev);
        for (int i = 0; i < k.frames; ++i) {
            dev.Media(id, TBX_D_MON_MEDIA_TYPE_VIDEO, static_cast<uint32_t>(i),
                      std::vector<uint8_t>(static_cast<size_t>(k.frameLen), static_cast<uint8_t>(i)));
        }
        ASSERT_EQ(cam->TBX_F_MPI_MON_Camera_GetResidualFrameNum(0), k.kept);
        for (int i = 0; i < k.kept; ++i) {
            _TBX_S_MPI_MON_MEDIA_FRAME* f = cam->TBX_F_MPI_MON_Camera_GetMediaFrameFromQueue(0);
            ASSERT_NE(f, nullptr);
            // The kept frames come out oldest first, with timestamps 0 up to kept - 1, and the
            // last byte of each frame equals its index.
            EXPECT_EQ(f->tHead.dwTimestamp, static_cast<uint32_t>(i));
            EXPECT_EQ(f->iDataLen, k.frameLen);
            EXPECT_EQ(f->pData[k.frameLen - 1], static_cast<uint8_t>(i));
            cam->TBX_F_MPI_MON_Camera_ReleaseFrameData(f);
        }
        EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetMediaFrameFromQueue(0), nullptr);
        dev.Media(id, TBX_D_MON_MEDIA_TYPE_VIDEO, 9999,
                  std::vector<uint8_t>(static_cast<size_t>(k.frameLen), 1));
        // After the list is drained, a new frame is accepted again.
        EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetResidualFrameNum(0), 1);
    }
}

TEST_F(NxtpCamera, AlarmsAndPortDataGoToTheirListsOrCallbacks) {
    CameraPtr cam = Make(DirectConnParam());
    // Before the first connect there are no lists: nothing is queued.
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetAlarmInfo(0), nullptr);
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetP2pPortData(0), nullptr);
    ASSERT_EQ(cam->TBX_F_MPI_MON_Camera_Connect(6000), 0);
    const uint32_t id = CameraIdOf(dev);
    const _TBX_S_TD_DATE_TIME when{2024, 5, 17, 13, 45, 9, 0};
    // The event's 512-byte text reaches the camera cut to 63 characters.
    const std::string longText(100, 'x');
    // A 100-character text is sent. iDataLen of 64 is 63 characters plus the terminator.
    dev.Alarm(id, 7, when, TBX_D_MON_ALARM_STATE_STOPPED, longText);
    _TBX_S_MPI_MON_ALARM_DATA* alarm = cam->TBX_F_MPI_MON_Camera_GetAlarmInfo(0);
    ASSERT_NE(alarm, nullptr);
    EXPECT_STREQ(alarm->tHead.sDevId, "dev-7");
    EXPECT_EQ(alarm->tHead.iAlarmType, 7);
    EXPECT_EQ(alarm->tHead.tAlarmTime.usYear, 2024);
    EXPECT_EQ(alarm->tHead.tAlarmTime.bySecond, 9);
    EXPECT_EQ(alarm->tHead.iAlarmState, TBX_D_MON_ALARM_STATE_STOPPED);
    ASSERT_EQ(alarm->iDataLen, 64);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(alarm->pData)), longText.substr(0, 63));
    cam->TBX_F_MPI_MON_Camera_ReleaseAlarmBuf(alarm);

    // Raw data for the camera's id becomes one port-data entry holding the same bytes.
    dev.Raw(id, {1, 2, 3, 4});
    _TBX_S_MPI_MON_P2PPORT_DATA* port = cam->TBX_F_MPI_MON_Camera_GetP2pPortData(0);
    ASSERT_NE(port, nullptr);
    ASSERT_EQ(port->iDataLen, 4);
    EXPECT_EQ(port->pData[3], 4);
    cam->TBX_F_MPI_MON_Camera_ReleaseP2pPortBuf(port);

    struct Sink {
        std::string alarm;
        std::string dev;
        std::vector<uint8_t> port;
        void* second = nullptr;
        static void OnAlarm(void* user, _TBX_S_MPI_MON_ALARM_HEAD* head, unsigned char* data, int len) {
            auto* s = static_cast<Sink*>(user);
            // len - 1 drops the terminator, which iDataLen counts, as the 64 above shows.
            s->alarm.assign(reinterpret_cast<char*>(data), static_cast<size_t>(len - 1));
            s->dev = head->sDevId;
        }
        static void OnPort(void* user, void* user2, unsigned char* data, int len) {
            auto* s = static_cast<Sink*>(user);
            s->port.assign(data, data + len);
            // user2 is the third argument given to SetP2pPortDataCallback, passed through
            // unchanged.
            s->second = user2;
        }
    } sink;
    int marker = 0;
    // Once callbacks are set, alarms and port data go to them, and both lists stay empty.
    cam->TBX_F_MPI_MON_Camera_SetAlarmCallback(&Sink::OnAlarm, &sink);
    cam->TBX_F_MPI_MON_Camera_SetP2pPortDataCallback(&Sink::OnPort, &sink, &marker);
    dev.Alarm(id, 2, when, TBX_D_MON_ALARM_STATE_STARTED, "door");
    dev.Raw(id, {5, 6});
    EXPECT_EQ(sink.alarm, "door");
    EXPECT_EQ(sink.dev, "dev-7");
    EXPECT_EQ(sink.port, (std::vector<uint8_t>{5, 6}));
    EXPECT_EQ(sink.second, &marker);
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetAlarmInfo(0), nullptr);
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetP2pPortData(0), nullptr);
}

TEST_F(NxtpCamera, GetLastErrorCopiesWhatFitsAndAlwaysTerminates) {
    CameraPtr cam = Make(DirectConnParam());
    // The failed Stop sets the last error that the calls below read back.
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_Stop(), TBX_D_CAMERA_ERR_NOT_CONNECTED);
    char buf[8];
    memset(buf, 'z', sizeof buf);
    // The first argument is the buffer size. A size of 1 writes only the terminator and leaves
    // buf[1] untouched.
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetLastError(1, buf), TBX_D_CAMERA_ERR_NOT_CONNECTED);
    EXPECT_EQ(buf[0], '\0');
    EXPECT_EQ(buf[1], 'z');
    // A size of 5 copies the first 4 characters, "Stop", plus the terminator.
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetLastError(5, buf), TBX_D_CAMERA_ERR_NOT_CONNECTED);
    EXPECT_STREQ(buf, "Stop");
    // With size 0 and a null buffer, the call still returns the last-error code.
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetLastError(0, nullptr), TBX_D_CAMERA_ERR_NOT_CONNECTED);
    // Chinese texts for language 0.
    CameraPtr cn = Make(DirectConnParam(), "", 0);
    cn->TBX_F_MPI_MON_Camera_Stop();
    EXPECT_EQ(LastError(cn.get()), "停止播放失败，原因：未连接设备.");
}

TEST_F(NxtpCamera, RecordAndAlarmFlagsNeedNoOrder) {
    CameraPtr cam = Make(DirectConnParam());
    ASSERT_EQ(cam->TBX_F_MPI_MON_Camera_Connect(6000), 0);
    // Orders() with no argument lists the orders of every kind. Its size is taken after the
    // connect so only later orders would change it.
    const size_t sent = dev.Orders().size();
    // What needs no order works.
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_StartRecord(), 0);
    // Recording needs no order: after StartRecord, the record state reads 1 and the alarm state
    // reads 0.
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_CheckRecordState(), 1);
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_CheckAlarmState(), 0);
    EXPECT_EQ(dev.Orders().size(), sent);
}

TEST_F(NxtpCamera, LogLinesNeverCarryTheConnectionStringOrItsPassword) {
    const std::string password = "Sup3r-Secret-Pw";
    const std::string param = CloudConnParam(password);
    // Covers a successful connect and two refusals from the failure table, each followed by Play
    // and Stop on the relayed path.
    for (int32_t result : {0, 2004, 1002}) {
        FakeDevice d;
        d.SetResult(ORDER_CAMERA_CONNECT, result);
        d.SetConnMode(TBX_D_VPI_NXTP_PATH_CLOUD_RELAYED);
        CameraPtr cam(MakeCamera(d, param, &clock));
        cam->TBX_F_MPI_MON_Camera_Connect(6000);
        cam->TBX_F_MPI_MON_Camera_Play(0, 0);
        cam->TBX_F_MPI_MON_Camera_Stop();
    }
    {
        // Also covers a connect whose delivery fails.
        FakeDevice d;
        d.RefuseSend(ORDER_CAMERA_CONNECT);
        CameraPtr cam(MakeCamera(d, param, &clock));
        cam->TBX_F_MPI_MON_Camera_Connect(6000);
    }
    _TBX_S_MPI_MON_CAMERA_CLIENT_INFO info = ClientInfo(dev.layer(), &clock);
    TBX_I_MPI_MON_Camera* cfg =
        TBX_F_MPI_MON_PR_CreateCfgCamera(&info, kVendor, "dev-9", "admin", password.c_str());
    ASSERT_NE(cfg, nullptr);
    cfg->TBX_F_MPI_MON_Camera_Connect(6000);
    TBX_F_MPI_MON_DestroyCamera(nullptr, cfg);

    // At least one connect line was written, so the checks below that nothing was logged actually
    // mean something.
    EXPECT_GT(log.Count("Connect camera"), 0);
    EXPECT_EQ(log.Count(password), 0);
    // DevUserPwd is the key of the password field in the connection strings, as the expected
    // strings further down show. Neither the key nor the whole string may appear in the log.
    EXPECT_EQ(log.Count("DevUserPwd"), 0);
    EXPECT_EQ(log.Count(param), 0);
}

// ---------------------------------------------------------------------------------------
// Factory

TEST(CameraFactory, ConnectModeChoosesTheCameraClassAndTheBaseIsFilled) {
    syntest::LogCapture log;
    FakeDevice dev;
    _TBX_S_MPI_MON_CAMERA_CLIENT_INFO info = ClientInfo(dev.layer());
    // Direct-IP and P2P modes both make an NXTP camera, with the base fields copied from the
    // device record.
    for (int mode : {TBX_D_DEV_CONN_MODE_DIRECT_IP, TBX_D_DEV_CONN_MODE_P2P}) {
        SCOPED_TRACE(mode);
        _TBX_S_MPI_MON_CAMERA_DEV_INFO d{};
        snprintf(d.sDevId, sizeof d.sDevId, "%s", "0123456789abcdef");
        d.iConnMode = mode;
        d.dwVendorId = 1009;
        snprintf(d.sConnParam, sizeof d.sConnParam, "%s", DirectConnParam().c_str());
        TBX_I_MPI_MON_Camera* cam = TBX_F_MPI_MON_PR_CreateCamera(&info, &d);
        ASSERT_NE(cam, nullptr);
        EXPECT_EQ(cam->m_iDevConnMode, mode);
        EXPECT_EQ(cam->m_dwVendorId, 1009u);
        EXPECT_EQ(cam->m_hMonClient, info.hMonClient);
        EXPECT_STREQ(cam->m_sDevId, "0123456789abcdef");
        EXPECT_EQ(std::string(cam->m_sConnParam), DirectConnParam());
        EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetState(), TBX_D_CAMERA_STATE_NOT_CONNECTED);
        EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetDisconnectCause(), -1);
        // It is an NXTP camera: its orders go to the module of its vendor.
        ASSERT_EQ(cam->TBX_F_MPI_MON_Camera_Connect(6000), 0);
        EXPECT_EQ(U32(dev.Orders(ORDER_CAMERA_CONNECT).back(), 12), 1009u);
        TBX_F_MPI_MON_DestroyCamera(nullptr, cam);
    }
    EXPECT_EQ(log.Count("Create camera success!"), 2);
    // Destroying each connected camera sent one disconnect: two cameras give two orders.
    EXPECT_EQ(dev.Count(ORDER_CAMERA_DISCONNECT), 2u);

    // Stream-server modes make the stream-server camera, which asks nothing of the layer.
    const size_t connects = dev.Count(ORDER_CAMERA_CONNECT);
    // Both stream-server modes make a camera that reports connect mode 4 and sends no connect
    // order.
    for (int mode : {TBX_D_DEV_CONN_MODE_STREAM_SERVER, TBX_D_DEV_CONN_MODE_CLOUD_STREAM}) {
        _TBX_S_MPI_MON_CAMERA_DEV_INFO d{};
        d.iConnMode = mode;
        TBX_I_MPI_MON_Camera* cam = TBX_F_MPI_MON_PR_CreateCamera(&info, &d);
        ASSERT_NE(cam, nullptr);
        EXPECT_EQ(cam->m_iDevConnMode, mode);
        int connMode = 0;
        EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetDevConnectMode(&connMode), 0);
        EXPECT_EQ(connMode, 4);
        TBX_F_MPI_MON_DestroyCamera(nullptr, cam);
    }
    EXPECT_EQ(dev.Count(ORDER_CAMERA_CONNECT), connects);
    // Destroying a null camera is accepted.
    TBX_F_MPI_MON_DestroyCamera(nullptr, nullptr);
}

TEST(CameraFactory, CreateCameraTakesTheCachedRecordUnlessItNamesAStreamServerThenAsksThePlatform) {
    syntest::LogCapture log;
    FakeDevice dev;
    FakeClient client;
    client.info = ClientInfo(dev.layer());
    // Client flag 77 must reach the connect body of each camera made for this client.
    client.info.iClientFlag = 77;
    client.cached["dev-cached"] = DevRecord(TBX_D_DEV_CONN_MODE_DIRECT_IP, 1009, DirectConnParam());
    client.cached["dev-moved"] = DevRecord(TBX_D_DEV_CONN_MODE_CLOUD_STREAM, 1009, "");
    client.platform["dev-moved"] = DevRecord(TBX_D_DEV_CONN_MODE_P2P, 3999, CloudConnParam());
    client.platform["dev-server"] = DevRecord(TBX_D_DEV_CONN_MODE_STREAM_SERVER, 1009, "");
    client.cached["dev-server2"] = DevRecord(TBX_D_DEV_CONN_MODE_CLOUD_STREAM, 1009, "");
    client.platform["dev-server2"] = DevRecord(TBX_D_DEV_CONN_MODE_CLOUD_STREAM, 1009, "");
    client.platform["dev-platform"] = DevRecord(TBX_D_DEV_CONN_MODE_DIRECT_IP, 2060, DirectConnParam());
    // A platform record with vendor 3999 is turned into vendor 2060 through this map, as the
    // "dev-moved" row expects.
    client.vendorMap[3999] = 2060;
    _TBX_S_MPI_MON_CLIENT_DATA* handle = client.handle();

    struct Case {
        const char* id;
        bool made;
        bool platformAsked;
        int mode;
        uint32_t vendor;
        int code; // client last error when not made
        const char* text;
    };
    // A cached record is used unless its mode is a stream-server mode, in which case the platform
    // is asked ("dev-moved", "dev-server2"). Ids with no cached record also ask the platform, and
    // an id the platform doesn't know makes no camera and sets TBX_D_CAMERA_ERR_CONNECT_SERVER.
    const Case cases[] = {
        {"dev-cached", true, false, TBX_D_DEV_CONN_MODE_DIRECT_IP, 1009, 0, ""},
        {"dev-moved", true, true, TBX_D_DEV_CONN_MODE_P2P, 2060, 0, ""},
        {"dev-platform", true, true, TBX_D_DEV_CONN_MODE_DIRECT_IP, 2060, 0, ""},
        {"dev-unknown", false, true, 0, 0, TBX_D_CAMERA_ERR_CONNECT_SERVER, "查询设备连接参数失败."},
        {"dev-server", true, true, TBX_D_DEV_CONN_MODE_STREAM_SERVER, 1009, 0, ""},
        {"dev-server2", true, true, TBX_D_DEV_CONN_MODE_CLOUD_STREAM, 1009, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // The record of platform requests is cleared for each row, so only that row's request is
        // counted.
        client.platformAsked.clear();
        TBX_I_MPI_MON_Camera* cam = TBX_F_MPI_MON_CreateCamera(handle, c.id);
        EXPECT_EQ(client.platformAsked.size(), c.platformAsked ? 1u : 0u);
        if (!c.made) {
            EXPECT_EQ(cam, nullptr);
            int code = 0;
            char text[256];
            TBX_F_ERROR_LEI_GetLastErrorInfo(&code, text, sizeof text);
            EXPECT_EQ(code, c.code);
            EXPECT_STREQ(text, c.text);
            continue;
        }
        ASSERT_NE(cam, nullptr);
        EXPECT_EQ(cam->m_iDevConnMode, c.mode);
        EXPECT_EQ(cam->m_dwVendorId, c.vendor);
        EXPECT_EQ(cam->m_hMonClient, handle);
        EXPECT_STREQ(cam->m_sDevId, c.id);
        if (TBX_D_DEV_CONN_MODE_IS_STREAM_SERVER(c.mode)) {
            // A stream-server camera: its server is the platform's (tested with the stream
            // server peer).
            TBX_F_MPI_MON_DestroyCamera(handle, cam);
            continue;
        }
        // The camera speaks to the vendor's module on the client's layer, with the client's
        // flag in its connect order.
        ASSERT_EQ(cam->TBX_F_MPI_MON_Camera_Connect(6000), 0);
        auto connect = dev.Orders(ORDER_CAMERA_CONNECT).back();
        EXPECT_EQ(U32(connect, 12), c.vendor);
        _TBX_S_PVM_OB_CAMERA_CONNECT body{};
        // The connect body is read starting after the 24-byte header.
        ASSERT_EQ(TBX_F_PVM_OB_Read(connect.data() + 24, static_cast<int>(connect.size() - 24), &body), 1);
        EXPECT_EQ(body.iClientFlag, 77);
        EXPECT_EQ(std::string(body.sConnParam), std::string(cam->m_sConnParam));
        TBX_F_MPI_MON_DestroyCamera(handle, cam);
    }
}

TEST(CameraFactory, NullClientsAndUnreadableClientsMakeNoCamera) {
    syntest::LogCapture log;
    int code = 0;
    char text[256];
    // A null client handle sets code 1. The two cloud and address forms set code 12, and the
    // connection-string form sets code 1.
    EXPECT_EQ(TBX_F_MPI_MON_CreateCamera(nullptr, "dev"), nullptr);
    TBX_F_ERROR_LEI_GetLastErrorInfo(&code, text, sizeof text);
    EXPECT_EQ(code, 1);
    EXPECT_STREQ(text, "客户端句柄为空了.");
    EXPECT_EQ(TBX_F_MPI_MON_RTS_CreateCameraOfCloud(nullptr, "x", "u", "p", 0, 0), nullptr);
    TBX_F_ERROR_LEI_GetLastErrorInfo(&code, text, sizeof text);
    EXPECT_EQ(code, 12);
    EXPECT_STREQ(text, "参数错误：in_hMonClient.");
    EXPECT_EQ(TBX_F_MPI_MON_RTS_CreateCameraOfAddr(nullptr, 2060, "127.0.0.1", 1, "u", "p", 0, 0), nullptr);
    TBX_F_ERROR_LEI_GetLastErrorInfo(&code, text, sizeof text);
    EXPECT_EQ(code, 12);
    EXPECT_EQ(TBX_F_MPI_MON_RTS_CreateCameraOfConnParam(nullptr, 0, 2060, "d", "p", nullptr, 0), nullptr);
    TBX_F_ERROR_LEI_GetLastErrorInfo(&code, text, sizeof text);
    EXPECT_EQ(code, 1);
    // A client record the factory cannot read yet.
    auto* client = reinterpret_cast<_TBX_S_MPI_MON_CLIENT_DATA*>(0x1234);
    // An unreadable client record sets code 2.
    EXPECT_EQ(TBX_F_MPI_MON_CreateCamera(client, "dev"), nullptr);
    TBX_F_ERROR_LEI_GetLastErrorInfo(&code, text, sizeof text);
    EXPECT_EQ(code, 2);
}

TEST(CameraFactory, BothCloudFormsRefuseANullClientOrCloudId) {
    syntest::LogCapture log;
    FakeDevice dev;
    FakeClient client;
    client.info = ClientInfo(dev.layer());
    using Make = std::function<TBX_I_MPI_MON_Camera*(_TBX_S_MPI_MON_CLIENT_DATA*, const char*)>;
    const Make forms[] = {
        [](auto* c, const char* srid) {
            return TBX_F_MPI_MON_RTS_CreateCameraOfCloud(c, srid, "u", "p", 0, 0);
        },
        [](auto* c, const char* srid) { return TBX_F_MPI_MON_RTS_CreateCfgCameraOfCloud(c, srid, "u", "p"); },
    };
    // The client's last error, code and text.
    auto clientError = [] {
        int code = 0;
        char text[256];
        TBX_F_ERROR_LEI_GetLastErrorInfo(&code, text, sizeof text);
        return std::to_string(code) + " " + text;
    };
    // Both forms must reject a null client and a null cloud id, each with its own parameter text.
    for (const Make& make : forms) {
        EXPECT_EQ(make(nullptr, "zn01234567"), nullptr);
        EXPECT_EQ(clientError(), "12 参数错误：in_hMonClient.");
        EXPECT_EQ(make(client.handle(), nullptr), nullptr);
        EXPECT_EQ(clientError(), "12 参数错误：in_pSrid.");
    }
}

TEST(CameraFactory, CfgAddrAndCloudCamerasCarryTheirMadeConnectionStrings) {
    syntest::LogCapture log;
    FakeDevice dev;
    _TBX_S_MPI_MON_CAMERA_CLIENT_INFO info = ClientInfo(dev.layer());
    struct Case {
        TBX_I_MPI_MON_Camera* cam;
        int mode;
        uint32_t vendor;
        const char* param;
    };
    const Case cases[] = {
        {TBX_F_MPI_MON_PR_CreateCfgCamera(&info, 1009, "dev-9", "admin", "pw"), TBX_D_DEV_CONN_MODE_P2P, 1009,
         "VendorId=1009,DevId=dev-9,DevIp=255.255.255.255,DevPort=0,DevUserName=admin,DevUserPwd=pw,DevChNo="
         "0,"
         "DevStreamNo=0"},
        {TBX_F_MPI_MON_PR_CreateCameraOfAddr(&info, 2060, "10.1.2.3", 34567, "u", "p", 3, 1),
         TBX_D_DEV_CONN_MODE_DIRECT_IP, 2060,
         "VendorId=2060,DevId=,DevIp=10.1.2.3,DevPort=34567,DevUserName=u,DevUserPwd=p,DevChNo=3,DevStreamNo="
         "1"},
        {TBX_F_MPI_MON_PR_CreateCameraOfCloud(&info, 2190, "zn01234567", "u", "p", 2, 0, 0),
         TBX_D_DEV_CONN_MODE_P2P, 2190,
         "VendorId=2190,DevId=zn01234567,DevIp=,DevPort=0,DevUserName=u,DevUserPwd=p,DevChNo=2,DevStreamNo="
         "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.param);
        ASSERT_NE(c.cam, nullptr);
        EXPECT_EQ(c.cam->m_iDevConnMode, c.mode);
        // The base keeps no device id, vendor or string for these cameras.
        EXPECT_STREQ(c.cam->m_sDevId, "");
        EXPECT_STREQ(c.cam->m_sConnParam, "");
        ASSERT_EQ(c.cam->TBX_F_MPI_MON_Camera_Connect(6000), 0);
        auto connect = dev.Orders(ORDER_CAMERA_CONNECT).back();
        EXPECT_EQ(U32(connect, 12), c.vendor);
        // The string starts 4 bytes into the body, that is at offset 24 + 4 = 28 of the order.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(connect.data() + 28)), c.param);
        TBX_F_MPI_MON_DestroyCamera(nullptr, c.cam);
    }
    // The stream-server forms make the stream-server camera with the given addresses.
    TBX_I_MPI_MON_Camera* stream =
        TBX_F_MPI_MON_PR_CreateCameraOfStream(&info, "127.0.0.1", 1, "127.0.0.1", 1, "p");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->m_iDevConnMode, TBX_D_DEV_CONN_MODE_STREAM_SERVER);
    // The last argument to the stream form becomes the base's connection string.
    EXPECT_STREQ(stream->m_sConnParam, "p");
    TBX_F_MPI_MON_DestroyCamera(nullptr, stream);
    stream = TBX_F_MPI_MON_PR_CreateCameraOfConnParam(&info, 3, 2060, "d", "", "127.0.0.1", 1);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->m_iDevConnMode, TBX_D_DEV_CONN_MODE_CLOUD_STREAM);
    EXPECT_STREQ(stream->m_sDevId, "d");
    TBX_F_MPI_MON_DestroyCamera(nullptr, stream);
    // Without a server address, the connection-string form makes no camera and sets code 1.
    EXPECT_EQ(TBX_F_MPI_MON_PR_CreateCameraOfConnParam(&info, 3, 2060, "d", "", nullptr, 0), nullptr);
    int code = 0;
    char text[256];
    TBX_F_ERROR_LEI_GetLastErrorInfo(&code, text, sizeof text);
    EXPECT_EQ(code, 1);
    EXPECT_STREQ(text, "参数错误.");
}

TEST(CameraFactory, CloudIdsNameTheirVendor) {
    struct Case {
        const char* srid;
        uint32_t vendor;
    };
    // The vendor depends on the prefix and the length of the cloud id. The same "dh" prefix gives
    // 2020 with 12 characters but 1009 with 10, while "zn" gives 2190 at both lengths. Any id not
    // matched falls to 1009.
    const Case cases[] = {
        {"0123456789abcdef", 2060}, {"xm0123456789", 2060}, {"dh0123456789", 2020}, {"zn01234567", 2190},
        {"zn0123456789", 2190},     {"ab0123456789", 1009}, {"dh01234567", 1009},   {"", 1009}};
    for (const Case& c : cases) {
        uint32_t vendor = 0;
        EXPECT_EQ(TBX_F_MPI_MON_PR_ParserCameraVendorIdBySrid(c.srid, &vendor), 1);
        EXPECT_EQ(vendor, c.vendor) << c.srid;
    }
    uint32_t vendor = 0;
    // A null id returns 0, while every id in the table returns 1.
    EXPECT_EQ(TBX_F_MPI_MON_PR_ParserCameraVendorIdBySrid(nullptr, &vendor), 0);
}

} // namespace
