// The device tree under threads, as the application uses it: pushed changes applied on the
// GUI thread while pool threads walk deviceList() snapshots and send manual deletions. Run
// under ThreadSanitizer too.
#include "DEVEvizuv.h"
#include "PFDispatch.h"
#include "PFNotificationCenter.h"
#include "TBX_MPI_MON_PrDevList.h"
#include "TBX_MPI_MON_PrPushMsg.h"
#include "TBX_SYS_ByteOrder.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

std::vector<unsigned char> AddMessage(uint32_t id, uint32_t parent, int32_t type) {
    std::vector<unsigned char> data(4 + TBX_D_MPI_MON_DEV_NODE_SIZE);
    tbxbo::Put32(data.data(), 0);
    _TBX_S_MPI_MON_DEV_NODE n{};
    n.dwNodeId = id;
    n.dwParentNodeId = parent;
    n.iNodeType = type;
    snprintf(n.sNodeName, sizeof n.sNodeName, "n%u", id);
    TBX_F_MPI_MON_DEV_NODE_Write(&n, data.data() + 4, TBX_D_MPI_MON_DEV_NODE_SIZE);
    return data;
}

size_t CountNodes(const KXSDevNodeList& list) {
    size_t count = 0;
    for (const auto& n : list) {
        count += 1 + CountNodes(*n->childNodes());
    }
    return count;
}

TEST(DeviceTreeThreads, PushesAndPoolDeletionsRunOnTheGuiThreadWhileOthersWalk) {
    int argc = 1;
    char name[] = "devicetree_concurrency_test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    DEVEvizuv* c = DEVEvizuv::shareClient();
    const std::thread::id gui = std::this_thread::get_id();

    std::atomic<int> offGui{0};
    std::atomic<int> notes{0};
    tbxpf::ObserverToken token = tbxpf::NotificationCenter::defaultCenter().addObserver(
        DEVEvizuv::kDeviceUpdateNotification, [&](const tbxpf::Notification&) {
            if (std::this_thread::get_id() != gui) {
                ++offGui;
            }
            ++notes;
        });

    // Ten folders, each to get cameras by push.
    const int kFolders = 10;
    const int kCameras = 20;
    for (int f = 1; f <= kFolders; ++f) {
        const auto msg = AddMessage(static_cast<uint32_t>(f), 0, KXSNodeTypeDirectory);
        c->applyPushMessage(TBX_D_MPI_MON_PUSH_MSG_TYPE_UPDATE_NODE, msg.data(), msg.size());
    }

    std::atomic<bool> stop{false};
    std::atomic<long> walked{0};
    std::vector<std::thread> walkers;
    for (int i = 0; i < 2; ++i) {
        walkers.emplace_back([&] {
            while (!stop.load()) {
                walked += static_cast<long>(CountNodes(*c->deviceList()));
            }
        });
    }
    // A pool thread deletes the odd folders while the GUI thread adds cameras.
    std::thread deleter([&] {
        for (int f = 1; f <= kFolders; f += 2) {
            auto probe = std::make_shared<KXSDevNodeItem>();
            probe->setNodeId(static_cast<uint64_t>(f));
            c->ManualUpdateDelDeviceUI(probe);
        }
    });
    for (int k = 0; k < kCameras; ++k) {
        const auto msg = AddMessage(static_cast<uint32_t>(100 + k), static_cast<uint32_t>(2 + 2 * (k % 5)),
                                    KXSNodeTypeIpc);
        c->applyPushMessage(TBX_D_MPI_MON_PUSH_MSG_TYPE_UPDATE_NODE, msg.data(), msg.size());
        QCoreApplication::processEvents();
    }
    deleter.join();
    for (int i = 0; i < 200 && notes.load() < kFolders / 2; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    // Under load the walkers may not have been scheduled yet: they must have walked the tree
    // at least once before they are stopped.
    for (int i = 0; i < 1000 && walked.load() == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    stop = true;
    for (auto& t : walkers) {
        t.join();
    }
    EXPECT_EQ(notes.load(), kFolders / 2);
    EXPECT_EQ(offGui.load(), 0) << "every change and its notification on the GUI thread";
    auto top = c->deviceList();
    ASSERT_EQ(top->size(), static_cast<size_t>(kFolders / 2));
    for (const auto& folder : *top) {
        EXPECT_EQ(folder->nodeId() % 2, 0u);
        EXPECT_EQ(folder->childNodes()->size(), static_cast<size_t>(kCameras / 5));
    }
    EXPECT_GT(walked.load(), 0);
}

} // namespace
