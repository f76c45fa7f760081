// The file service's handling of single orders: reads, saves, names that would leave its
// folder, broken heads, and a save that cannot finish on a full disk.
#include "DEVEvizuvFileService.h"

#include "TBX_MPI_MON_MnLocalDevSave.h"
#include "TBX_SYS_ByteOrder.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr size_t kHead = TBX_D_MPI_MON_FILE_OP_ORDER_HEAD_SIZE;

// An order as the core puts it on the queue; the name field is taken byte for byte (up to
// its 64 bytes, so a name without a zero can be made).
std::vector<unsigned char> Order(int op, uint32_t id, const std::string& name, const std::string& data,
                                 uint32_t dataLen = 0xFFFFFFFFu) {
    std::vector<unsigned char> o(kHead + data.size(), 0);
    tbxbo::Put32(o.data(), static_cast<uint32_t>(op));
    tbxbo::Put32(o.data() + 4, id);
    memcpy(o.data() + 8, name.data(), std::min<size_t>(name.size(), TBX_D_MPI_MON_FILE_NAME_SIZE));
    tbxbo::Put32(o.data() + 76, dataLen == 0xFFFFFFFFu ? static_cast<uint32_t>(data.size()) : dataLen);
    memcpy(o.data() + kHead, data.data(), data.size());
    return o;
}

struct Answer {
    _TBX_S_MPI_MON_FILE_OP_ORDER head;
    std::string data;
};

Answer Parse(const std::vector<unsigned char>& a) {
    Answer out;
    EXPECT_GE(a.size(), kHead);
    TBX_F_MPI_MON_FILE_OP_ORDER_Read(a.data(), static_cast<int>(a.size()), &out.head);
    if (a.size() > kHead) {
        out.data.assign(a.begin() + kHead, a.end());
    }
    EXPECT_EQ(a.size(), kHead + out.head.dwDataLen);
    return out;
}

std::set<std::string> Listing(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        names.insert(fs::relative(e.path(), dir).string());
    }
    return names;
}

unsigned Mode(const std::string& path) {
    struct stat st;
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

class FileServiceOrders : public ::testing::Test {
  protected:
    void SetUp() override {
        store_ = root_.file("store");
        ASSERT_EQ(mkdir(store_.c_str(), 0700), 0);
        service_ = std::make_unique<DEVEvizuvFileService>(store_);
    }
    Answer Serve(const std::vector<unsigned char>& order) {
        std::vector<unsigned char> answer;
        EXPECT_TRUE(service_->serveOrder(order.data(), order.size(), &answer));
        return Parse(answer);
    }

    tbxtest::TempDir root_;
    std::string store_;
    std::unique_ptr<DEVEvizuvFileService> service_;
};

} // namespace

TEST_F(FileServiceOrders, AReadOfAMissingFileMakesItEmptyAndFails) {
    const Answer a = Serve(Order(TBX_D_MPI_MON_FILE_OP_READ, 0x1234ABCD, "tbx_mpi_mon_v5_config.dat", ""));
    EXPECT_EQ(a.head.iOpType, TBX_D_MPI_MON_FILE_OP_READ_RESP);
    EXPECT_EQ(a.head.dwOrderId, 0x1234ABCDu);
    EXPECT_STREQ(a.head.sFileName, "tbx_mpi_mon_v5_config.dat");
    EXPECT_EQ(a.head.dwResult, 1u);
    EXPECT_EQ(a.head.dwDataLen, 0u);
    const std::string path = store_ + "/tbx_mpi_mon_v5_config.dat";
    ASSERT_TRUE(fs::exists(path));
    EXPECT_EQ(fs::file_size(path), 0u);
    EXPECT_EQ(Mode(path), 0600u);

    // An empty file is a failed read too, and stays.
    const Answer again = Serve(Order(TBX_D_MPI_MON_FILE_OP_READ, 77, "tbx_mpi_mon_v5_config.dat", ""));
    EXPECT_EQ(again.head.dwResult, 1u);
    EXPECT_EQ(again.head.dwOrderId, 77u);
    EXPECT_TRUE(fs::exists(path));
}

TEST_F(FileServiceOrders, ASavedFileReadsBackWithTheOrdersIds) {
    const std::string image = std::string("\x6b\x00\xff", 3) + std::string(5000, 'z');
    const Answer saved =
        Serve(Order(TBX_D_MPI_MON_FILE_OP_SAVE, 0xA0000007, "tbx_mpi_mon_v5_user_node_ann.dat", image));
    EXPECT_EQ(saved.head.iOpType, TBX_D_MPI_MON_FILE_OP_SAVE_RESP);
    EXPECT_EQ(saved.head.dwOrderId, 0xA0000007u);
    EXPECT_EQ(saved.head.dwResult, 0u);
    EXPECT_EQ(saved.head.dwDataLen, 0u);
    const std::string path = store_ + "/tbx_mpi_mon_v5_user_node_ann.dat";
    EXPECT_EQ(Mode(path), 0600u);
    const std::vector<uint8_t> onDisk = tbxtest::ReadFile(path);
    EXPECT_EQ(std::string(onDisk.begin(), onDisk.end()), image);

    const Answer read =
        Serve(Order(TBX_D_MPI_MON_FILE_OP_READ, 0xB0000008, "tbx_mpi_mon_v5_user_node_ann.dat", ""));
    EXPECT_EQ(read.head.iOpType, TBX_D_MPI_MON_FILE_OP_READ_RESP);
    EXPECT_EQ(read.head.dwOrderId, 0xB0000008u);
    EXPECT_EQ(read.head.dwResult, 0u);
    EXPECT_EQ(read.data, image);
    EXPECT_EQ(Listing(store_), std::set<std::string>({"tbx_mpi_mon_v5_user_node_ann.dat"}));
}

// Names that are not bare names of the store are answered as failed and touch nothing, in
// the folder or outside it.
TEST_F(FileServiceOrders, NamesOutsideTheFolderAreRefused) {
    const std::string full(TBX_D_MPI_MON_FILE_NAME_SIZE, 'a'); // fills the field, no zero
    const std::vector<std::string> names = {"../escape.dat", "a/b.dat", "/tmp/abs.dat", "..", "x..y.dat", "",
                                            "sp ace.dat",    full,      "..\\x.dat"};
    const std::set<std::string> rootBefore = Listing(root_.path());
    for (const std::string& name : names) {
        for (int op : {TBX_D_MPI_MON_FILE_OP_SAVE, TBX_D_MPI_MON_FILE_OP_READ}) {
            const Answer a = Serve(Order(op, 5, name, "data"));
            EXPECT_EQ(a.head.dwResult, 1u) << name;
            EXPECT_EQ(a.head.dwOrderId, 5u) << name;
            EXPECT_EQ(a.head.dwDataLen, 0u) << name;
        }
    }
    EXPECT_TRUE(Listing(store_).empty());
    EXPECT_EQ(Listing(root_.path()), rootBefore);
    EXPECT_FALSE(fs::exists("/tmp/abs.dat"));
}

TEST_F(FileServiceOrders, BrokenHeadsAreAnsweredOrDropped) {
    // A data length past what was handed over: failed, nothing written.
    for (uint32_t len : {11u, 1000u, 0x7FFFFFFFu, 0xFFFFFFFEu}) {
        const Answer a = Serve(Order(TBX_D_MPI_MON_FILE_OP_SAVE, 9, "cfg.dat", "0123456789", len));
        EXPECT_EQ(a.head.iOpType, TBX_D_MPI_MON_FILE_OP_SAVE_RESP) << len;
        EXPECT_EQ(a.head.dwResult, 1u) << len;
        EXPECT_EQ(a.head.dwOrderId, 9u) << len;
    }
    EXPECT_TRUE(Listing(store_).empty());

    // Other operations and orders shorter than a head get no answer.
    std::vector<unsigned char> answer;
    const auto other = Order(7, 1, "cfg.dat", "");
    EXPECT_FALSE(service_->serveOrder(other.data(), other.size(), &answer));
    const auto answerOp = Order(TBX_D_MPI_MON_FILE_OP_READ_RESP, 1, "cfg.dat", "");
    EXPECT_FALSE(service_->serveOrder(answerOp.data(), answerOp.size(), &answer));
    const auto shortOrder = Order(TBX_D_MPI_MON_FILE_OP_READ, 1, "cfg.dat", "");
    EXPECT_FALSE(service_->serveOrder(shortOrder.data(), kHead - 1, &answer));
    EXPECT_TRUE(answer.empty());
}

TEST(FileService, StartMakesAPrivateFolderAndStopEndsTheThread) {
    tbxtest::TempDir root;
    const std::string existing = root.file("open");
    ASSERT_EQ(mkdir(existing.c_str(), 0755), 0);
    for (const std::string& folder : {root.file("new/deeper"), existing}) {
        DEVEvizuvFileService service(folder);
        ASSERT_TRUE(service.start());
        EXPECT_TRUE(service.isRunning());
        EXPECT_TRUE(service.start());
        EXPECT_EQ(Mode(folder), 0700u) << folder;
        service.stop();
        EXPECT_FALSE(service.isRunning());
    }
}

// ---- A save on a full disk -----------------------------------------------------------------
//
// The test runs this program again inside a private mount namespace (`unshare -m`) with a
// small tmpfs mounted for it; in that run (and only there) the test FullDisk.Inner exists
// and does the work below. Permissions prove nothing here (tests run as root); a full disk
// does.

namespace {

int FullDiskRun(const std::string& mnt, const std::string& out) {
    if (TBX_F_MPI_MON_MNLD_DM_InitOpFileEnv() != 1) {
        return 10;
    }
    const std::string store = mnt + "/store";
    DEVEvizuvFileService service(store);
    if (!service.start()) {
        return 11;
    }
    const char* name = TBX_D_MPI_MON_MNLD_CFG_FILE_NAME;
    const std::vector<uint8_t> oldData = tbxtest::PseudoRandomBytes(8 * 1024, 1);
    if (TBX_F_MPI_MON_MNLD_DM_WriteFileData(name, 257, 1, oldData.data(), static_cast<int>(oldData.size())) !=
        1) {
        return 12;
    }
    const std::string file = store + "/" + name;
    if (!tbxtest::WriteFile(out + "/old.dat", tbxtest::ReadFile(file))) {
        return 13;
    }
    // Fill what is left of the disk.
    FILE* filler = fopen((mnt + "/filler").c_str(), "wb");
    if (filler == nullptr) {
        return 14;
    }
    const std::vector<char> chunk(4096, 'f');
    while (fwrite(chunk.data(), 1, chunk.size(), filler) == chunk.size() && fflush(filler) == 0) {
    }
    fclose(filler);
    // The new image cannot be written: the save is answered as failed.
    const std::vector<uint8_t> newData = tbxtest::PseudoRandomBytes(64 * 1024, 2);
    if (TBX_F_MPI_MON_MNLD_DM_WriteFileData(name, 257, 1, newData.data(), static_cast<int>(newData.size())) !=
        0) {
        return 15;
    }
    if (tbxtest::RunCommand("cmp '" + out + "/old.dat' '" + file + "'") != 0) {
        return 16;
    }
    // No half-written file is left beside it.
    if (Listing(store) != std::set<std::string>({name})) {
        return 17;
    }
    service.stop();
    TBX_F_MPI_MON_MNLD_DM_UninitOpFileEnv();
    // Proof for the outer run that the checks ran at all.
    return tbxtest::WriteFile(out + "/passed", {}) ? 0 : 18;
}

class FullDiskInner : public ::testing::Test {
  public:
    void TestBody() override {
        EXPECT_EQ(FullDiskRun(getenv("TBX_FULLDISK_MNT"), getenv("TBX_FULLDISK_OUT")), 0);
    }
};

const bool kFullDiskInner = [] {
    if (getenv("TBX_FULLDISK_MNT") == nullptr || getenv("TBX_FULLDISK_OUT") == nullptr) {
        return false;
    }
    ::testing::RegisterTest("FullDisk", "Inner", nullptr, nullptr, __FILE__, __LINE__,
                            []() -> ::testing::Test* { return new FullDiskInner(); });
    return true;
}();

} // namespace

TEST(FileService, ASaveThatCannotFinishKeepsTheOldFileByteForByte) {
    (void)kFullDiskInner;
    if (tbxtest::RunCommand("unshare -m true 2>/dev/null") != 0) {
        GTEST_SKIP() << "no private mount namespace here (unshare -m needs root)";
    }
    tbxtest::TempDir mnt;
    tbxtest::TempDir out;
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const std::string cmd = "unshare -m sh -c 'mount -t tmpfs -o size=64k tmpfs \"" + mnt.path() +
                            "\" && TBX_FULLDISK_MNT=\"" + mnt.path() + "\" TBX_FULLDISK_OUT=\"" + out.path() +
                            "\" exec \"" + self + "\" --gtest_filter=FullDisk.Inner'";
    EXPECT_EQ(tbxtest::RunCommand(cmd), 0) << cmd;
    EXPECT_TRUE(fs::exists(out.file("passed")));
    // The tmpfs lived only in the namespace.
    EXPECT_TRUE(Listing(mnt.path()).empty());
}
