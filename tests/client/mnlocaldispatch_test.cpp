// The offline dispatcher on a record in offline mode, with its lists kept by a file host in a
// temporary folder: a table of requests built at the offsets the interface sends them, the
// lists they leave read back from their files into a fresh list, bodies too short for the
// fields a handler reads answered with result 13, texts without their end refused, renames to
// the same name writing nothing, and codes outside the table not answered.
#include "TBX_MPI_MON_Client.h"
#include "TBX_MPI_MON_MnLocalDispatch.h"
#include "TBX_MPI_MON_PrDevList.h"
#include "TBX_MPI_MON_PrDevRequ.h"
#include "TBX_MPI_MON_PrLogin.h"
#include "TBX_MPI_MON_VendorConnParam.h"
#include "TBX_SYS_ByteOrder.h"
#include "client_platform_helper.h"
#include "client_record_helper.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using clienttest::FileEnv;
using clienttest::Record;

// Holds what one dispatch call gave back. ret starts at -1 and result at 99, so a call that never
// sets them fails the checks instead of passing as success.
struct Answer {
    int ret = -1;
    uint32_t result = 99;
    std::vector<unsigned char> body;
};

// Members are built in declaration order, so files_ exists before SetUp makes the record. They are
// destroyed in reverse, so the record goes before the file host. Each test gets a fresh pair, so
// lists and save counts start empty.
class Dispatch : public ::testing::Test {
  protected:
    // ASSERT_TRUE inside SetUp stops the test before its body runs when the record could not be
    // made.
    void SetUp() override {
        rec_ = std::make_unique<Record>("127.0.0.1", 18300, 1);
        ASSERT_TRUE(rec_->ok());
    }
    // Sends one request code and body through CallProcess. An empty body goes as nullptr with
    // length 0. The answer is copied into Answer.body before the library buffer is released, so
    // the Answer stays usable afterwards.
    Answer Call(uint32_t func, const std::vector<unsigned char>& body) {
        Answer a;
        unsigned char* buf = nullptr;
        int cap = 0;
        int len = 0;
        int flag = 7;
        a.ret = TBX_F_MPI_MON_MNLD_CallProcess(rec_->get(), func, body.empty() ? nullptr : body.data(),
                                               static_cast<int>(body.size()), &a.result, &buf, &cap, &len, 0,
                                               &flag);
        // Only a non-null buffer with a positive length is copied. The release below runs either
        // way, including on nullptr.
        if (buf != nullptr && len > 0) {
            a.body.assign(buf, buf + len);
        }
        TBX_F_MPI_MON_MNLD_ReleaseRespDataBuf(buf);
        return a;
    }
    // Copies the text without its terminating zero. Fields stay terminated only because the
    // vectors start zero-filled and the text is shorter than its field. Nothing checks that at
    // plus the text size fits in b.
    static void Put(std::vector<unsigned char>& b, size_t at, const std::string& text) {
        memcpy(b.data() + at, text.data(), text.size());
    }
    // Writes through tbxbo so the byte order matches what the tests read back with tbxbo::Get32
    // and what the dispatcher parses.
    static void Put32(std::vector<unsigned char>& b, size_t at, uint32_t v) {
        tbxbo::Put32(b.data() + at, v);
    }
    static void Put16(std::vector<unsigned char>& b, size_t at, uint16_t v) {
        tbxbo::Put16(b.data() + at, v);
    }
    // Builds the 380-byte device-add body: parent node id at 4, name at 8, 2 at 136, 2060 at 140,
    // the id text at 144, user at 308, password at 340, channel count at 372 and 1 at 374. The
    // checks below see 2 come back as the connect mode and 2060 as the vendor id.
    std::vector<unsigned char> DevNodeBody(uint32_t parent, const std::string& name, uint16_t channels) {
        std::vector<unsigned char> b(380);
        Put32(b, 4, parent);
        Put(b, 8, name);
        Put32(b, 136, 2);
        Put32(b, 140, 2060);
        Put(b, 144, "xm0123456789");
        Put(b, 308, "admin");
        Put(b, 340, "pw");
        Put16(b, 372, channels);
        Put16(b, 374, 1);
        return b;
    }
    // Returns a reference to the record's live local list, so counts and queries see each change
    // the dispatcher makes.
    _TBX_S_MPI_MON_MNLD_LOCAL_LIST& List() { return rec_->get()->stLocalList; }

    FileEnv files_;
    std::unique_ptr<Record> rec_;
};

// Walks either the node chain or the device chain to its null end, chosen by nodes. An empty list
// gives 0.
int Count(const _TBX_S_MPI_MON_MNLD_LOCAL_LIST& l, bool nodes) {
    int n = 0;
    if (nodes) {
        for (auto* p = l.pNodeHead; p != nullptr; p = p->pNext) {
            ++n;
        }
    } else {
        for (auto* p = l.pDevHead; p != nullptr; p = p->pNext) {
            ++n;
        }
    }
    return n;
}

TEST_F(Dispatch, DeviceWithChannelsAndTheTreeReadBackFromItsFiles) {
    // A directory.
    std::vector<unsigned char> dir(140);
    Put(dir, 8, "Home");
    Answer a = Call(0x30230, dir);
    ASSERT_EQ(a.ret, 0);
    ASSERT_EQ(a.result, 0u);
    // The new directory's id comes back at offset 136 of the answer. The device-add requests below
    // use it as their parent.
    const uint32_t home = tbxbo::Get32(a.body.data() + 136);
    ASSERT_NE(home, 0u);

    // A 4-channel DVR with a 127-character name: 5 nodes, 5 devices, cameras cut to 123 + " n".
    const std::string name(127, 'N');
    a = Call(0x30231, DevNodeBody(home, name, 4));
    ASSERT_EQ(a.ret, 0);
    ASSERT_EQ(a.result, 0u);
    // The answer is the 380-byte request followed by one 40-byte entry per created node. Four
    // channels give 5 entries, the DVR and four cameras, so 380 + 200 = 580 bytes. The count is at
    // 376.
    ASSERT_EQ(a.body.size(), 380u + 5 * 40);
    EXPECT_EQ(tbxbo::Get32(a.body.data() + 376), 5u);
    // The first entry, at 380, is the DVR node itself. Its id is at 0 and its parent at 4, so the
    // parent read at 384 must be the directory.
    const uint32_t dvr = tbxbo::Get32(a.body.data() + 380);
    EXPECT_EQ(tbxbo::Get32(a.body.data() + 384), home);
    // Six nodes are Home, the DVR and four cameras. Five devices are the DVR and its cameras: the
    // directory node has no device.
    EXPECT_EQ(Count(List(), true), 6);
    EXPECT_EQ(Count(List(), false), 5);
    for (int i = 0; i < 4; ++i) {
        // Camera i sits in entry i + 1: node id at 0, parent at 4, device id text at 8.
        const unsigned char* e = a.body.data() + 380 + (i + 1) * 40;
        EXPECT_EQ(tbxbo::Get32(e + 4), dvr);
        const auto* node = TBX_F_MPI_MON_MNLD_DM_QueryNodeByNodeId(&List(), tbxbo::Get32(e));
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->dwNodeType, 2u);
        // A 127-character name is cut to its first 123 characters before the space and number.
        // Camera 3 is therefore named 123 N's followed by " 3".
        EXPECT_EQ(std::string(node->sNodeName), name.substr(0, 123) + " " + std::to_string(i + 1));
        const auto* dev =
            TBX_F_MPI_MON_MNLD_DM_QueryDevByDevId(&List(), reinterpret_cast<const char*>(e + 8));
        ASSERT_NE(dev, nullptr);
        int vendor = 0, ch = -1, stream = 0;
        char srid[32], ip[128], user[32], pwd[32];
        unsigned short port = 0;
        // Returns 1 when the camera's connection string parses. The channel comes back zero-based,
        // so camera i + 1 carries channel i.
        ASSERT_EQ(TBX_F_MPI_MON_VCP_P2PGeneral_GetConnParam(dev->sConnParam, &vendor, srid, sizeof srid, ip,
                                                            sizeof ip, &port, user, sizeof user, pwd,
                                                            sizeof pwd, &ch, &stream),
                  1);
        EXPECT_EQ(ch, i);
        EXPECT_STREQ(srid, "xm0123456789");
    }

    // Rename the DVR: written once; the same name again writes nothing.
    std::vector<unsigned char> rename(136);
    Put32(rename, 4, dvr);
    Put(rename, 8, "Shop");
    // The save count is taken just before the rename. The first rename raises it by exactly one.
    // The second, with the same name, leaves it there.
    const int saves = files_.host().saves.load();
    a = Call(0x30236, rename);
    ASSERT_EQ(a.result, 0u);
    EXPECT_EQ(files_.host().saves.load(), saves + 1);
    a = Call(0x30236, rename);
    ASSERT_EQ(a.result, 0u);
    EXPECT_EQ(files_.host().saves.load(), saves + 1);

    // Query the DVR's device and its connection data.
    const std::string dvrId = TBX_F_MPI_MON_MNLD_DM_QueryNodeByNodeId(&List(), dvr)->sDevId;
    std::vector<unsigned char> info(1612);
    Put(info, 4, dvrId);
    a = Call(0x30208, info);
    ASSERT_EQ(a.result, 0u);
    // 2 and 2060 at 40 and 44 are the values DevNodeBody wrote at 136 and 140.
    EXPECT_EQ(tbxbo::Get32(a.body.data() + 40), 2u);
    EXPECT_EQ(tbxbo::Get32(a.body.data() + 44), 2060u);
    std::vector<unsigned char> conn(1464);
    Put(conn, 4, dvrId);
    a = Call(0x30301, conn);
    ASSERT_EQ(a.result, 0u);
    EXPECT_EQ(tbxbo::Get32(a.body.data() + 168), 0u); // device type: DVR
    EXPECT_EQ(tbxbo::Get32(a.body.data() + 172), 2u); // connect mode
    EXPECT_EQ(tbxbo::Get32(a.body.data() + 176), 2060u);
    // The connection string at 180 of the answer must equal the one stored on the DVR's device.
    EXPECT_STREQ(reinterpret_cast<const char*>(a.body.data() + 180),
                 TBX_F_MPI_MON_MNLD_DM_QueryDevByDevId(&List(), dvrId.c_str())->sConnParam);

    // The files hold the same tree.
    _TBX_S_MPI_MON_MNLD_LOCAL_LIST fresh{};
    ASSERT_EQ(TBX_F_MPI_MON_MNLD_DM_ReadLocalList(&fresh), 1);
    EXPECT_EQ(Count(fresh, true), 6);
    EXPECT_EQ(Count(fresh, false), 5);
    EXPECT_STREQ(TBX_F_MPI_MON_MNLD_DM_QueryNodeByNodeId(&fresh, dvr)->sNodeName, "Shop");
    TBX_F_MPI_MON_MNLD_DM_ReleaseAllDev(&fresh);
    TBX_F_MPI_MON_MNLD_DM_ReleaseLocalNodeList(&fresh);

    // Deleting the DVR's node takes its cameras and devices along.
    std::vector<unsigned char> del(8);
    // The delete body carries the node id at 4. Only Home is left afterwards, and no devices.
    Put32(del, 4, dvr);
    a = Call(0x30232, del);
    ASSERT_EQ(a.result, 0u);
    EXPECT_EQ(Count(List(), true), 1);
    EXPECT_EQ(Count(List(), false), 0);
}

TEST_F(Dispatch, AFailedDeviceAddLeavesNothingOfTheRequest) {
    // With saves failing, the add answers ret 3 and result 1. Both lists stay empty, so nothing of
    // the request is kept in memory.
    files_.host().failSaves = true;
    const Answer a = Call(0x30231, DevNodeBody(0, "Shop", 4));
    EXPECT_EQ(a.ret, 3);
    EXPECT_EQ(a.result, 1u);
    EXPECT_EQ(Count(List(), true), 0);
    EXPECT_EQ(Count(List(), false), 0);
    // A channel count no device has.
    files_.host().failSaves = false;
    // 300 channels is refused with 13 and adds no node, now with saves working.
    EXPECT_EQ(Call(0x30231, DevNodeBody(0, "Shop", 300)).result, 13u);
    EXPECT_EQ(Count(List(), true), 0);
}

TEST_F(Dispatch, TypedLoginAndDeviceListFromTheLocalLists) {
    // Empty lists: a login with no devices.
    Answer a = Call(0x30160, {});
    ASSERT_EQ(a.ret, 0);
    ASSERT_EQ(a.result, 0u);
    _TBX_S_MPI_MON_UDMK_LOGIN_RESP resp{};
    int num = -1;
    _TBX_S_MPI_MON_UDMK_DEV_RECORD* recs = nullptr;
    ASSERT_EQ(TBX_F_MPI_MON_PR_UDMK_ParserUserLoginRespBody(a.body.data(), static_cast<int>(a.body.size()),
                                                            &resp, &num, &recs),
              1);
    EXPECT_EQ(num, 0);
    EXPECT_NE(resp.dwLoginId, 0u);
    EXPECT_STREQ(resp.sNewVerNo, "v2.2.2.2");
    EXPECT_EQ(resp.dwIfAllPop, 1u);

    // A DVR with 2 cameras under a directory: 4 typed records, the cameras with their strings.
    std::vector<unsigned char> dir(140);
    Put(dir, 8, "Home");
    const uint32_t home = tbxbo::Get32(Call(0x30230, dir).body.data() + 136);
    ASSERT_EQ(Call(0x30231, DevNodeBody(home, "Shop", 2)).result, 0u);
    a = Call(0x30160, {});
    ASSERT_EQ(TBX_F_MPI_MON_PR_UDMK_ParserUserLoginRespBody(a.body.data(), static_cast<int>(a.body.size()),
                                                            &resp, &num, &recs),
              1);
    // Four records come in list order: Home with type 0 and vendor 0, the DVR with type 1 and
    // vendor 2060, then the two cameras with type 2.
    ASSERT_EQ(num, 4);
    EXPECT_EQ(recs[0].dwNodeId, home);
    EXPECT_EQ(recs[0].ucNodeType, 0);
    EXPECT_EQ(recs[0].usVendorId, 0);
    EXPECT_EQ(recs[1].ucNodeType, 1);
    EXPECT_EQ(recs[1].usVendorId, 2060);
    EXPECT_EQ(recs[2].ucNodeType, 2);
    EXPECT_EQ(recs[2].iConnMode, 2);
    EXPECT_STREQ(recs[2].sConnParam,
                 TBX_F_MPI_MON_MNLD_DM_QueryDevByDevId(&List(), recs[2].sDevId)->sConnParam);
    // The records are released before recs is reused for the device list parse.
    TBX_F_MPI_MON_PR_UDMK_ReleaseDevRecords(recs);

    std::vector<unsigned char> list(8);
    // The value 77 at offset 0 is echoed at offset 0 of the answer. The record count follows at 4
    // and the records start at 8, hence the parse from there with 4 records.
    Put32(list, 0, 77);
    a = Call(0x30154, list);
    ASSERT_EQ(a.result, 0u);
    EXPECT_EQ(tbxbo::Get32(a.body.data()), 77u);
    ASSERT_EQ(tbxbo::Get32(a.body.data() + 4), 4u);
    ASSERT_EQ(TBX_F_MPI_MON_PR_UDMK_ParserDevListRespBody(a.body.data() + 8,
                                                          static_cast<int>(a.body.size()) - 8, 4, &recs),
              1);
    EXPECT_STREQ(recs[3].sNodeName, "Shop 2");
    TBX_F_MPI_MON_PR_UDMK_ReleaseDevRecords(recs);
}

TEST_F(Dispatch, TheV3NodeListIsTheLocalTreeAndTheClientReadsIt) {
    std::vector<unsigned char> dir(140);
    Put(dir, 8, "Home");
    const uint32_t home = tbxbo::Get32(Call(0x30230, dir).body.data() + 136);
    ASSERT_EQ(Call(0x30231, DevNodeBody(home, "Shop", 2)).result, 0u);

    std::vector<unsigned char> req(8);
    Put32(req, 0, 77);
    const Answer a = Call(0x3820F, req);
    ASSERT_EQ(a.ret, 0);
    ASSERT_EQ(a.result, 0u);
    // An 8-byte header, then one 180-byte entry per local node. Four nodes give 8 + 720 = 728
    // bytes.
    ASSERT_EQ(a.body.size(), 8u + 4 * 180);
    EXPECT_EQ(tbxbo::Get32(a.body.data()), 77u);
    EXPECT_EQ(tbxbo::Get32(a.body.data() + 4), 4u);
    const auto* local = List().pNodeHead;
    // Entries follow the order of the record's node chain, so the i-th entry is compared with the
    // i-th list node.
    for (int i = 0; i < 4; ++i, local = local->pNext) {
        SCOPED_TRACE(i);
        ASSERT_NE(local, nullptr);
        const unsigned char* e = a.body.data() + 8 + 180 * i;
        _TBX_S_MPI_MON_DEV_NODE n{};
        ASSERT_EQ(TBX_F_SMP_COM_BODY_MONA_DEV_NODE_V3_Read(e, 180, &n), 1);
        EXPECT_EQ(n.dwNodeId, local->dwNodeId);
        EXPECT_EQ(n.dwParentNodeId, local->dwParentNodeId);
        EXPECT_EQ(n.iNodeType, static_cast<int32_t>(local->dwNodeType));
        EXPECT_EQ(n.ucNodeKind, 0);
        EXPECT_EQ(n.usVendorId, i == 0 ? 0 : 2060);
        EXPECT_STREQ(n.sNodeName, local->sNodeName);
        EXPECT_STREQ(n.sDevId, local->sDevId);
        // PTZ, talk, no position, online, not recording, not armed, id type 0; the rest zero.
        const std::vector<unsigned char> flags(e + 76, e + 84);
        EXPECT_EQ(flags, (std::vector<unsigned char>{1, 1, 0, 1, 0, 0, 0, 0}));
        // Bytes 84 to 179, 96 in all, must be zero.
        EXPECT_EQ(std::vector<unsigned char>(e + 84, e + 180), std::vector<unsigned char>(96, 0));
    }

    // The record's own download reads the answer into its device tree.
    ASSERT_EQ(TBX_F_MPI_MON_CLT_ConnectServer(rec_->get(), 0), 1);
    ASSERT_EQ(TBX_F_MPI_MON_CLT_PR_AuthAcc_MONA_QUERY_DEV_LIST_V3(rec_->get()), 1);
    EXPECT_EQ(rec_->get()->iDevListNum, 4);
    std::vector<std::string> names;
    for (auto* item = rec_->get()->pDevListHead; item != nullptr; item = item->pNext) {
        names.push_back(item->stNode.sNodeName);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Home", "Shop", "Shop 1", "Shop 2"}));
}

TEST_F(Dispatch, OfflineLoginWithEmptyListsSucceedsWithNoDevices) {
    ASSERT_EQ(TBX_F_MPI_MON_CLT_ConnectServer(rec_->get(), 0), 1);
    // The offline login with empty lists must return 1. On failure, reason is printed with the
    // assertion.
    const _TBX_S_MPI_MON_USER_LOGIN_PR_IN_PARAM in = clienttest::LoginParams();
    uint32_t reason = 99;
    ASSERT_EQ(TBX_F_MPI_MON_CLT_PR_LoginEx(rec_->get(), "alice", "pw", "c", &in, nullptr, &reason), 1)
        << reason;
    EXPECT_NE(rec_->get()->dwLoginId.load(), 0u);
    EXPECT_EQ(rec_->get()->iDevListNum, 0);
}

TEST_F(Dispatch, ShortBodiesAndUnterminatedTextsGiveThirteen) {
    struct Case {
        uint32_t func;
        size_t len;
    };
    // Each length is one byte short of what the handler reads. For example, the directory add gets
    // 139 against the 140 that succeeds above, and the delete gets 7 against 8. ret stays 0: the
    // answer is given and only its result carries 13.
    const Case cases[] = {{0x3010D, 1667}, {0x30201, 79},  {0x30203, 79},  {0x30204, 1071}, {0x30206, 35},
                          {0x30208, 1611}, {0x30209, 39},  {0x3020A, 11},  {0x3020C, 39},   {0x3020D, 1059},
                          {0x30230, 139},  {0x30231, 379}, {0x30233, 143}, {0x30234, 411},  {0x30235, 243},
                          {0x30301, 435},  {0x30401, 295}, {0x38302, 7},   {0x30202, 7},    {0x30232, 7},
                          {0x3820F, 7}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.func);
        const Answer a = Call(k.func, std::vector<unsigned char>(k.len));
        EXPECT_EQ(a.ret, 0);
        EXPECT_EQ(a.result, 13u);
    }
    // A directory name filling its whole field, a 256-character connection string.
    std::vector<unsigned char> dir(140, 'a');
    Put32(dir, 4, 0);
    EXPECT_EQ(Call(0x30230, dir).result, 13u);
    // A 256-character connection string from offset 12 gets result 1 and adds no device.
    std::vector<unsigned char> dev(1072);
    memset(dev.data() + 12, 'c', 256);
    EXPECT_EQ(Call(0x30204, dev).result, 1u);
    EXPECT_EQ(Count(List(), false), 0);
    // Not in the table.
    EXPECT_EQ(Call(0x30218, std::vector<unsigned char>(64)).ret, 1);
}

TEST_F(Dispatch, UnknownObjectsAndEmptyAnswers) {
    std::vector<unsigned char> q(80);
    // Id 4242 belongs to no node or device. Each handler answers with its own result code for
    // that: 6, 49, 1 and 49 below.
    Put32(q, 4, 4242);
    EXPECT_EQ(Call(0x30203, q).result, 6u);
    std::vector<unsigned char> rename(40);
    Put32(rename, 4, 4242);
    Put(rename, 8, "x");
    EXPECT_EQ(Call(0x30207, rename).result, 49u);
    std::vector<unsigned char> rename2(136);
    Put32(rename2, 4, 4242);
    EXPECT_EQ(Call(0x30236, rename2).result, 1u);
    std::vector<unsigned char> info(1612);
    Put(info, 4, "nope");
    EXPECT_EQ(Call(0x30208, info).result, 49u);
    // A vendor body filled with 0xEE is still answered with result 0 and a zero at 292.
    std::vector<unsigned char> vendors(296, 0xEE);
    const Answer a = Call(0x30401, vendors);
    EXPECT_EQ(a.result, 0u);
    EXPECT_EQ(tbxbo::Get32(a.body.data() + 292), 0u);
    // Login answers: a random login id each time, all permissions, no redirect.
    std::vector<unsigned char> login(1668, 0xAA);
    const Answer l1 = Call(0x3010D, login);
    const Answer l2 = Call(0x3010D, login);
    ASSERT_EQ(l1.result, 0u);
    // Two identical login bodies must get different login ids at 1264. 1268 holds 1 and 1600 holds
    // 0.
    EXPECT_NE(tbxbo::Get32(l1.body.data() + 1264), tbxbo::Get32(l2.body.data() + 1264));
    EXPECT_EQ(tbxbo::Get32(l1.body.data() + 1268), 1u);
    EXPECT_EQ(tbxbo::Get32(l1.body.data() + 1600), 0u);
}

} // namespace
