// The custom vendor map replaced by the vendor table request on one thread while another
// translates vendor ids through it, as the camera factory does. Run under ThreadSanitizer;
// every translation sees either the old map or the new one, never a freed one.
#include "TBX_MPI_MON_ListRequ.h"
#include "TBX_MPI_MON_PrDevList.h"
#include "TBX_TOOLS_List.h"
#include "client_platform_helper.h"
#include "client_record_helper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace {

TEST(VendorMapConcurrency, ReplacedWhileTranslated) {
    clienttest::UseLoopbackNetwork();
    clienttest::PlatformServer server;
    ASSERT_TRUE(
        server.Start("{\"users\": {}, \"custom_vendors\": [{\"id\": 7, \"name\": \"Seven\", \"value\": "
                     "2060}, {\"id\": 9, \"name\": \"Nine\", \"value\": 2190}]}"));
    auto rec = std::make_unique<clienttest::Record>("127.0.0.1", server.port());
    ASSERT_TRUE(rec->ok());
    ASSERT_TRUE(clienttest::ConnectPlatform(rec->get(), server.port()));
    std::atomic<bool> done{false};
    std::atomic<int> bad{0};
    std::thread reader([&] {
        while (!done.load()) {
            uint32_t id = 7;
            const int found = TBX_F_MPI_MON_CLT_PR_TransVendorId(rec->get(), &id);
            if ((found == 1 && id != 2060) || (found == 0 && id != 7)) {
                bad.fetch_add(1);
            }
        }
    });
    for (int i = 0; i < 30; ++i) {
        void* list = TBX_F_MPI_MON_CLT_GetCustomVendorTable(rec->get(), 0, "", "");
        EXPECT_NE(list, nullptr);
        TBX_F_TOOLS_LIST_ReleaseList(list);
    }
    done = true;
    reader.join();
    EXPECT_EQ(bad.load(), 0);
    uint32_t id = 9;
    EXPECT_EQ(TBX_F_MPI_MON_CLT_PR_TransVendorId(rec->get(), &id), 1);
    EXPECT_EQ(id, 2190u);
}

} // namespace
