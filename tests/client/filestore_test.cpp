// The local file store against an independent reading of its format (filestore_codec.py,
// written from the format tables) and a host thread that serves the file orders from a
// temporary folder.
#include "TBX_MPI_MON_MnLocalDevSave.h"
#include "TBX_MPI_MON_PwdVerifier.h"
#include "TBX_MPI_MON_VendorConnParam.h"
#include "TBX_SYS_Thread.h"

#include "filestore_host_helper.h"
#include "test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

using filestore_test::TestFileHost;

namespace {

// The raw file as a string, so find can search it for a password.
std::string Str(const std::vector<uint8_t>& v) {
    return std::string(v.begin(), v.end());
}

// XOR with the mask undoes itself: the same call unmasks a read file and masks bytes again before
// they are written back.
std::vector<uint8_t> Unmask(std::vector<uint8_t> v) {
    for (auto& b : v) {
        b ^= TBX_D_MPI_MON_MNLD_FILE_MASK;
    }
    return v;
}

// Each test gets a fresh temporary folder, an initialised environment, a host thread serving that
// folder and a zeroed list. TearDown frees the list, destroys the host, joining its thread, before
// the environment is uninitialised, and then sets the waits back.
class FileStore : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(TBX_F_MPI_MON_MNLD_DM_InitOpFileEnv(), 1);
        host_ = std::make_unique<TestFileHost>(dir_.path());
        // The list starts with no heads, so a test that adds nothing has nothing for TearDown to
        // free.
        memset(&list_, 0, sizeof list_);
    }
    void TearDown() override {
        TBX_F_MPI_MON_MNLD_DM_ReleaseAllDev(&list_);
        TBX_F_MPI_MON_MNLD_DM_ReleaseLocalNodeList(&list_);
        host_.reset();
        TBX_F_MPI_MON_MNLD_DM_UninitOpFileEnv();
        TBX_F_MPI_MON_MNLD_DM_SetWaitTimeForTest(0, 0);
    }

    // Runs the codec; its output lines.
    std::vector<std::string> Codec(const std::string& args) {
        std::string out;
        const std::string cmd = "python3 " + filestore_test::CodecScript() + " " + args;
        // A non-zero exit from the codec fails the test and prints the command, but its output
        // lines are still returned.
        EXPECT_EQ(tbxtest::RunCommand(cmd, &out), 0) << cmd;
        return filestore_test::SplitLines(out);
    }
    std::vector<std::string> Write(const std::string& scenario) {
        // The codec writes the scenario's files into the folder, masked with the store's mask, and
        // prints the lines the store should load from them.
        return Codec("write " + dir_.path() + " " + std::to_string(filestore_test::Mask()) + " " + scenario);
    }
    std::vector<std::string> Read(const std::string& file, const std::string& kind) {
        // The path is quoted so the shell passes it as one argument.
        return Codec("read '" + dir_.file(file) + "' " + std::to_string(filestore_test::Mask()) + " " + kind);
    }

    void SetUpHostFile(const std::string& name, const std::vector<uint8_t>& bytes) {
        ASSERT_TRUE(tbxtest::WriteFile(dir_.file(name), bytes));
    }

    tbxtest::TempDir dir_;
    std::unique_ptr<TestFileHost> host_;
    _TBX_S_MPI_MON_MNLD_LOCAL_LIST list_;
};

bool Contains(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

// ---- Offline lists: every layout the store has had loads, and the old ones migrate ----

TEST_F(FileStore, OfflineListsLoadFromEveryLayoutAndOldOnesMigrate) {
    if (!tbxtest::HaveProgram("python3")) {
        GTEST_SKIP() << "python3 not found";
    }
    struct Case {
        const char* scenario;
        int load;     // result of ReadLocalList
        int src;      // source mark after the load
        bool rewrite; // v4 files written at once
        bool nowTime; // device states stamped with the loading time
    } cases[] = {
        {"v4", 1, TBX_D_MPI_MON_MNLD_LIST_SRC_V4, false, false},
        {"v4old", 1, TBX_D_MPI_MON_MNLD_LIST_SRC_V4, false, false},
        {"v3", 1, TBX_D_MPI_MON_MNLD_LIST_SRC_V3, true, false},
        {"v1", 1, TBX_D_MPI_MON_MNLD_LIST_SRC_V1, true, true},
        // A v4 device file whose count disagrees with its length: no devices, no rewrite.
        {"badcount", 1, TBX_D_MPI_MON_MNLD_LIST_SRC_V4, false, false},
        // A v4 node file of an unknown version fails the load.
        {"badver", 0, TBX_D_MPI_MON_MNLD_LIST_SRC_V4, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        // The folder is emptied and the fixture rebuilt for each scenario. Without this, the next
        // load would see that the lists were already read and would read nothing (see the check at
        // the end of the loop).
        for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
            std::filesystem::remove(e.path());
        }
        TearDown();
        SetUp();
        std::vector<std::string> expect = Write(c.scenario);
        // The device file as the codec wrote it, kept to show that a load without migration leaves
        // it untouched.
        const auto devBefore = tbxtest::ReadFile(dir_.file(TBX_D_MPI_MON_MNLD_V4_DEV_FILE_NAME));

        // The load is bracketed in seconds so that states stamped with the loading time can be
        // checked to lie between t0 and t1.
        const time_t t0 = time(nullptr);
        ASSERT_EQ(TBX_F_MPI_MON_MNLD_DM_ReadLocalList(&list_), c.load);
        const time_t t1 = time(nullptr);
        EXPECT_EQ(list_.iListSrc, c.src);
        EXPECT_EQ(list_.dwIfReadList, c.load == 1 ? 1u : 0u);
        // For badver only the source mark and the unread flag are checked.
        if (c.load != 1) {
            continue;
        }
        std::vector<std::string> got;
        for (const _TBX_S_MPI_MON_MNLD_LOCAL_DEV* d = list_.pDevHead; d != nullptr; d = d->pNext) {
            std::string line = filestore_test::DevLine(*d);
            if (c.nowTime) {
                EXPECT_GE(d->llStateTime, t0);
                EXPECT_LE(d->llStateTime, t1);
                // The codec cannot know the load time, so the line is cut at "time=" and ends in
                // "time=NOW", the form the codec prints for these scenarios.
                line = line.substr(0, line.rfind("time=")) + "time=NOW";
            }
            got.push_back(line);
        }
        for (const _TBX_S_MPI_MON_MNLD_LOCAL_NODE* n = list_.pNodeHead; n != nullptr; n = n->pNext) {
            got.push_back(filestore_test::NodeLine(*n));
        }
        EXPECT_EQ(got, expect);

        const auto saved = host_->SavedNames();
        // v3 and v1 files are saved again as v4 at once; v4 files, even a damaged one, are not
        // rewritten.
        EXPECT_EQ(Contains(saved, TBX_D_MPI_MON_MNLD_V4_DEV_FILE_NAME), c.rewrite);
        EXPECT_EQ(Contains(saved, TBX_D_MPI_MON_MNLD_V4_NODE_FILE_NAME), c.rewrite);
        if (!c.rewrite) {
            EXPECT_EQ(tbxtest::ReadFile(dir_.file(TBX_D_MPI_MON_MNLD_V4_DEV_FILE_NAME)), devBefore);
            continue;
        }
        // The migrated files read back, in the codec, to exactly the lists in memory.
        std::vector<std::string> devs = Read(TBX_D_MPI_MON_MNLD_V4_DEV_FILE_NAME, "dev");
        std::vector<std::string> nodes = Read(TBX_D_MPI_MON_MNLD_V4_NODE_FILE_NAME, "node");
        ASSERT_FALSE(devs.empty());
        ASSERT_FALSE(nodes.empty());
        // 1080 bytes for 3 devices gives 360 bytes per device record, and 720 bytes for 4 nodes
        // gives 180 per node. Both match the sizes in the next test.
        EXPECT_EQ(devs[0], "head flag=ffaabbcc len=1080 real_len=1080 sum_ok=1 zero_ok=1 ver=259 count=3");
        EXPECT_EQ(nodes[0], "head flag=ffaabbcc len=720 real_len=720 sum_ok=1 zero_ok=1 ver=259 count=4");
        std::vector<std::string> reread(devs.begin() + 1, devs.end());
        reread.insert(reread.end(), nodes.begin() + 1, nodes.end());
        EXPECT_EQ(reread, filestore_test::ListLines(list_));

        // Loaded once: a second call reads nothing.
        const int orders = host_->orders.load();
        // dwIfReadList is already 1, so this call is expected to return without sending any order
        // to the host.
        EXPECT_EQ(TBX_F_MPI_MON_MNLD_DM_ReadLocalList(&list_), 1);
        EXPECT_EQ(host_->orders.load(), orders);
    }
}

TEST_F(FileStore, NoFilesAtAllGiveEmptyListsAndFreshV4Files) {
    // With an empty folder the load succeeds with empty lists. Afterwards the v4 node file is
    // expected to exist as a head of the local version with no data and a count of 0.
    ASSERT_EQ(TBX_F_MPI_MON_MNLD_DM_ReadLocalList(&list_), 1);
    EXPECT_EQ(list_.pDevHead, nullptr);
    EXPECT_EQ(list_.pNodeHead, nullptr);
    _TBX_S_MPI_MON_MNLD_FILE_HEAD head;
    unsigned char* data = nullptr;
    int cap = 0;
    int len = -1;
    ASSERT_EQ(
        TBX_F_MPI_MON_MNLD_DM_ReadFileData(TBX_D_MPI_MON_MNLD_V4_NODE_FILE_NAME, &head, &data, &cap, &len),
        1);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(head.usVer, TBX_D_MPI_MON_MNLD_FILE_VER_LOCAL);
    EXPECT_EQ(head.iCount, 0);
    free(data);
}

// ---- Our images in the codec ----------------------------------------------------------

TEST_F(FileStore, ListsWeWriteReadBackInTheCodec) {
    if (!tbxtest::HaveProgram("python3")) {
        GTEST_SKIP() << "python3 not found";
    }
    char conn[TBX_D_MPI_MON_VCP_PARAM_STR_SIZE];
    ASSERT_EQ(
        TBX_F_MPI_MON_VCP_P2PGeneral_SetConnParam(conn, 2060, "xmAAAABBBBCCCCDD", "", 0, "admin", "pw", 0, 1),
        1);
    _TBX_S_MPI_MON_MNLD_LOCAL_DEV* dvr = TBX_F_MPI_MON_MNLD_DM_AddDev(&list_, 0, 2060, conn, 2, 5, -6);
    ASSERT_NE(dvr, nullptr);
    EXPECT_STREQ(dvr->sSrid, "xmAAAABBBBCCCCDD");
    dvr->iDevState = 1;
    dvr->llStateTime = 0x123456789LL;
    ASSERT_NE(TBX_F_MPI_MON_MNLD_DM_AddDev(&list_, 1, 1009, "VendorId=1009,DevIp=10.0.0.9", 0, 0, 0),
              nullptr);
    // A UTF-8 directory name, to check that non-ASCII text goes through the file and the codec
    // unchanged.
    _TBX_S_MPI_MON_MNLD_LOCAL_NODE* dir = TBX_F_MPI_MON_MNLD_DM_AddNode(&list_, 0, 0, "目录", "");
    ASSERT_NE(dir, nullptr);
    // A name of 127 characters is still accepted; 128 is refused in the node id test.
    ASSERT_NE(
        TBX_F_MPI_MON_MNLD_DM_AddNode(&list_, 1, dir->dwNodeId, std::string(127, 'n').c_str(), dvr->sDevId),
        nullptr);

    ASSERT_EQ(TBX_F_MPI_MON_MNLD_DM_DevListWriteFile(&list_), 1);
    ASSERT_EQ(TBX_F_MPI_MON_MNLD_DM_NodeListWriteFile(&list_), 1);
    std::vector<std::string> devs = Read(TBX_D_MPI_MON_MNLD_V4_DEV_FILE_NAME, "dev");
    std::vector<std::string> nodes = Read(TBX_D_MPI_MON_MNLD_V4_NODE_FILE_NAME, "node");
    ASSERT_EQ(devs.size(), 3u);
    ASSERT_EQ(nodes.size(), 3u);
    // Two records each: 720 = 2 × 360 and 360 = 2 × 180.
    EXPECT_EQ(devs[0], "head flag=ffaabbcc len=720 real_len=720 sum_ok=1 zero_ok=1 ver=259 count=2");
    EXPECT_EQ(nodes[0], "head flag=ffaabbcc len=360 real_len=360 sum_ok=1 zero_ok=1 ver=259 count=2");
    std::vector<std::string> reread(devs.begin() + 1, devs.end());
    reread.insert(reread.end(), nodes.begin() + 1, nodes.end());
    EXPECT_EQ(reread, filestore_test::ListLines(list_));

    // An empty list is a head without data.
    TBX_F_MPI_MON_MNLD_DM_ReleaseAllDev(&list_);
    ASSERT_EQ(TBX_F_MPI_MON_MNLD_DM_DevListWriteFile(&list_), 1);
    EXPECT_EQ(
        Read(TBX_D_MPI_MON_MNLD_V4_DEV_FILE_NAME, "dev"),
        std::vector<std::string>{"head flag=ffaabbcc len=0 real_len=0 sum_ok=1 zero_ok=1 ver=259 count=0"});
}

TEST_F(FileStore, ImageChecksOnRead) {
    const std::string name = "probe.dat";
    const std::vector<uint8_t> payload = tbxtest::PseudoRandomBytes(101, 7); // odd length
    ASSERT_EQ(TBX_F_MPI_MON_MNLD_DM_WriteFileData(name.c_str(), 300, 9, payload.data(), 101), 1);
    const std::vector<uint8_t> good = tbxtest::ReadFile(dir_.file(name));
    // 32 bytes of head plus 101 bytes of data.
    ASSERT_EQ(good.size(), 133u);

    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        int result;
        int len;
    };
    // Each flip changes the lowest bit of one byte in a copy of the good image.
    auto flip = [&good](size_t at) {
        std::vector<uint8_t> b = good;
        b[at] ^= 0x01;
        return b;
    };
    // The same image with its mask taken off, as if it had been stored unmasked. The flag no
    // longer matches, so the read must fail.
    std::vector<uint8_t> bare = Unmask(good);
    // Byte 70 lies in the data (past the 32-byte head), so only the checksum can catch it. Byte 1
    // lies in the flag. A bare head, or 20 head bytes that keep the flag, read as an empty file. 3
    // bytes cannot hold the flag and fail.
    const Case cases[] = {
        {"intact", good, 1, 101},
        {"data byte changed", flip(70), 0, 0},
        {"flag byte changed", flip(1), 0, 0},
        {"head alone", std::vector<uint8_t>(good.begin(), good.begin() + 32), 1, 0},
        {"short head with the flag", std::vector<uint8_t>(good.begin(), good.begin() + 20), 1, 0},
        {"three bytes", std::vector<uint8_t>(good.begin(), good.begin() + 3), 0, 0},
        {"stored without the mask", bare, 0, 0},
        {"empty file", {}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUpHostFile(name, c.bytes);
        _TBX_S_MPI_MON_MNLD_FILE_HEAD head;
        // The head is filled with 0xEE so that fields the read leaves unset would not look valid.
        // Fields are checked only when the read succeeds.
        memset(&head, 0xEE, sizeof head);
        unsigned char* data = nullptr;
        int cap = 0;
        int len = -1;
        EXPECT_EQ(TBX_F_MPI_MON_MNLD_DM_ReadFileData(name.c_str(), &head, &data, &cap, &len), c.result);
        if (c.result == 1) {
            EXPECT_EQ(len, c.len);
            EXPECT_EQ(head.dwFlag, TBX_D_MPI_MON_MNLD_FILE_FLAG);
            if (c.len > 0) {
                EXPECT_EQ(std::vector<uint8_t>(data, data + len), payload);
                EXPECT_EQ(head.usVer, 300);
                EXPECT_EQ(head.iCount, 9);
            }
        }
        free(data);
    }
}

TEST_F(FileStore, FileSavedWithoutDataKeepsItsHead) {
    // With no data pointer the length 10 is ignored. The test expects a stored head with version
    // and count but a data length of 0 and a checksum of 0.
    ASSERT_EQ(TBX_F_MPI_MON_MNLD_DM_WriteFileData("nodata.dat", 257, 5, nullptr, 10), 1);
    _TBX_S_MPI_MON_MNLD_FILE_HEAD head;
    unsigned char* data = nullptr;
    int cap = 0;
    int len = -1;
    ASSERT_EQ(TBX_F_MPI_MON_MNLD_DM_ReadFileData("nodata.dat", &head, &data, &cap, &len), 1);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(head.usVer, 257);
    EXPECT_EQ(head.iCount, 5);
    EXPECT_EQ(head.dwDataLen, 0u);
    EXPECT_EQ(head.usCheckSum, 0);
    free(data);
}

// ---- The host: names, temporary files, modes -------------------------------------------

TEST_F(FileStore, NamesFromUserIdsStayInTheFolder) {
    // Accepted ids use letters, digits and @ . - _ +. Empty ids, dot pairs, slashes, backslashes,
    // spaces, non-ASCII text, newlines and ids that make the name too long are refused.
    struct Case {
        const char* user;
        bool ok;
    } cases[] = {
        {"alice", true},
        {"alice@example.com", true},
        {"+8613800000000", true},
        {"a.b-c_d", true},
        {"", false},
        {"../../etc/passwd", false},
        {"..", false},
        {"a..b", false},
        {"a/b", false},
        {"/abs", false},
        {"a\\b", false},
        {"a b", false},
        {"名字", false},
        {"a\nb", false},
        {"0123456789012345678901234567890123456789", false}, // name of 64 characters or more
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user);
        char name[TBX_D_MPI_MON_FILE_NAME_SIZE];
        EXPECT_EQ(TBX_F_MPI_MON_MNLD_DM_MakeUserFileName(TBX_D_MPI_MON_MNLD_USER_NODE_FILE_PREFIX, c.user,
                                                         name, sizeof name),
                  c.ok ? 1 : 0);
        _TBX_S_MPI_MON_DEV_NODE node;
        memset(&node, 0, sizeof node);
        // The cache write refuses the same ids as the name builder, so only the four accepted ids
        // reach the host as saves.
        EXPECT_EQ(TBX_F_MPI_MON_MNLD_DM_WriteUserNodeCache(c.user, &node, 1), c.ok ? 1 : 0);
    }
    // Nothing was written anywhere but in the folder, and no order for a refused name
    // reached the host.
    EXPECT_EQ(host_->saves.load(), 4);
    EXPECT_FALSE(std::filesystem::exists(dir_.path() + "/../passwd"));
}

TEST_F(FileStore, HostRefusesNamesThatLeaveItsFolder) {
    tbxtest::TempDir outer;
    const std::string inner = outer.path() + "/store";
    std::filesystem::create_directory(inner);
    // A parent step, a subfolder, an absolute path, ".." and an empty name: each must be answered
    // as a failed save that keeps order id 77.
    const char* names[] = {"../escape.dat", "sub/x.dat", "/tmp/x.dat", "..", ""};
    for (const char* n : names) {
        SCOPED_TRACE(n);
        std::vector<uint8_t> order(TBX_D_MPI_MON_FILE_OP_ORDER_HEAD_SIZE + 4, 0);
        _TBX_S_MPI_MON_FILE_OP_ORDER head;
        memset(&head, 0, sizeof head);
        head.iOpType = TBX_D_MPI_MON_FILE_OP_SAVE;
        head.dwOrderId = 77;
        snprintf(head.sFileName, sizeof head.sFileName, "%s", n);
        head.dwDataLen = 4;
        // The order carries 4 zero data bytes after its head, matching dwDataLen, so only the name
        // can make it fail.
        TBX_F_MPI_MON_FILE_OP_ORDER_Write(&head, order.data(), static_cast<int>(order.size()));
        unsigned char* resp = nullptr;
        int cap = 0;
        int len = 0;
        ASSERT_EQ(TBX_F_MPI_MON_SFI_DoOpFileOrder(inner.c_str(), order.data(), &resp, &cap, &len), 1);
        _TBX_S_MPI_MON_FILE_OP_ORDER answer;
        ASSERT_EQ(TBX_F_MPI_MON_FILE_OP_ORDER_Read(resp, len, &answer), 1);
        EXPECT_EQ(answer.iOpType, TBX_D_MPI_MON_FILE_OP_SAVE_RESP);
        EXPECT_EQ(answer.dwOrderId, 77u);
        EXPECT_EQ(answer.dwResult, static_cast<uint32_t>(TBX_D_MPI_MON_FILE_OP_RESULT_FAIL));
        free(resp);
    }
    EXPECT_FALSE(std::filesystem::exists(outer.path() + "/escape.dat"));
    // inner must stay empty, so no name was saved inside the folder either.
    EXPECT_TRUE(std::filesystem::is_empty(inner));

    // A name field without its terminating zero is no name.
    std::vector<uint8_t> order(TBX_D_MPI_MON_FILE_OP_ORDER_HEAD_SIZE, 0);
    // The name field starts at offset 8 and is filled to its full size with no terminating zero.
    // The result field is read back at offset 72.
    memset(order.data() + 8, 'a', TBX_D_MPI_MON_FILE_NAME_SIZE);
    unsigned char* resp = nullptr;
    int cap = 0;
    int len = 0;
    ASSERT_EQ(TBX_F_MPI_MON_SFI_DoOpFileOrder(inner.c_str(), order.data(), &resp, &cap, &len), 1);
    EXPECT_EQ(resp[72], TBX_D_MPI_MON_FILE_OP_RESULT_FAIL);
    free(resp);
}

// A save over an existing 0644 file must leave a file with mode 0600 and 32 + 5000 = 5032 bytes,
// and no temporary file beside it.
TEST_F(FileStore, SavesReplaceTheFileWholeWithMode0600) {
    const std::string path = dir_.file("mode.dat");
    ASSERT_TRUE(tbxtest::WriteFile(path, {1, 2, 3}));
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    const std::vector<uint8_t> payload = tbxtest::PseudoRandomBytes(5000, 3);
    ASSERT_EQ(TBX_F_MPI_MON_MNLD_DM_WriteFileData("mode.dat", 257, 1, payload.data(), 5000), 1);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 5032);
    // Only the file itself is left: the temporary name is gone.
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
        EXPECT_EQ(e.path().filename().string(), "mode.dat");
        ++files;
    }
    EXPECT_EQ(files, 1);
}

// ---- Orders and their answers -------------------------------------------------------

TEST_F(FileStore, LateAnswerIsNotTakenByTheNextOrder) {
    ASSERT_EQ(TBX_F_MPI_MON_MNLD_DM_WriteFileData("a.dat", 257, 1,
                                                  reinterpret_cast<const unsigned char*>("AAAA"), 4),
              1);
    ASSERT_EQ(
        TBX_F_MPI_MON_MNLD_DM_WriteFileData("b.dat", 257, 1, reinterpret_cast<const unsigned char*>("BB"), 2),
        1);
    // With a 300 ms wait and a 900 ms hold, the a.dat read fails after at least 300 ms while its
    // answer is still held in the host's sleep, which has already started.
    TBX_F_MPI_MON_MNLD_DM_SetWaitTimeForTest(0, 300);
    host_->delayMs = 900;
    _TBX_S_MPI_MON_MNLD_FILE_HEAD head;
    unsigned char* data = nullptr;
    int cap = 0;
    int len = 0;
    const int64_t t0 = TBX_F_THREAD_MonotonicMs();
    EXPECT_EQ(TBX_F_MPI_MON_MNLD_DM_ReadFileData("a.dat", &head, &data, &cap, &len), 0);
    EXPECT_GE(TBX_F_THREAD_MonotonicMs() - t0, 300);
    // Resetting the delay does not shorten the sleep already running. The host thread stays busy
    // with a.dat's answer while b.dat's order waits in the queue.
    host_->delayMs = 0;
    TBX_F_MPI_MON_MNLD_DM_SetWaitTimeForTest(0, 0);
    // The answer about a.dat arrives while this order waits; it must not be taken.
    ASSERT_EQ(TBX_F_MPI_MON_MNLD_DM_ReadFileData("b.dat", &head, &data, &cap, &len), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), static_cast<size_t>(len)), "BB");
    free(data);
}

TEST_F(FileStore, HostFaultsFailTheOrder) {
    ASSERT_EQ(
        TBX_F_MPI_MON_MNLD_DM_WriteFileData("f.dat", 257, 1, reinterpret_cast<const unsigned char*>("F"), 1),
        1);
    // Cases: an order never answered, a save answered as failed, and answers without the order id.
    // In each, the save of "G" must fail, and the read then shows what really happened to the
    // file.
    TBX_F_MPI_MON_MNLD_DM_SetWaitTimeForTest(0, 300);
    struct Case {
        const char* what;
        int drop;
        bool failSaves;
        bool zeroIds;
    } cases[] = {
        {"host never answers", 1, false, false},
        {"host answers a save as failed", 0, true, false},
        {"host answers without the order id", 0, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host_->failSaves = c.failSaves;
        host_->zeroIds = c.zeroIds;
        host_->dropNext = c.drop;
        const int64_t t0 = TBX_F_THREAD_MonotonicMs();
        EXPECT_EQ(TBX_F_MPI_MON_MNLD_DM_WriteFileData("f.dat", 257, 1,
                                                      reinterpret_cast<const unsigned char*>("G"), 1),
                  0);
        // A failed-save answer arrives at once; the other two faults make the save wait its full
        // 300 ms.
        if (!c.failSaves) {
            EXPECT_GE(TBX_F_THREAD_MonotonicMs() - t0, 300);
        }
        // The save used up the drop, so it is set again to make the read go unanswered as well.
        host_->dropNext = c.drop;
        _TBX_S_MPI_MON_MNLD_FILE_HEAD head;
        unsigned char* data = nullptr;
        int cap = 0;
        int len = 0;
        // Only the failed-save case reads successfully, and the file then still holds "F". In the
        // other cases the read times out too.
        EXPECT_EQ(TBX_F_MPI_MON_MNLD_DM_ReadFileData("f.dat", &head, &data, &cap, &len), c.failSaves ? 1 : 0);
        free(data);
    }
    // A missing file is a failed read.
    host_->failSaves = false;
    host_->zeroIds = false;
    _TBX_S_MPI_MON_MNLD_FILE_HEAD head;
    unsigned char* data = nullptr;
    int cap = 0;
    int len = 0;
    EXPECT_EQ(TBX_F_MPI_MON_MNLD_DM_ReadFileData("missing.dat", &head, &data, &cap, &len), 0);
    free(data);
}

// Without a fixture the environment is never initialised. A save fails, taking an order still
// waits at least 100 ms even when asked for no wait, and returning an answer fails.
TEST(FileStoreEnv, WithoutQueuesOrdersFailAndTheHostWaits) {
    EXPECT_EQ(TBX_F_MPI_MON_MNLD_DM_WriteFileData("x.dat", 257, 0, nullptr, 0), 0);
    unsigned char* order = nullptr;
    const int64_t t0 = TBX_F_THREAD_MonotonicMs();
    EXPECT_EQ(TBX_F_MPI_MON_SFI_GetOpFileOrder(&order, 0), 0);
    EXPECT_GE(TBX_F_THREAD_MonotonicMs() - t0, 100);
    unsigned char resp[TBX_D_MPI_MON_FILE_OP_ORDER_HEAD_SIZE] = {};
    EXPECT_EQ(TBX_F_MPI_MON_SFI_ReturnOpFileResp(resp), 0);
}

// ---- Configuration file --------------------------------------------------------------

TEST_F(FileStore, LegacyConfigurationKeepsOnlyAVerifierOfItsPassword) {
    if (!tbxtest::HaveProgram("python3")) {
        GTEST_SKIP() << "python3 not found";
    }
    // The codec writes a legacy configuration with a plain password and prints one expected line
    // in which pwd= shows that password.
    std::vector<std::string> expect = Write("config");
    ASSERT_EQ(expect.size(), 1u);
    _TBX_S_MPI_MON_CLIENT_CFG_DATA cfg;
    ASSERT_EQ(TBX_F_MPI_MON_MNLD_DM_ReadConfigData(&cfg), 1);
    // The loaded field must hold a verifier that accepts the legacy password and refuses it when
    // one letter's case is changed.
    EXPECT_EQ(TBX_F_MPI_MON_PWDV_IsVerifier(cfg.sUserPwdVerifier), 1);
    EXPECT_EQ(TBX_F_MPI_MON_PWDV_CheckVerifier(cfg.sUserPwdVerifier, "hunter2-legacy"), 1);
    EXPECT_EQ(TBX_F_MPI_MON_PWDV_CheckVerifier(cfg.sUserPwdVerifier, "hunter2-legacY"), 0);
    // Every other field as the codec wrote it.
    const std::string verifier = cfg.sUserPwdVerifier;
    std::string want = expect[0];
    // The expected line is the codec's line with the plain password replaced by the verifier text.
    want.replace(want.find("pwd=hunter2-legacy"), strlen("pwd=hunter2-legacy"), "pwd=" + verifier);
    EXPECT_EQ(filestore_test::ConfigLine(cfg), want);

    // Rewritten at once: the codec finds the verifier, and the password is nowhere in the file.
    const std::vector<std::string> reread = Read(TBX_D_MPI_MON_MNLD_CFG_FILE_NAME, "config");
    ASSERT_EQ(reread.size(), 2u);
    // The configuration record is 1356 bytes, and the file head carries version 257.
    EXPECT_EQ(reread[0], "head flag=ffaabbcc len=1356 real_len=1356 sum_ok=1 zero_ok=1 ver=257 count=0");
    EXPECT_EQ(reread[1], want);
    const std::vector<uint8_t> raw = tbxtest::ReadFile(dir_.file(TBX_D_MPI_MON_MNLD_CFG_FILE_NAME));
    // The password must be absent both from the masked bytes and from the unmasked ones.
    EXPECT_EQ(Str(raw).find("hunter2"), std::string::npos);
    EXPECT_EQ(Str(Unmask(raw)).find("hunter2"), std::string::npos);

    // The configuration we write reads back the same in the codec.
    cfg.usAuthSrvPort = 9999;
    // A 127-character client id fills the field right up to its terminating zero.
    snprintf(cfg.sClientId, sizeof cfg.sClientId, "%s", std::string(127, 'c').c_str());
    ASSERT_EQ(TBX_F_MPI_MON_MNLD_DM_WriteConfigData(&cfg), 1);
    EXPECT_EQ(Read(TBX_D_MPI_MON_MNLD_CFG_FILE_NAME, "config")[1], filestore_test::ConfigLine(cfg));
}

TEST_F(FileStore, ConfigurationOfAnotherSizeOrVersionIsIgnored) {
    _TBX_S_MPI_MON_CLIENT_CFG_DATA cfg;
    memset(&cfg, 0, sizeof cfg);
    cfg.dwCfgVer = TBX_D_MPI_MON_CLIENT_CFG_VER;
    // One byte larger than the record, so the "one byte more" case has a byte to send.
    unsigned char rec[TBX_D_MPI_MON_CLIENT_CFG_SIZE + 1] = {};
    ASSERT_EQ(TBX_F_MPI_MON_CLIENT_CFG_Write(&cfg, rec, TBX_D_MPI_MON_CLIENT_CFG_SIZE), 1);
    struct Case {
        const char* what;
        int len;
        uint32_t ver;
        int result;
    } cases[] = {
        {"as written", TBX_D_MPI_MON_CLIENT_CFG_SIZE, 258, 1},
        {"one byte short", TBX_D_MPI_MON_CLIENT_CFG_SIZE - 1, 258, 0},
        {"one byte more", TBX_D_MPI_MON_CLIENT_CFG_SIZE + 1, 258, 0},
        {"record version 257", TBX_D_MPI_MON_CLIENT_CFG_SIZE, 257, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The first two record bytes hold the version, low byte first: 258 becomes 0x02, 0x01.
        // Only 258 with the exact size reads back.
        rec[0] = static_cast<unsigned char>(c.ver);
        rec[1] = static_cast<unsigned char>(c.ver >> 8);
        ASSERT_EQ(TBX_F_MPI_MON_MNLD_DM_WriteFileData(TBX_D_MPI_MON_MNLD_CFG_FILE_NAME, 257, 0, rec, c.len),
                  1);
        _TBX_S_MPI_MON_CLIENT_CFG_DATA got;
        EXPECT_EQ(TBX_F_MPI_MON_MNLD_DM_ReadConfigData(&got), c.result);
    }
    // A password in the verifier's field is never written.
    snprintf(cfg.sUserPwdVerifier, sizeof cfg.sUserPwdVerifier, "plain-password");
    const int saves = host_->saves.load();
    EXPECT_EQ(TBX_F_MPI_MON_MNLD_DM_WriteConfigData(&cfg), 0);
    EXPECT_EQ(host_->saves.load(), saves);
}

// A verifier is 60 characters long, salted anew each time, and tied to the exact password bytes. A
// 60-byte buffer is too small because it leaves no room for the terminating zero.
TEST(PwdVerifier, MatchesPythonPbkdf2AndOnlyItsPassword) {
    char v1[TBX_D_MPI_MON_PWDV_TEXT_SIZE];
    char v2[TBX_D_MPI_MON_PWDV_TEXT_SIZE];
    ASSERT_EQ(TBX_F_MPI_MON_PWDV_MakeVerifier("s3cr\xC3\xA9t", v1, sizeof v1), 1);
    ASSERT_EQ(TBX_F_MPI_MON_PWDV_MakeVerifier("s3cr\xC3\xA9t", v2, sizeof v2), 1);
    EXPECT_EQ(strlen(v1), 60u);
    EXPECT_STRNE(v1, v2) << "each verifier has its own salt";
    EXPECT_EQ(TBX_F_MPI_MON_PWDV_CheckVerifier(v1, "s3cr\xC3\xA9t"), 1);
    EXPECT_EQ(TBX_F_MPI_MON_PWDV_CheckVerifier(v2, "s3cr\xC3\xA9t"), 1);
    EXPECT_EQ(TBX_F_MPI_MON_PWDV_CheckVerifier(v1, "s3cret"), 0);
    EXPECT_EQ(TBX_F_MPI_MON_PWDV_CheckVerifier(v1, ""), 0);
    EXPECT_EQ(TBX_F_MPI_MON_PWDV_CheckVerifier("", "s3cr\xC3\xA9t"), 0);
    std::string cut(v1);
    // Cutting the verifier to 59 characters must make it fail.
    EXPECT_EQ(TBX_F_MPI_MON_PWDV_CheckVerifier(cut.substr(0, 59).c_str(), "s3cr\xC3\xA9t"), 0);
    std::string bent(v1);
    // Swapping between A and B always changes the character at index 10, whatever it was.
    bent[10] = bent[10] == 'A' ? 'B' : 'A';
    EXPECT_EQ(TBX_F_MPI_MON_PWDV_CheckVerifier(bent.c_str(), "s3cr\xC3\xA9t"), 0);
    char small[60];
    EXPECT_EQ(TBX_F_MPI_MON_PWDV_MakeVerifier("x", small, sizeof small), 0);

    if (!tbxtest::HaveProgram("python3")) {
        GTEST_SKIP() << "python3 not found";
    }
    // The derived bytes are PBKDF2-HMAC-SHA256 of the salt in the text, as python computes it.
    const std::string script = "import base64,hashlib,sys; t=sys.argv[1]; _,s,k=t.split('$'); "
                               "d=hashlib.pbkdf2_hmac('sha256','s3cr\\u00e9t'.encode(),base64.b64decode(s)," +
                               std::to_string(TBX_D_MPI_MON_PWDV_ITERATIONS) +
                               ",30); print(int(d==base64.b64decode(k)))";
    std::string out;
    // The verifier is passed to python in single quotes as argv[1].
    ASSERT_EQ(tbxtest::RunCommand("python3 -c \"" + script + "\" '" + v1 + "'", &out), 0);
    EXPECT_EQ(out, "1\n");
}

// ---- Per-user caches -------------------------------------------------------------------

TEST_F(FileStore, UserCachesAgreeWithTheCodecBothWays) {
    if (!tbxtest::HaveProgram("python3")) {
        GTEST_SKIP() << "python3 not found";
    }
    std::vector<std::string> expect = Write("caches");
    _TBX_S_MPI_MON_DEV_NODE* nodes = nullptr;
    int nodeCount = 0;
    _TBX_S_SMP_COM_BODY_MONA_DEV_PARAM* params = nullptr;
    int paramCount = 0;
    // The codec wrote both caches for this user id. They must load into records whose lines equal
    // the codec's expected lines, nodes first and then parameters.
    ASSERT_EQ(TBX_F_MPI_MON_MNLD_DM_ReadUserNodeCache("alice@example.com", &nodes, &nodeCount), 1);
    ASSERT_EQ(TBX_F_MPI_MON_MNLD_DM_ReadUserDevParamCache("alice@example.com", &params, &paramCount), 1);
    std::vector<std::string> got;
    for (int i = 0; i < nodeCount; ++i) {
        got.push_back(filestore_test::DevNodeLine(nodes[i]));
    }
    for (int i = 0; i < paramCount; ++i) {
        got.push_back(filestore_test::DevParamLine(params[i]));
    }
    EXPECT_EQ(got, expect);

    // Written for another user, they read back the same in the codec.
    nodes[1].iPopNum = 64;
    for (int i = 0; i < 64; ++i) {
        nodes[1].ucPop[i] = static_cast<uint8_t>(200 + i);
    }
    ASSERT_EQ(TBX_F_MPI_MON_MNLD_DM_WriteUserNodeCache("bob", nodes, nodeCount), 1);
    ASSERT_EQ(TBX_F_MPI_MON_MNLD_DM_WriteUserDevParamCache("bob", params, paramCount), 1);
    std::vector<std::string> reread = Read("tbx_mpi_mon_v5_user_node_bob.dat", "usernode");
    ASSERT_EQ(reread.size(), 3u);
    // Two node records of 268 bytes each make 536.
    EXPECT_EQ(reread[0], "head flag=ffaabbcc len=536 real_len=536 sum_ok=1 zero_ok=1 ver=257 count=2");
    EXPECT_EQ(reread[2], filestore_test::DevNodeLine(nodes[1]));
    reread = Read("tbx_mpi_mon_v5_dev_param_bob.dat", "devparam");
    ASSERT_EQ(reread.size(), 2u);
    EXPECT_EQ(reread[1], filestore_test::DevParamLine(params[0]));
    TBX_F_MPI_MON_MNLD_DM_ReleaseUserCacheBuf(nodes);
    TBX_F_MPI_MON_MNLD_DM_ReleaseUserCacheBuf(params);

    // A permission count beyond the array is kept to the array.
    std::vector<uint8_t> rec(TBX_D_MPI_MON_DEV_NODE_SIZE, 0);
    // Bytes FF 7F at offsets 260 and 261 make a count of 32767, low byte first. Reading the record
    // must clamp it to the array's 64 entries.
    rec[260] = 0xFF;
    rec[261] = 0x7F;
    _TBX_S_MPI_MON_DEV_NODE n;
    ASSERT_EQ(TBX_F_MPI_MON_DEV_NODE_Read(rec.data(), static_cast<int>(rec.size()), &n), 1);
    EXPECT_EQ(n.iPopNum, 64);
}

// ---- Ids, subtrees and connection strings --------------------------------------------------

TEST_F(FileStore, TheDeviceCacheIsSealedUnderTheKeyOfTheLoginsPassword) {
    // Two devices with their passwords in their connection strings.
    std::vector<_TBX_S_SMP_COM_BODY_MONA_DEV_PARAM> params(2);
    for (size_t i = 0; i < params.size(); ++i) {
        snprintf(params[i].sDevId, sizeof params[i].sDevId, "dev-%zu", i);
        params[i].dwVendorId = 2060;
        snprintf(params[i].sConnParam, sizeof params[i].sConnParam,
                 "VendorId=2060,DevIp=127.0.0.1,DevPort=34567,DevUserName=admin,DevUserPwd=Secret-%zu-77", i);
    }
    unsigned char key[TBX_D_MPI_MON_PWDV_CACHE_KEY_SIZE];
    unsigned char other[TBX_D_MPI_MON_PWDV_CACHE_KEY_SIZE];
    ASSERT_EQ(TBX_F_MPI_MON_PWDV_MakeCacheKey("bob", "bob-pw", key), 1);
    ASSERT_EQ(TBX_F_MPI_MON_PWDV_MakeCacheKey("bob", "bob-pw2", other), 1);
    ASSERT_EQ(TBX_F_MPI_MON_MNLD_DM_WriteUserDevParamCacheSealed("bob", key, params.data(), 2), 1);
    const std::string file = dir_.file("tbx_mpi_mon_v5_dev_param_bob.dat");
    std::vector<uint8_t> bytes = Unmask(tbxtest::ReadFile(file));
    ASSERT_GT(bytes.size(), 32u);
    // Version at bytes 10 and 11 (low byte first) and count at byte 12 of the unmasked head. The
    // field names and the passwords must not appear in the sealed file.
    EXPECT_EQ(bytes[10] | bytes[11] << 8, TBX_D_MPI_MON_MNLD_FILE_VER_SEALED);
    EXPECT_EQ(bytes[12], 2) << "the count";
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_EQ(text.find("Secret-"), std::string::npos);
    EXPECT_EQ(text.find("DevUserName"), std::string::npos);

    struct Case {
        const char* what;
        const unsigned char* key;
        bool sealedRead;
        int result;
    };
    // Only the key made from the login's own password opens the file. A wrong key, no key or the
    // unsealed read all fail and leave got as nullptr.
    for (const Case& c :
         {Case{"the login's key", key, true, 1}, Case{"another password's key", other, true, 0},
          Case{"no key", nullptr, true, 0}, Case{"the unsealed read", nullptr, false, 0}}) {
        SCOPED_TRACE(c.what);
        _TBX_S_SMP_COM_BODY_MONA_DEV_PARAM* got = nullptr;
        int count = -1;
        const int r = c.sealedRead
                          ? TBX_F_MPI_MON_MNLD_DM_ReadUserDevParamCacheSealed("bob", c.key, &got, &count)
                          : TBX_F_MPI_MON_MNLD_DM_ReadUserDevParamCache("bob", &got, &count);
        ASSERT_EQ(r, c.result);
        if (r == 1) {
            ASSERT_EQ(count, 2);
            EXPECT_EQ(0, memcmp(got, params.data(), 2 * sizeof *got));
        } else {
            EXPECT_EQ(got, nullptr);
        }
        TBX_F_MPI_MON_MNLD_DM_ReleaseUserCacheBuf(got);
    }
    // A sealed file changed anywhere in its data does not open.
    bytes[40] ^= 1;
    ASSERT_TRUE(tbxtest::WriteFile(file, Unmask(bytes)));
    _TBX_S_SMP_COM_BODY_MONA_DEV_PARAM* got = nullptr;
    int count = 0;
    EXPECT_EQ(TBX_F_MPI_MON_MNLD_DM_ReadUserDevParamCacheSealed("bob", key, &got, &count), 0);
    // An older client's unsealed cache is still read (and sealed at the next save).
    ASSERT_EQ(TBX_F_MPI_MON_MNLD_DM_WriteUserDevParamCache("bob", params.data(), 2), 1);
    ASSERT_EQ(TBX_F_MPI_MON_MNLD_DM_ReadUserDevParamCacheSealed("bob", key, &got, &count), 1);
    EXPECT_EQ(count, 2);
    TBX_F_MPI_MON_MNLD_DM_ReleaseUserCacheBuf(got);

    if (!tbxtest::HaveProgram("python3")) {
        GTEST_SKIP() << "python3 not found";
    }
    // The key is PBKDF2-HMAC-SHA256 of the password, salted with a label and the user id, as
    // python computes it.
    std::string out;
    // python derives 32 bytes from the password, salted with the label and the user id, and prints
    // them as lowercase hex.
    ASSERT_EQ(
        tbxtest::RunCommand("python3 -c \"import hashlib; print(hashlib.pbkdf2_hmac('sha256', b'bob-pw', "
                            "b'device parameter cache:bob', " +
                                std::to_string(TBX_D_MPI_MON_PWDV_ITERATIONS) + ", 32).hex())\"",
                            &out),
        0);
    // The buffer holds two digits per key byte plus room to spare. Each snprintf of size 3 writes
    // two digits and a terminating zero, which the next write overwrites.
    char hex[2 * TBX_D_MPI_MON_PWDV_CACHE_KEY_SIZE + 2];
    for (int i = 0; i < TBX_D_MPI_MON_PWDV_CACHE_KEY_SIZE; ++i) {
        snprintf(hex + 2 * i, 3, "%02x", key[i]);
    }
    EXPECT_EQ(out, std::string(hex) + "\n");
}

// The client's threads can still be saving a device cache while the program ends (a login
// retried as the window closes): the file exchange and the cipher's tables stay whole until the
// process is gone.
TEST_F(FileStore, CachesSavedWhileTheProcessEndsFindTheExchangeAndTheCipherWhole) {
    // The threadsafe style runs the death test by starting the test binary again, not by forking a
    // process that already has threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* what;
        bool sealed;
    };
    for (const Case& c : {Case{"the plain cache", false}, Case{"the sealed cache", true}}) {
        SCOPED_TRACE(c.what);
        const bool sealed = c.sealed;
        // The child must exit with code 0 and print nothing containing "Sanitizer" while saves are
        // still running at exit.
        EXPECT_EXIT(
            {
                tbxtest::LoopWhileTheProcessEnds([sealed] {
                    _TBX_S_SMP_COM_BODY_MONA_DEV_PARAM param{};
                    unsigned char key[TBX_D_MPI_MON_PWDV_CACHE_KEY_SIZE] = {};
                    if (sealed) {
                        TBX_F_MPI_MON_MNLD_DM_WriteUserDevParamCacheSealed("late", key, &param, 1);
                    } else {
                        TBX_F_MPI_MON_MNLD_DM_WriteUserDevParamCache("late", &param, 1);
                    }
                });
            },
            ::testing::ExitedWithCode(0), ::testing::Not(::testing::HasSubstr("Sanitizer")));
    }
}

// The first id in an empty list lies between 256 and 511. With one existing id, the new id lies in
// the next block of 256 above it: 1000 gives 1024, 511 gives 512, 767 gives 768, and 99999999999
// gives 100000000000. "abc" counts as no number, so the result is as for an empty list. Only the
// bits above the low 8 are checked.
TEST_F(FileStore, NewDeviceIdsStepAboveTheLargest) {
    char id[32];
    ASSERT_EQ(TBX_F_MPI_MON_MNLD_DM_CreateDevId(&list_, id), 1);
    long long v = atoll(id);
    EXPECT_GE(v, 256);
    EXPECT_LE(v, 511);
    struct Case {
        const char* existing;
        long long base;
    } cases[] = {{"1000", 1024}, {"511", 512}, {"767", 768}, {"abc", 256}, {"99999999999", 100000000000LL}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.existing);
        TBX_F_MPI_MON_MNLD_DM_ReleaseAllDev(&list_);
        _TBX_S_MPI_MON_MNLD_LOCAL_DEV d;
        memset(&d, 0, sizeof d);
        snprintf(d.sDevId, sizeof d.sDevId, "%s", c.existing);
        ASSERT_NE(TBX_F_MPI_MON_MNLD_DM_AddMemDev(&list_, &d), nullptr);
        _TBX_S_MPI_MON_MNLD_LOCAL_DEV* added =
            TBX_F_MPI_MON_MNLD_DM_AddDev(&list_, 1, 1009, "VendorId=1", 0, 0, 0);
        ASSERT_NE(added, nullptr);
        v = atoll(added->sDevId);
        EXPECT_EQ(v & ~255LL, c.base);
    }
    // A connection string of 256 characters is refused and one of 255 accepted.
    EXPECT_EQ(TBX_F_MPI_MON_MNLD_DM_AddDev(&list_, 1, 1009, std::string(256, 'x').c_str(), 0, 0, 0), nullptr);
    EXPECT_NE(TBX_F_MPI_MON_MNLD_DM_AddDev(&list_, 1, 1009, std::string(255, 'x').c_str(), 0, 0, 0), nullptr);
}

// The high half of a new node id is one above the largest high half in use, so 0x00050009 gives 6.
// When 0xFFFF is taken, the lowest free high half from 1 up is used: with 0xFFFF, 1 and 2 taken,
// that is 3.
TEST_F(FileStore, NewNodeIdsTakeTheNextFreeHighHalf) {
    _TBX_S_MPI_MON_MNLD_LOCAL_NODE* first = TBX_F_MPI_MON_MNLD_DM_AddNode(&list_, 0, 0, "a", "");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->dwNodeId >> 16, 1u);
    struct Case {
        std::vector<uint32_t> ids;
        uint32_t high;
    } cases[] = {
        {{0x00050009}, 6},
        {{0xFFFEFFFF}, 0xFFFF},
        {{0xFFFF0000, 0x00010001, 0x00020001}, 3},
        {{0xFFFFFFFF, 0x00020000}, 1},
    };
    for (const Case& c : cases) {
        TBX_F_MPI_MON_MNLD_DM_ReleaseLocalNodeList(&list_);
        for (uint32_t id : c.ids) {
            _TBX_S_MPI_MON_MNLD_LOCAL_NODE n;
            memset(&n, 0, sizeof n);
            n.dwNodeId = id;
            ASSERT_NE(TBX_F_MPI_MON_MNLD_DM_AddNodeByMemData(&list_, &n), nullptr);
        }
        _TBX_S_MPI_MON_MNLD_LOCAL_NODE* added = TBX_F_MPI_MON_MNLD_DM_AddNode(&list_, 0, 0, "n", "");
        ASSERT_NE(added, nullptr);
        EXPECT_EQ(added->dwNodeId >> 16, c.high) << std::hex << c.ids[0];
    }
    // A 128-character name and a 32-character device id are both refused.
    EXPECT_EQ(TBX_F_MPI_MON_MNLD_DM_AddNode(&list_, 0, 0, std::string(128, 'n').c_str(), ""), nullptr);
    EXPECT_EQ(TBX_F_MPI_MON_MNLD_DM_AddNode(&list_, 2, 0, "n", std::string(32, 'd').c_str()), nullptr);
    EXPECT_EQ(TBX_F_MPI_MON_MNLD_DM_QueryMacNodeId(&list_), 0xFFFFFFFFu);
}

// After top goes, its whole 300-deep chain and the 300 devices named on it go too. That leaves
// keep, cam and the two-node loop: 4 nodes, with kept as the only device, both head and tail.
// Deleting the loop's first node removes both of its nodes, leaving 2.
TEST_F(FileStore, DeletingANodeRemovesItsWholeSubtreeAndDevices) {
    // A directory with a chain 300 deep below it, a device on every level, and a
    // neighbour that stays.
    _TBX_S_MPI_MON_MNLD_LOCAL_NODE* top = TBX_F_MPI_MON_MNLD_DM_AddNode(&list_, 0, 0, "top", "");
    _TBX_S_MPI_MON_MNLD_LOCAL_NODE* keep = TBX_F_MPI_MON_MNLD_DM_AddNode(&list_, 0, 0, "keep", "");
    ASSERT_NE(top, nullptr);
    ASSERT_NE(keep, nullptr);
    const uint32_t topId = top->dwNodeId;
    uint32_t parent = topId;
    for (int i = 0; i < 300; ++i) {
        _TBX_S_MPI_MON_MNLD_LOCAL_DEV* d =
            TBX_F_MPI_MON_MNLD_DM_AddDev(&list_, 1, 1009, "VendorId=1", 0, 0, 0);
        ASSERT_NE(d, nullptr);
        _TBX_S_MPI_MON_MNLD_LOCAL_NODE* n = TBX_F_MPI_MON_MNLD_DM_AddNode(&list_, 2, parent, "n", d->sDevId);
        ASSERT_NE(n, nullptr);
        parent = n->dwNodeId;
    }
    _TBX_S_MPI_MON_MNLD_LOCAL_DEV* kept =
        TBX_F_MPI_MON_MNLD_DM_AddDev(&list_, 1, 1009, "VendorId=1", 0, 0, 0);
    ASSERT_NE(TBX_F_MPI_MON_MNLD_DM_AddNode(&list_, 3, keep->dwNodeId, "cam", kept->sDevId), nullptr);
    // Two nodes naming each other as parent must not loop.
    _TBX_S_MPI_MON_MNLD_LOCAL_NODE a;
    memset(&a, 0, sizeof a);
    a.dwNodeId = 0x7000001;
    a.dwParentNodeId = 0x7000002;
    _TBX_S_MPI_MON_MNLD_LOCAL_NODE b = a;
    b.dwNodeId = 0x7000002;
    b.dwParentNodeId = 0x7000001;
    ASSERT_NE(TBX_F_MPI_MON_MNLD_DM_AddNodeByMemData(&list_, &a), nullptr);
    ASSERT_NE(TBX_F_MPI_MON_MNLD_DM_AddNodeByMemData(&list_, &b), nullptr);

    // An id that is not in the list returns 0 and leaves the list as it was.
    EXPECT_EQ(TBX_F_MPI_MON_MNLD_DM_DelNode(&list_, 0x12345), 0);
    ASSERT_EQ(TBX_F_MPI_MON_MNLD_DM_DelNode(&list_, topId), 1);
    EXPECT_EQ(TBX_F_MPI_MON_MNLD_DM_QueryNodeNum(&list_), 4);
    ASSERT_NE(list_.pDevHead, nullptr);
    EXPECT_EQ(list_.pDevHead, kept);
    EXPECT_EQ(list_.pDevHead->pNext, nullptr);
    EXPECT_EQ(list_.pDevTail, kept);
    ASSERT_EQ(TBX_F_MPI_MON_MNLD_DM_DelNode(&list_, 0x7000001), 1);
    EXPECT_EQ(TBX_F_MPI_MON_MNLD_DM_QueryNodeNum(&list_), 2);
    // The tail still works for appending.
    ASSERT_NE(TBX_F_MPI_MON_MNLD_DM_AddNode(&list_, 0, 0, "after", ""), nullptr);
    EXPECT_EQ(TBX_F_MPI_MON_MNLD_DM_QueryNodeNum(&list_), 3);

    // The copy is a new list with new nodes; the original's single device is copied with the same
    // id and no next device.
    _TBX_S_MPI_MON_MNLD_LOCAL_DEV* copy = TBX_F_MPI_MON_MNLD_DM_CopyLocalDevList(&list_);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, kept);
    EXPECT_STREQ(copy->sDevId, kept->sDevId);
    EXPECT_EQ(copy->pNext, nullptr);
    TBX_F_MPI_MON_MNLD_DM_ReleaseDevList(copy);
}

// ModifyDvrParam sets the new SRID, user, password and stream 9 on the DVR and on its P2P camera,
// which keeps its own channel 3. The directly connected child keeps its string, and nothing is
// saved.
TEST_F(FileStore, ConnectionStringsOfADvrAndItsCamerasAreRewritten) {
    char conn[TBX_D_MPI_MON_VCP_PARAM_STR_SIZE];
    ASSERT_EQ(
        TBX_F_MPI_MON_VCP_P2PGeneral_SetConnParam(conn, 2060, "xmOLD0000000000a", "", 0, "u0", "p0", 0, 0),
        1);
    _TBX_S_MPI_MON_MNLD_LOCAL_DEV* dvr = TBX_F_MPI_MON_MNLD_DM_AddDev(&list_, 0, 2060, conn, 2, 0, 0);
    ASSERT_EQ(
        TBX_F_MPI_MON_VCP_P2PGeneral_SetConnParam(conn, 2060, "xmOLD0000000000a", "", 0, "u0", "p0", 3, 0),
        1);
    _TBX_S_MPI_MON_MNLD_LOCAL_DEV* cam = TBX_F_MPI_MON_MNLD_DM_AddDev(&list_, 1, 2060, conn, 2, 0, 0);
    ASSERT_EQ(TBX_F_MPI_MON_VCP_P2PGeneral_SetConnParam(conn, 1009, "", "10.0.0.1", 80, "u0", "p0", 4, 0), 1);
    _TBX_S_MPI_MON_MNLD_LOCAL_DEV* direct = TBX_F_MPI_MON_MNLD_DM_AddDev(&list_, 1, 1009, conn, 0, 0, 0);
    ASSERT_TRUE(dvr && cam && direct);
    _TBX_S_MPI_MON_MNLD_LOCAL_NODE* dvrNode = TBX_F_MPI_MON_MNLD_DM_AddNode(&list_, 1, 0, "dvr", dvr->sDevId);
    ASSERT_NE(dvrNode, nullptr);
    const uint32_t dvrId = dvrNode->dwNodeId;
    ASSERT_NE(TBX_F_MPI_MON_MNLD_DM_AddNode(&list_, 2, dvrId, "cam", cam->sDevId), nullptr);
    ASSERT_NE(TBX_F_MPI_MON_MNLD_DM_AddNode(&list_, 2, dvrId, "direct", direct->sDevId), nullptr);

    const std::string directBefore = direct->sConnParam;
    EXPECT_EQ(TBX_F_MPI_MON_MNLD_DM_ModifyDvrParam(&list_, 0x999, "xmNEW", "u1", "p1", 0, 0), 0);
    ASSERT_EQ(TBX_F_MPI_MON_MNLD_DM_ModifyDvrParam(&list_, dvrId, "xmNEW0000000000b", "u1", "p1", 1, 9), 1);
    EXPECT_STREQ(
        dvr->sConnParam,
        "VendorId=2060,DevId=xmNEW0000000000b,DevIp=,DevPort=0,DevUserName=u1,DevUserPwd=p1,DevChNo=0,"
        "DevStreamNo=9");
    EXPECT_STREQ(
        cam->sConnParam,
        "VendorId=2060,DevId=xmNEW0000000000b,DevIp=,DevPort=0,DevUserName=u1,DevUserPwd=p1,DevChNo=3,"
        "DevStreamNo=9");
    EXPECT_STREQ(dvr->sSrid, "xmNEW0000000000b");
    EXPECT_EQ(directBefore, direct->sConnParam) << "P2P devices only";
    EXPECT_EQ(host_->saves.load(), 0) << "the caller writes the lists";

    // The common rewrite takes every connect mode, the channel for devices of type 1,
    // and writes both lists.
    ASSERT_EQ(
        TBX_F_MPI_MON_MNLD_DM_ModifyCommonDevParam(&list_, dvrId, "", "10.0.0.2", 8000, "u2", "p2", 6, 0, 0),
        1);
    EXPECT_STREQ(dvr->sConnParam,
                 "VendorId=2060,DevId=,DevIp=10.0.0.2,DevPort=8000,DevUserName=u2,DevUserPwd=p2,DevChNo=0,"
                 "DevStreamNo=9");
    EXPECT_STREQ(direct->sConnParam,
                 "VendorId=1009,DevId=,DevIp=10.0.0.2,DevPort=8000,DevUserName=u2,DevUserPwd=p2,DevChNo=6,"
                 "DevStreamNo=0");
    const auto saved = host_->SavedNames();
    EXPECT_TRUE(Contains(saved, TBX_D_MPI_MON_MNLD_V4_DEV_FILE_NAME));
    EXPECT_TRUE(Contains(saved, TBX_D_MPI_MON_MNLD_V4_NODE_FILE_NAME));
}

} // namespace
