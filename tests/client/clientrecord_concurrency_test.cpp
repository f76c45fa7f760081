// The client record under load from every side at once: the bus's thread hands events up,
// host threads read the lists, the configuration and the pushes, the work thread applies
// states and sends queries through the bus, and the check thread probes a direct device.
// Records are also made and destroyed on several threads. Run under ThreadSanitizer too.
#include "TBX_MPI_MON_PrDevList.h"
#include "TBX_MPI_MON_PrNxtpEvent.h"
#include "TBX_TOOLS_Queue.h"
#include "client_peer_helper.h"
#include "client_record_helper.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

int BusOnline(_TBX_S_MPI_MON_CLIENT_DATA*) {
    return 2;
}

TEST(ClientRecordConcurrency, EventsListsConfigurationAndProbesAtOnce) {
    clienttest::FileEnv files;
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &len);
    listen(listener, 64);
    {
        clienttest::Record rec("127.0.0.1", 18300, 0,
                               _TBX_S_MPI_MON_CLT_PR_CREATE_OPTS{.pfnBusState = BusOnline});
        ASSERT_TRUE(rec.ok());
        std::vector<_TBX_S_SMP_COM_BODY_MONA_DEV_PARAM> params;
        std::vector<_TBX_S_MPI_MON_DEV_NODE> nodes;
        for (uint32_t i = 0; i < 8; ++i) {
            const std::string dev = "cam-" + std::to_string(i);
            params.push_back(clienttest::P2pParam(dev, "srid-" + std::to_string(i % 4), static_cast<int>(i)));
            nodes.push_back(clienttest::DevNode(i + 1, dev, 0));
        }
        params.push_back(clienttest::DirectParam("ip-1", "127.0.0.1", ntohs(sa.sin_port)));
        nodes.push_back(clienttest::DevNode(100, "ip-1", 0, 3));
        clienttest::FillLists(rec.get(), params, nodes);

        std::atomic<bool> run{true};
        std::vector<std::thread> threads;
        // The bus's side. It keeps pace with the work thread as a network would: the work
        // thread serves its bus events before the check results, so a feeder that outruns it
        // (a slow sanitised build on two processors) would hold the probe's result back.
        threads.emplace_back([&] {
            for (int i = 0; run; ++i) {
                while (run && TBX_F_TOOLS_QUEUE_GetCount(rec.get()->hNxtpEventQueue) > 16) {
                    usleep(1000);
                }
                clienttest::FeedBus(rec.get(),
                                    clienttest::StateNotice("srid-" + std::to_string(i % 4), i & 1));
                clienttest::FeedBus(rec.get(),
                                    clienttest::QueryAnswer({{"srid-1", i & 1}, {"srid-2", 1}}, 30));
                if (i % 50 == 0) {
                    clienttest::FeedBus(rec.get(), clienttest::SrvInfoNotice("127.0.0.21", 8001, 8002,
                                                                             "127.0.0.22", "flag", i, -i));
                }
                usleep(1000);
            }
        });
        // Host threads: nodes, items, pushes and the configuration.
        std::atomic<int> pushes{0};
        threads.emplace_back([&] {
            while (run) {
                for (uint32_t id = 1; id <= 8; ++id) {
                    clienttest::NodeOnline(rec.get(), id);
                }
                _TBX_S_MPI_MON_DEV_PARAM_ITEM item{};
                TBX_F_MPI_MON_CLT_PR_DevParamList_QueryDevConnParam_Lock(rec.get(), "cam-1", &item);
                if (clienttest::TakePush(rec.get(), 1)) {
                    pushes++;
                }
            }
        });
        threads.emplace_back([&] {
            while (run) {
                TBX_F_MPI_MON_CLT_PR_WriteConfigFile(rec.get());
                rec.Cfg();
                usleep(5000);
            }
        });
        threads.emplace_back([&] {
            while (run) {
                TBX_F_MPI_MON_DevParamList_SendQueryDevStateMsgData(rec.get());
                TBX_F_MPI_MON_CLT_PR_DevParamList_DoDevStateCheckWork(rec.get());
                usleep(2000);
            }
        });
        // The direct device's first probe reaches its node.
        EXPECT_TRUE(clienttest::WaitUntil([&] { return clienttest::NodeOnline(rec.get(), 100) == 1; }));
        EXPECT_TRUE(clienttest::WaitUntil([&] { return pushes.load() > 20; }));
        run = false;
        for (auto& t : threads) {
            t.join();
        }
    }
    close(listener);
}

TEST(ClientRecordConcurrency, RecordsComeAndGoWhileTheirBusesRun) {
    clienttest::FileEnv files;
    const int fds = clienttest::CountFds();
    const int threads = clienttest::CountThreads();
    std::vector<std::thread> makers;
    for (int t = 0; t < 2; ++t) {
        makers.emplace_back([] {
            for (int i = 0; i < 3; ++i) {
                clienttest::Record rec;
                EXPECT_TRUE(rec.ok());
                clienttest::FeedBus(rec.get(), clienttest::StateNotice("srid-1", 1));
                TBX_F_MPI_MON_DevParamList_SendQueryDevStateMsgData(rec.get());
            }
        });
    }
    for (auto& t : makers) {
        t.join();
    }
    EXPECT_TRUE(clienttest::WaitResources(fds, threads));
}

} // namespace
