// The synchronous layer with its real bus and bus thread: module answers and results,
// 512 calls waiting at once and the 513th refused, an answer after the time-out, events
// raised by a module reaching the camera, answers to non-waiting sends and bus answers
// reaching the client, the bus's own answer to the device-state query, and destruction
// while calls wait.
#include "TBX_NXTP_McServer.h"
#include "TBX_PVM_ErrorCode.h"
#include "TBX_PVM_OrderMsg.h"
#include "TBX_SYS_Thread.h"
#include "bus_helper.h"
#include "syn_helper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

using bustest::Put32;
using bustest::S32;
using bustest::U32;
using syntest::BusLayer;
using syntest::Call;
using syntest::CallLayer;
using syntest::Camera;
using syntest::LogCapture;
using syntest::ModuleHooks;
using syntest::TestModule;

namespace {

constexpr uint32_t kVendor = TBX_D_VENDOR_ID_SRSP; // the test module
constexpr int kWait = 20000;

std::vector<uint8_t> Body(uint32_t cam, uint32_t w1 = 0, uint32_t w2 = 0) {
    std::vector<uint8_t> b(12);
    Put32(b, 0, cam);
    Put32(b, 4, w1);
    Put32(b, 8, w2);
    return b;
}

bool WaitHeld(int n, int timeoutMs) {
    const int64_t end = TBX_F_THREAD_MonotonicMs() + timeoutMs;
    while (TestModule::held.load() < n) {
        if (TBX_F_THREAD_MonotonicMs() > end) {
            return false;
        }
        TBX_F_SYS_Sleep(2);
    }
    return true;
}

// Tells the module to answer every order it keeps (an order that is not waited for).
void Release(_TBX_S_NXTP_SYN_MODULE_DATA* layer) {
    uint32_t trans = 0;
    const std::vector<uint8_t> body = Body(0);
    ASSERT_EQ(TBX_F_NXTP_SYN_SendRequData(layer, ORDER_CUSTOM, kVendor, body.data(), 12, &trans, 1000), 1);
}

class SynBus : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(layer_.ok()); }
    LogCapture log_;    // outlives the bus, whose thread may write a line at any time
    ModuleHooks hooks_; // before the layer: its bus asks for the modules when it starts
    BusLayer layer_;
};

TEST_F(SynBus, AModuleResultComesBackAsTheOutResultWithReturn0) {
    for (int32_t r : {0, static_cast<int>(TBX_D_PVM_ERRORCODE_PASSWORD_ERROR), 6160}) {
        SCOPED_TRACE(r);
        Call c = CallLayer(layer_.handle(), ORDER_PTZ, kVendor, Body(0x00070003, static_cast<uint32_t>(r), 1),
                           kWait);
        EXPECT_EQ(c.ret, 0);
        EXPECT_EQ(c.result, static_cast<uint32_t>(r));
        // The reply is the module's answer from offset 24: the camera id, then what the
        // module filled in.
        ASSERT_EQ(c.reply.size(), 12u);
        EXPECT_EQ(U32(c.reply, 0), 0x00070003u);
        EXPECT_EQ(U32(c.reply, 4), static_cast<uint32_t>(r));
        EXPECT_EQ(U32(c.reply, 8), 0x5A5A5A5Au);
    }
    // No module for the vendor: the bus answers at once.
    Call c = CallLayer(layer_.handle(), ORDER_PTZ, 2107, Body(1), kWait);
    EXPECT_EQ(c.ret, 0);
    EXPECT_EQ(c.result, static_cast<uint32_t>(TBX_D_PVM_ERRORCODE_NOT_SUPPORTED));
}

TEST_F(SynBus, The513thWaitingCallGetsMinus3AndThe512GetTheirOwnAnswers) {
    LogCapture& log = log_;
    constexpr int kCalls = TBX_D_NXTP_SYN_MAX_TRANS_NUM;
    std::vector<Call> calls(kCalls);
    std::vector<std::thread> threads;
    for (int i = 0; i < kCalls; ++i) {
        threads.emplace_back([&, i] {
            // Only the release ends these calls: starting 512 threads can take minutes on a
            // loaded machine under a sanitizer.
            calls[i] =
                CallLayer(layer_.handle(), ORDER_GET_CONFIG, kVendor, Body(0x00010000u + i, 5), 3600000);
        });
    }
    ASSERT_TRUE(WaitHeld(kCalls, 400000));
    const int64_t t0 = TBX_F_THREAD_MonotonicMs();
    Call extra = CallLayer(layer_.handle(), ORDER_GET_CONFIG, kVendor, Body(0xFFFF), 60000);
    EXPECT_EQ(extra.ret, -3);
    EXPECT_LT(TBX_F_THREAD_MonotonicMs() - t0, 1000);
    EXPECT_EQ(log.Count("TBX_F_NXTP_SYN_TRANS_PR_CreateTrans no free pos."), 1);
    EXPECT_EQ(log.Count("TBX_F_NXTP_SYN_TRANS_CallRemoteProcess TBX_F_NXTP_SYN_TRANS_PR_CreateTrans fail."),
              1);
    Release(layer_.handle());
    for (auto& t : threads) {
        t.join();
    }
    for (int i = 0; i < kCalls; ++i) {
        ASSERT_EQ(calls[i].ret, 0) << i;
        EXPECT_EQ(calls[i].result, 0u);
        ASSERT_EQ(calls[i].reply.size(), 12u);
        EXPECT_EQ(U32(calls[i].reply, 0), 0x00010000u + i);
    }
    // Every slot is free again.
    EXPECT_EQ(CallLayer(layer_.handle(), ORDER_PTZ, kVendor, Body(1), kWait).ret, 0);
}

TEST_F(SynBus, AnAnswerAfterTheTimeOutIsOnlyLogged) {
    LogCapture& log = log_;
    const int64_t t0 = TBX_F_THREAD_MonotonicMs();
    Call c = CallLayer(layer_.handle(), ORDER_GET_CONFIG, kVendor, Body(0x00020001), 200);
    EXPECT_EQ(c.ret, 251);
    EXPECT_GE(TBX_F_THREAD_MonotonicMs() - t0, 200);
    ASSERT_TRUE(WaitHeld(1, kWait));
    Release(layer_.handle());
    EXPECT_TRUE(
        log.WaitFor("TBX_F_NXTP_SYN_TRANS_PR_DoRecvTrans no find, iMsgId: 0x0270, dwTransId: 0x", kWait));
    EXPECT_EQ(log.Count(", iResult: 0."), 1);
    // Only the answer to the release order (not waited for) reached the client.
    for (const auto& m : layer_.ClientMsgs()) {
        EXPECT_EQ(S32(m, 0), ORDER_CUSTOM);
    }
}

TEST_F(SynBus, ModuleEventsReachTheCameraAndAStaleIdsEventsAreDropped) {
    Camera cam, stale;
    const uint32_t id = cam.Register(layer_.handle());
    const uint32_t staleId = stale.Register(layer_.handle());
    ASSERT_EQ(TBX_F_NXTP_SYN_DeleteCameraData(layer_.handle(), staleId), 1);
    constexpr int kFrames = 300;
    for (uint32_t target : {id, staleId}) {
        Call c = CallLayer(layer_.handle(), ORDER_START_GET_ALARM, kVendor, Body(target, kFrames), kWait);
        ASSERT_EQ(c.ret, 0);
    }
    // Events come up before the answer of the same order: all of them are there.
    const auto media = cam.MediaCalls();
    ASSERT_EQ(media.size(), static_cast<size_t>(kFrames));
    for (int i = 0; i < kFrames; ++i) {
        EXPECT_EQ(media[i].id, id);
        EXPECT_EQ(media[i].head.dwTimestamp, static_cast<uint32_t>(i));
        ASSERT_EQ(media[i].data.size(), static_cast<size_t>(i + 1));
        EXPECT_EQ(media[i].data[i], static_cast<uint8_t>(i));
    }
    ASSERT_EQ(cam.AlarmCalls().size(), 1u);
    EXPECT_EQ(S32(cam.AlarmCalls()[0].record, 4), 7);
    EXPECT_STREQ(reinterpret_cast<const char*>(cam.AlarmCalls()[0].record.data() + 24), "door");
    ASSERT_EQ(cam.StateCalls().size(), 1u);
    EXPECT_EQ(cam.StateCalls()[0].code, 200);
    EXPECT_EQ(stale.Total(), 0u);
    // The timer reaches the camera once a second.
    const int64_t end = TBX_F_THREAD_MonotonicMs() + kWait;
    while (cam.Timers() < 2 && TBX_F_THREAD_MonotonicMs() < end) {
        TBX_F_SYS_Sleep(10);
    }
    EXPECT_GE(cam.Timers(), 2);
    EXPECT_EQ(stale.Timers(), 0);
}

TEST_F(SynBus, AnswersToNonWaitingSendsReachTheClient) {
    uint32_t trans = 0;
    const std::vector<uint8_t> body = Body(0x00030001, 2004);
    ASSERT_EQ(TBX_F_NXTP_SYN_SendRequData(layer_.handle(), ORDER_PTZ, kVendor, body.data(), 12, &trans, 1000),
              1);
    EXPECT_EQ(trans & 0x80000000u, 0u);
    ASSERT_TRUE(layer_.WaitClient([&](const auto& m) { return U32(m, 8) == trans; }, kWait));
    for (const auto& m : layer_.ClientMsgs()) {
        if (U32(m, 8) == trans) {
            EXPECT_EQ(S32(m, 0), ORDER_PTZ);
            EXPECT_EQ(S32(m, 4), 1);
            EXPECT_EQ(S32(m, 16), 2004);
        }
    }
}

TEST_F(SynBus, TheBusAnswersTheDeviceStateQueryWhileTheCloudLoginIsAbsent) {
    // Through a waiting call: the bus's refusal (result 3, no cloud link) ends it at once.
    _TBX_S_NXTP_SYN_DEV_STATE_DATA table[2] = {{"CLOUD-0001", 9}, {"CLOUD-0002", 9}};
    int32_t interval = -1;
    const int64_t t0 = TBX_F_THREAD_MonotonicMs();
    EXPECT_EQ(TBX_F_NXTP_SYN_QueryDevState(layer_.handle(), table, 2, &interval, 10000), 0);
    EXPECT_LT(TBX_F_THREAD_MonotonicMs() - t0, 5000);
    EXPECT_EQ(interval, -1);
    EXPECT_EQ(table[0].iState, 9);
    // Sent whole by the client core, without a transaction: the answer reaches the client.
    std::vector<uint8_t> msg(32 + 36, 0);
    Put32(msg, 0, ORDER_SRV_QUERY_DEV_STATE);
    Put32(msg, 20, 8 + 36);
    Put32(msg, 24, 1);
    memcpy(msg.data() + 32, "CLOUD-0003", 10);
    ASSERT_EQ(TBX_F_NXTP_SYN_SendNoTransRequData(layer_.handle(), msg.data(), static_cast<int>(msg.size())),
              1);
    ASSERT_TRUE(
        layer_.WaitClient([](const auto& m) { return S32(m, 0) == ORDER_SRV_QUERY_DEV_STATE; }, kWait));
    const auto up = layer_.ClientMsgs().back();
    EXPECT_EQ(S32(up, 4), 1);
    EXPECT_EQ(U32(up, 8), 0u);
    EXPECT_EQ(S32(up, 16), TBX_D_NXTP_QUERY_RESULT_SEND_FAIL);
}

TEST_F(SynBus, ForwardedBusCallsAndTheLoginWait) {
    EXPECT_EQ(TBX_F_NXTP_SYN_SetIdleDevP2pConnTimeout(layer_.handle(), 3), 1);
    EXPECT_EQ(layer_.handle()->pNxtpSrv->iIdleDevTimeoutSec.load(), 10);
    EXPECT_EQ(TBX_F_NXTP_SYN_SetLocalUDP(layer_.handle(), 1, 7), 1);
    EXPECT_EQ(layer_.handle()->pNxtpSrv->iTalkSendTimeoutSec.load(), 7);
    EXPECT_EQ(TBX_F_NXTP_SYN_QueryServerConnState(layer_.handle()), 0);
    char flag[64] = "x";
    EXPECT_EQ(TBX_F_NXTP_SYN_GetServerFlag(layer_.handle(), flag), 1);
    EXPECT_STREQ(flag, "");
    uint16_t port = 0;
    EXPECT_EQ(TBX_F_NXTP_SYN_GetAuthSrvAddr(layer_.handle(), flag, &port), 0);
    EXPECT_EQ(TBX_F_NXTP_SYN_CheckIfLoginServerOver(layer_.handle()), 0);
    // The login attempt ends while a caller waits: it sees it at its next look.
    std::atomic<int> got{-1};
    std::thread waiter([&] { got.store(TBX_F_NXTP_SYN_WaitLoginServerState(layer_.handle(), 30000)); });
    TBX_F_SYS_Sleep(150);
    layer_.handle()->pNxtpSrv->iLoginOver.store(1);
    const int64_t t0 = TBX_F_THREAD_MonotonicMs();
    waiter.join();
    EXPECT_EQ(got.load(), 1);
    EXPECT_LT(TBX_F_THREAD_MonotonicMs() - t0, 1000);
    EXPECT_EQ(TBX_F_NXTP_SYN_CheckIfLoginServerOver(layer_.handle()), 1);
}

TEST_F(SynBus, ManyThreadsCallAtOnceAndEachGetsItsOwnAnswer) {
    constexpr int kThreads = 16;
    constexpr int kCallsEach = 100;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kCallsEach; ++i) {
                const uint32_t tag = static_cast<uint32_t>(t << 16 | i);
                Call c = CallLayer(layer_.handle(), ORDER_PTZ, kVendor, Body(tag, static_cast<uint32_t>(i)),
                                   kWait);
                if (c.ret != 0 || c.result != static_cast<uint32_t>(i) || c.reply.size() != 12 ||
                    U32(c.reply, 0) != tag) {
                    wrong.fetch_add(1);
                }
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(SynBus, DestroyingTheLayerWakesEveryWaitingCallFirst) {
    constexpr int kCalls = 24;
    std::vector<int> rets(kCalls, -100);
    std::vector<std::thread> threads;
    for (int i = 0; i < kCalls; ++i) {
        threads.emplace_back([&, i] {
            rets[i] =
                CallLayer(layer_.handle(), ORDER_GET_CONFIG, kVendor, Body(static_cast<uint32_t>(i)), 60000)
                    .ret;
        });
    }
    ASSERT_TRUE(WaitHeld(kCalls, kWait));
    const int64_t t0 = TBX_F_THREAD_MonotonicMs();
    layer_.Destroy();
    EXPECT_LT(TBX_F_THREAD_MonotonicMs() - t0, 10000);
    for (auto& t : threads) {
        t.join();
    }
    for (int i = 0; i < kCalls; ++i) {
        EXPECT_EQ(rets[i], 251) << i;
    }
}

} // namespace
