// The file-order host path against length words that do not fit the buffer the order or the
// answer came in: the order fails (answer result 1, no data), nothing is read past the
// buffer (AddressSanitizer watches exact-size heap buffers) and nothing is saved; the
// answer of a misfit reaches its waiting order at once as a failure.
#include "TBX_MPI_MON_MnLocalDevSave.h"
#include "TBX_SYS_ByteOrder.h"
#include "TBX_SYS_Thread.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

namespace {

// An order of exactly `bytes` bytes whose length word says `word`.
std::unique_ptr<unsigned char[]> Order(int op, const char* name, uint32_t word, size_t bytes) {
    std::unique_ptr<unsigned char[]> b(new unsigned char[bytes]);
    for (size_t i = 0; i < bytes; ++i) {
        b[i] = static_cast<unsigned char>(0x40 + i % 26);
    }
    _TBX_S_MPI_MON_FILE_OP_ORDER head{};
    head.iOpType = op;
    head.dwOrderId = 0x1234;
    snprintf(head.sFileName, sizeof head.sFileName, "%s", name);
    head.dwDataLen = word;
    TBX_F_MPI_MON_FILE_OP_ORDER_Write(&head, b.get(), TBX_D_MPI_MON_FILE_OP_ORDER_HEAD_SIZE);
    return b;
}

TEST(FileOrderLength, AnOrderWhoseLengthWordRunsPastItsBufferFails) {
    tbxtest::TempDir dir;
    ASSERT_TRUE(tbxtest::WriteFile(dir.file("kept.dat"), {9, 8, 7}));
    const size_t head = TBX_D_MPI_MON_FILE_OP_ORDER_HEAD_SIZE;
    struct Case {
        const char* what;
        int op;
        const char* name;
        uint32_t word;
        size_t bytes;
        uint32_t result;
        std::vector<uint8_t> file; // the file afterwards (empty: none)
    };
    const Case cases[] = {
        {"a save that fits", TBX_D_MPI_MON_FILE_OP_SAVE, "new.dat", 4, head + 4, 0, {'B', 'C', 'D', 'E'}},
        {"a save longer than its buffer", TBX_D_MPI_MON_FILE_OP_SAVE, "long.dat", 5, head + 4, 1, {}},
        {"a save with a huge word", TBX_D_MPI_MON_FILE_OP_SAVE, "huge.dat", 0xFFFFFFFFu, head + 4, 1, {}},
        {"a save over a file", TBX_D_MPI_MON_FILE_OP_SAVE, "kept.dat", 64, head + 10, 1, {9, 8, 7}},
        {"a read with a word past its buffer", TBX_D_MPI_MON_FILE_OP_READ, "kept.dat", 1, head, 1, {9, 8, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<unsigned char[]> order = Order(c.op, c.name, c.word, c.bytes);
        unsigned char* resp = nullptr;
        int cap = 0;
        int len = 0;
        ASSERT_EQ(TBX_F_MPI_MON_SFI_DoOpFileOrderEx(dir.path().c_str(), order.get(),
                                                    static_cast<int>(c.bytes), &resp, &cap, &len),
                  1);
        _TBX_S_MPI_MON_FILE_OP_ORDER answer;
        ASSERT_EQ(TBX_F_MPI_MON_FILE_OP_ORDER_Read(resp, len, &answer), 1);
        EXPECT_EQ(answer.iOpType, c.op == TBX_D_MPI_MON_FILE_OP_SAVE ? TBX_D_MPI_MON_FILE_OP_SAVE_RESP
                                                                     : TBX_D_MPI_MON_FILE_OP_READ_RESP);
        EXPECT_EQ(answer.dwOrderId, 0x1234u);
        EXPECT_EQ(answer.dwResult, c.result);
        EXPECT_EQ(answer.dwDataLen, 0u);
        EXPECT_EQ(len, static_cast<int>(head));
        free(resp);
        if (c.file.empty()) {
            EXPECT_FALSE(std::filesystem::exists(dir.file(c.name)));
        } else {
            EXPECT_EQ(tbxtest::ReadFile(dir.file(c.name)), c.file);
        }
    }
    // Shorter than a head: no answer can be built from it.
    std::unique_ptr<unsigned char[]> shortOrder = Order(TBX_D_MPI_MON_FILE_OP_READ, "kept.dat", 0, head);
    unsigned char* resp = nullptr;
    int cap = 0;
    int len = 0;
    EXPECT_EQ(TBX_F_MPI_MON_SFI_DoOpFileOrderEx(dir.path().c_str(), shortOrder.get(),
                                                static_cast<int>(head) - 1, &resp, &cap, &len),
              0);
    free(resp);
    // Only the bare name's folder was touched.
    size_t entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 2u);
}

TEST(FileOrderLength, AnAnswerWhoseLengthWordRunsPastItsBufferFailsItsOrderAtOnce) {
    ASSERT_EQ(TBX_F_MPI_MON_MNLD_DM_InitOpFileEnv(), 1);
    struct Case {
        const char* what;
        uint32_t word;
        int bytes; // of the answer buffer after its head
        int put;   // what the host's call returns
        int read;  // what the store's read returns
    };
    const Case cases[] = {
        {"a fitting answer", 32, 32, 1, 1},
        {"an answer past its buffer", 1000, 32, 0, 0},
        {"an answer with a huge word", 0xFFFFFFFFu, 32, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int readResult = -1;
        int64_t readMs = 0;
        std::thread store([&] {
            _TBX_S_MPI_MON_MNLD_FILE_HEAD h;
            unsigned char* data = nullptr;
            int cap = 0;
            int len = 0;
            const int64_t start = TBX_F_THREAD_MonotonicMs();
            readResult = TBX_F_MPI_MON_MNLD_DM_ReadFileData("order_length.dat", &h, &data, &cap, &len);
            readMs = TBX_F_THREAD_MonotonicMs() - start;
            free(data);
        });
        unsigned char* order = nullptr;
        ASSERT_EQ(TBX_F_MPI_MON_SFI_GetOpFileOrder(&order, 5000), 1);
        // A stored image without data: its 32-byte head, masked.
        const size_t head = TBX_D_MPI_MON_FILE_OP_ORDER_HEAD_SIZE;
        std::vector<unsigned char> answer(head + static_cast<size_t>(c.bytes), 0);
        memcpy(answer.data(), order, head);
        tbxbo::Put32(answer.data(), TBX_D_MPI_MON_FILE_OP_READ_RESP);
        tbxbo::Put32(answer.data() + 72, TBX_D_MPI_MON_FILE_OP_RESULT_DONE);
        tbxbo::Put32(answer.data() + 76, c.word);
        unsigned char* image = answer.data() + head;
        tbxbo::Put32(image, TBX_D_MPI_MON_MNLD_FILE_FLAG);
        for (int i = 0; i < c.bytes; ++i) {
            image[i] ^= TBX_D_MPI_MON_MNLD_FILE_MASK;
        }
        TBX_F_MPI_MON_SFI_ReleaseOpFileOrderBuf(order);
        // Exactly the answer's bytes on the heap, so a read past them is caught.
        std::unique_ptr<unsigned char[]> exact(new unsigned char[answer.size()]);
        memcpy(exact.get(), answer.data(), answer.size());
        EXPECT_EQ(TBX_F_MPI_MON_SFI_ReturnOpFileRespEx(exact.get(), static_cast<int>(answer.size())), c.put);
        store.join();
        EXPECT_EQ(readResult, c.read);
        EXPECT_LT(readMs, TBX_D_MPI_MON_FILE_OP_RESP_WAIT_MS / 2) << "the order waited for its time-out";
    }
    // Shorter than a head: nothing goes on the queue.
    unsigned char tiny[8] = {};
    EXPECT_EQ(TBX_F_MPI_MON_SFI_ReturnOpFileRespEx(tiny, sizeof tiny), 0);
    TBX_F_MPI_MON_MNLD_DM_UninitOpFileEnv();
}

} // namespace
