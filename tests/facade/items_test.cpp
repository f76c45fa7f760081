// The facade's item types made from the core's records, which are packed by python3 struct
// from the record layouts (pack_records.py) and laid over the core's structures.
#include "KXSItemTypes.h"

#include "records_helper.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using facade_test::Hex;
using facade_test::PackRecords;
using facade_test::RecordFrom;

namespace {

std::string PopJson(int first, int n) {
    std::string s = "[";
    for (int i = 0; i < n; ++i) {
        s += (i ? "," : "") + std::to_string((first + i) & 0xFF);
    }
    return s + "]";
}

} // namespace

TEST(DevNodeItem, TakesEveryFieldOfTheNodeRecord) {
    const auto recs =
        PackRecords({{"node", R"({"id":2147483649,"parent":7,"type":1,"kind":254,"vendor":2060,)"
                              R"("name_hex":")" +
                                  Hex("DVR 门口") + R"(","devid_hex":")" + Hex("SR12345678") +
                                  R"(","flags":[1,0,1,1,0,1],"lon":-1200,"lat":3000,)"
                                  R"("pop":[5,200,127,128],"popnum":3,"prompt":9})"}});
    // RecordFrom lays the packed bytes over the core's node structure, so every getter below reads
    // from the same record the server would send.
    const KXSDevNodeItem item(RecordFrom<_TBX_S_MPI_MON_DEV_NODE>(recs[0]));
    // 2147483649 is one above the largest signed 32-bit value, so this only passes if the id is
    // read without its sign.
    EXPECT_EQ(item.nodeId(), 2147483649u);
    EXPECT_EQ(item.parentNodeId(), 7u);
    EXPECT_EQ(item.nodeType(), 1);
    // 254 comes back as -2, so the kind is read as a signed byte: 254 - 256 = -2.
    EXPECT_EQ(item.nodeKind(), -2);
    EXPECT_EQ(item.iVendorId(), 2060);
    EXPECT_EQ(item.nodeName(), "DVR 门口");
    EXPECT_EQ(item.devId(), "SR12345678");
    // The six flags are given in this getter order, and the mixed pattern 1,0,1,1,0,1 shows that
    // no two of them are swapped.
    EXPECT_EQ(std::vector<int>({item.ifPtz(), item.ifVocTalk(), item.ifLongLat(), item.ifOnline(),
                                item.ifRecording(), item.ifArming()}),
              std::vector<int>({1, 0, 1, 1, 0, 1}));
    EXPECT_EQ(item.longitude(), -1200);
    EXPECT_EQ(item.latitude(), 3000);
    // Permission bytes above 127 read as negative numbers; only the counted ones are taken.
    EXPECT_EQ(item.devPopTable(), std::vector<int>({5, -56, 127}));
    EXPECT_EQ(item.promptId(), 9);
    // Even an item made from a record has a child list; it is never null, only empty.
    ASSERT_NE(item.childNodes(), nullptr);
    EXPECT_TRUE(item.childNodes()->empty());
    // The node record carries no connection data.
    EXPECT_EQ(item.iConnMode(), 0);
    EXPECT_EQ(item.iChannel(), 0);
    // The stream defaults to 1, unlike the other connection fields, which default to zero or
    // empty.
    EXPECT_EQ(item.iStream(), 1);
    EXPECT_EQ(item.sAddress(), "");
    EXPECT_EQ(item.sDeviceId(), "");
}

// The count comes from the server; the record holds 64 permission bytes.
TEST(DevNodeItem, PermissionCountIsKeptWithinTheRecord) {
    // Each pair is a server count and the number of permission bytes expected back. The count is
    // kept within 0 to 64: 65 and 1 << 30 give 64, and -1 gives 0.
    const std::vector<std::pair<int, size_t>> cases = {{0, 0},   {3, 3},  {64, 64},
                                                       {65, 64}, {-1, 0}, {1 << 30, 64}};
    std::vector<std::pair<std::string, std::string>> recs;
    for (const auto& c : cases) {
        recs.push_back(
            {"node", R"({"pop":)" + PopJson(100, 64) + R"(,"popnum":)" + std::to_string(c.first) + "}"});
    }
    const auto bytes = PackRecords(recs);
    for (size_t i = 0; i < cases.size(); ++i) {
        // bytes[i] is taken as the packed record for cases[i].
        const KXSDevNodeItem item(RecordFrom<_TBX_S_MPI_MON_DEV_NODE>(bytes[i]));
        const std::vector<int> pop = item.devPopTable();
        // A size mismatch ends the whole test here, before the element loop can index past the
        // table.
        ASSERT_EQ(pop.size(), cases[i].second) << "count " << cases[i].first;
        for (size_t k = 0; k < pop.size(); ++k) {
            // Byte k holds 100 + k. For k = 27 that is 127; for k = 28 it is 128, read as -128;
            // for k = 63 it is 163, read as -93.
            EXPECT_EQ(pop[k], static_cast<int8_t>(100 + k));
        }
    }
}

// Texts that fill their whole field without a terminating zero end at the field's end.
TEST(DevNodeItem, FullTextFieldsAreReadWithinThem) {
    // The name is 128 bytes and the device id 32, each filling its field with no zero after it.
    const auto recs =
        PackRecords({{"node", R"({"name_hex":")" + Hex(std::string(128, 'N')) + R"(","devid_hex":")" +
                                  Hex(std::string(32, 'D')) + R"(","flags":[1,1,1,1,1,1]})"}});
    const KXSDevNodeItem item(RecordFrom<_TBX_S_MPI_MON_DEV_NODE>(recs[0]));
    // The exact lengths show that the read stops at the field's end and takes no bytes from what
    // follows.
    EXPECT_EQ(item.nodeName(), std::string(128, 'N'));
    EXPECT_EQ(item.devId(), std::string(32, 'D'));
}

TEST(DevNodeItem, EmptyItemHasNoIds) {
    const KXSDevNodeItem item;
    // An item built with no record has all-ones ids (~0ull), so it cannot be mistaken for node 0.
    EXPECT_EQ(item.nodeId(), ~0ull);
    EXPECT_EQ(item.parentNodeId(), ~0ull);
    EXPECT_EQ(item.iStream(), 1);
    ASSERT_NE(item.childNodes(), nullptr);
}

TEST(DevNodeItem, CopySharesChildItemsButNotItsListAndHasNoConnectionFields) {
    const auto recs =
        PackRecords({{"node", R"({"id":12,"parent":3,"type":1,"kind":1,"vendor":1009,"name_hex":")" +
                                  Hex("hall") + R"(","devid_hex":")" + Hex("SR1") +
                                  R"(","flags":[1,1,0,1,0,0],"lon":5,"lat":6,"pop":[1,2],)"
                                  R"("popnum":2,"prompt":4})"}});
    // The items are held in shared_ptr because the child list stores shared pointers and copy()
    // returns one.
    auto dvr = std::make_shared<KXSDevNodeItem>(RecordFrom<_TBX_S_MPI_MON_DEV_NODE>(recs[0]));
    auto ch1 = std::make_shared<KXSDevNodeItem>();
    auto ch2 = std::make_shared<KXSDevNodeItem>();
    dvr->childNodes()->push_back(ch1);
    dvr->childNodes()->push_back(ch2);
    // Every connection field is set to a non-default value, so the checks below can show that
    // copy() drops them.
    dvr->setSDeviceId("SR1");
    dvr->setIConnMode(2);
    dvr->setSAddress("10.0.0.1");
    dvr->setIPort(34567);
    dvr->setSUserId("admin");
    dvr->setSUserPwd("pw");
    dvr->setIChannel(8);
    dvr->setIStream(2);
    dvr->setBIfStream(1);

    // copy() carries over the record fields, gives the copy its own child list, and resets the
    // connection fields.
    const std::shared_ptr<KXSDevNodeItem> copy = dvr->copy();
    EXPECT_EQ(copy->nodeId(), 12u);
    EXPECT_EQ(copy->parentNodeId(), 3u);
    EXPECT_EQ(copy->nodeType(), 1);
    EXPECT_EQ(copy->nodeKind(), 1);
    EXPECT_EQ(copy->nodeName(), "hall");
    EXPECT_EQ(copy->devId(), "SR1");
    EXPECT_EQ(copy->ifPtz(), 1);
    EXPECT_EQ(copy->ifOnline(), 1);
    EXPECT_EQ(copy->longitude(), 5);
    EXPECT_EQ(copy->latitude(), 6);
    EXPECT_EQ(copy->devPopTable(), std::vector<int>({1, 2}));
    EXPECT_EQ(copy->promptId(), 4);

    // Its own list, holding the same channel items.
    ASSERT_NE(copy->childNodes(), dvr->childNodes());
    // The two lists are different objects, but they hold the very same child pointers in the same
    // order.
    ASSERT_EQ(copy->childNodes()->size(), 2u);
    EXPECT_EQ((*copy->childNodes())[0], ch1);
    EXPECT_EQ((*copy->childNodes())[1], ch2);
    // Removing a child from the copy's list leaves the original's list at two entries.
    copy->childNodes()->pop_back();
    EXPECT_EQ(dvr->childNodes()->size(), 2u);
    // Renaming the copy and emptying its permission table leave the original's name and table as
    // they were.
    copy->setNodeName("renamed");
    copy->setDevPopTable({});
    EXPECT_EQ(dvr->nodeName(), "hall");
    EXPECT_EQ(dvr->devPopTable().size(), 2u);

    // Connection parameters, the vendor included, stay as for a new item.
    EXPECT_EQ(copy->iVendorId(), 0);
    // The device id, address, user and password stay empty even though they were set on the
    // original.
    EXPECT_EQ(copy->sDeviceId(), "");
    EXPECT_EQ(copy->iConnMode(), 0);
    EXPECT_EQ(copy->sAddress(), "");
    EXPECT_EQ(copy->iPort(), 0);
    EXPECT_EQ(copy->sUserId(), "");
    EXPECT_EQ(copy->sUserPwd(), "");
    EXPECT_EQ(copy->iChannel(), 0);
    // The stream comes back as 1, the default, not the original's 2.
    EXPECT_EQ(copy->iStream(), 1);
    EXPECT_EQ(copy->bIfStream(), 0);
}

// Only types 0 to 3 have names. Type -1 and type 4 both fall outside that range and get the
// unknown text.
TEST(DevNodeItem, TypeTexts) {
    struct Case {
        int type;
        const char* text;
        const char* description;
        bool device;
        bool dvr;
    };
    // The description is the node name, a comma, a fixed label, then the type's code word; that
    // word is empty for an unknown type. isDevice holds for types 0 to 3, the directory included,
    // while isDvr holds only for type 1.
    const Case cases[] = {
        {-1, "未知类型", "cam,类型:", false, false}, {0, "目录", "cam,类型:DIR", true, false},
        {1, "DVR", "cam,类型:DVR", true, true},      {2, "摄像机", "cam,类型:CAMERA", true, false},
        {3, "IPC", "cam,类型:IPC", true, false},     {4, "未知类型", "cam,类型:", false, false}};
    for (const Case& c : cases) {
        // A new item is made for each case, so one case's type never carries into the next.
        KXSDevNodeItem item;
        item.setNodeName("cam");
        item.setNodeType(c.type);
        EXPECT_EQ(item.nodeTypeString(), c.text) << c.type;
        EXPECT_EQ(item.description(), c.description) << c.type;
        EXPECT_EQ(item.isDevice(), c.device) << c.type;
        EXPECT_EQ(item.isDvr(), c.dvr) << c.type;
    }
}

TEST(RecFile, TakesTheRecordFileFields) {
    const auto recs = PackRecords(
        {{"recfile",
          R"({"name_hex":")" + Hex("ch01_20240506.h264") +
              R"(","size":1048576,"type":2,"start":[2024,5,6,7,8,9,5],)"
              R"("end":[2024,5,6,8,0,0,4294967295],"timelen":3111,"p1":11,"p2":22,"p3":3735928559})"},
         {"recfile", R"({"name_hex":")" + Hex(std::string(128, 'f')) + R"(","size":1})"}});
    // The first record fills every field; the second fills only the name, to its full width, and
    // the size.
    const KXSRecFile f(RecordFrom<_TBX_S_MPI_MON_REC_FILE>(recs[0]));
    EXPECT_EQ(f.fileName(), "ch01_20240506.h264");
    EXPECT_EQ(f.fileSize(), 1048576u);
    EXPECT_EQ(f.fileType(), 2u);
    EXPECT_EQ(f.recTimeLen(), 3111u);
    // The first 16-bit parameter is not kept.
    EXPECT_EQ(f.param1(), 22u);
    // 3735928559 is above 2^31, so this checks that the parameter is read unsigned.
    EXPECT_EQ(f.param2(), 3735928559u);
    EXPECT_EQ(f.startTime().year, 2024);
    EXPECT_EQ(f.startTime().month, 5);
    EXPECT_EQ(f.startTime().day, 6);
    EXPECT_EQ(f.startTime().hour, 7);
    EXPECT_EQ(f.startTime().minute, 8);
    EXPECT_EQ(f.startTime().second, 9);
    EXPECT_EQ(f.startTime().minsecond, 5);
    EXPECT_EQ(f.endTime().hour, 8);
    // The reserved word is widened without its sign.
    EXPECT_EQ(f.endTime().minsecond, 4294967295);
    EXPECT_EQ(f.devId(), "");

    // The 128-byte name has no terminating zero and still reads back whole, with nothing added.
    const KXSRecFile full(RecordFrom<_TBX_S_MPI_MON_REC_FILE>(recs[1]));
    EXPECT_EQ(full.fileName(), std::string(128, 'f'));
    EXPECT_EQ(full.fileSize(), 1u);
}

TEST(DateTime, RoundTripKeepsTheLowWordOfMinsecond) {
    KXSDateTime d;
    d.year = 2023;
    d.month = 12;
    d.day = 31;
    d.hour = 23;
    d.minute = 59;
    d.second = 58;
    // 0x100000007 does not fit in 32 bits. Only its low word, 7, can go into the 32-bit reserved
    // field.
    d.minsecond = 0x100000007LL;
    const _TBX_S_TD_DATE_TIME t = KXSDateTimeToTBX(d);
    EXPECT_EQ(t.usYear, 2023);
    EXPECT_EQ(t.usMonth, 12);
    EXPECT_EQ(t.byDay, 31);
    EXPECT_EQ(t.bySecond, 58);
    // 0x100000007 keeps its low 32 bits, 7; the bit above them is lost.
    EXPECT_EQ(t.dwReserved, 7u);
    // Reading back widens 7 without its sign, so the round trip gives 7, not the original 64-bit
    // value.
    EXPECT_EQ(KXSDateTimeFromTBX(t).minsecond, 7);
    EXPECT_EQ(KXSDateTimeFromTBX(t).year, 2023);
}

TEST(DeviceSearchItem, TakesTheRowAndAtMostItsFiveAdapters) {
    const std::string adapter = R"({"name_hex":")" + Hex("eth0") + R"(","mac_hex":")" +
                                Hex("00-11-22-33-44-55") + R"(","ip_hex":")" + Hex("192.168.1.20") +
                                R"(","mask_hex":")" + Hex("255.255.255.0") + R"(","gw_hex":")" +
                                Hex("192.168.1.1") + R"(","kind":2})";
    std::string five = "[";
    for (int i = 0; i < 5; ++i) {
        five += (i ? "," : "") + adapter;
    }
    five += "]";
    std::vector<std::pair<std::string, std::string>> recs = {
        {"searchrow", R"({"vendor":4294967295,"model_hex":")" + Hex("NVR-8") + R"(","srmodel_hex":")" +
                          Hex(std::string(32, 'S')) + R"(","extmodel_hex":")" + Hex("EXT") +
                          R"(","name_hex":")" + Hex("门口") + R"(","devid_hex":")" + Hex("SR99") +
                          R"(","user_hex":")" + Hex("admin") + R"(","setpwd":1,"cloud_hex":")" +
                          Hex("cloud.example.test") +
                          R"(","cloudport":8300,"chnum":16,"idtype":-1,"allowip":1,"dhcp":257,)"
                          R"("adapters":2,"adapter_list":)" +
                          five + "}"}};
    // Each pair is an adapter count and the number of adapters expected back. The count is kept
    // within 0 to 5: 7 gives 5 and -1 gives 0. Every row has five adapters in its list.
    const std::vector<std::pair<int, size_t>> counts = {{0, 0}, {5, 5}, {7, 5}, {-1, 0}};
    for (const auto& c : counts) {
        recs.push_back(
            {"searchrow", R"({"adapters":)" + std::to_string(c.first) + R"(,"adapter_list":)" + five + "}"});
    }
    const auto bytes = PackRecords(recs);

    const KXSDeviceSearchItem item(RecordFrom<_TBX_S_MPI_MON_SEARCH_DEV_DATA>(bytes[0]));
    EXPECT_EQ(item.dwVendorId(), 4294967295u);
    EXPECT_EQ(item.sDevModel(), "NVR-8");
    // The second model is its own field; the extra model text after it is not part of it.
    EXPECT_EQ(item.sSRDevModel(), std::string(32, 'S'));
    EXPECT_EQ(item.sDevName(), "门口");
    EXPECT_EQ(item.sDevId(), "SR99");
    EXPECT_EQ(item.sDevUserName(), "admin");
    EXPECT_EQ(item.bIfSetPwd(), 1);
    EXPECT_EQ(item.sCloudServerAddr(), "cloud.example.test");
    EXPECT_EQ(item.usCloudServerPort(), 8300);
    EXPECT_EQ(item.usChNum(), 16);
    EXPECT_EQ(item.iDevIdType(), -1);
    EXPECT_EQ(item.bIfAllowSetIpaddr(), 1);
    // 257 comes back as 1, the low byte of the value.
    EXPECT_EQ(item.bIfEnableDhcp(), 1);
    EXPECT_EQ(item.iAdapterNum(), 2);
    // The list holds five adapters, but the count of 2 limits the table to the first two.
    ASSERT_EQ(item.tAdapterTable().size(), 2u);
    // Index 1 is the last adapter the count allows, so this checks that the second adapter, not
    // only the first, is filled in.
    const KXSDeviceSearchAdapterItem& a = *item.tAdapterTable()[1];
    EXPECT_EQ(a.sAdapterName(), "eth0");
    EXPECT_EQ(a.sAdapterMac(), "00-11-22-33-44-55");
    EXPECT_EQ(a.sIpaddr(), "192.168.1.20");
    EXPECT_EQ(a.sNetmask(), "255.255.255.0");
    EXPECT_EQ(a.sGateway(), "192.168.1.1");

    for (size_t i = 0; i < counts.size(); ++i) {
        const KXSDeviceSearchItem row(RecordFrom<_TBX_S_MPI_MON_SEARCH_DEV_DATA>(bytes[i + 1]));
        EXPECT_EQ(row.tAdapterTable().size(), counts[i].second) << "count " << counts[i].first;
    }
    // A default-built search item has no adapters.
    EXPECT_TRUE(KXSDeviceSearchItem().tAdapterTable().empty());
}

TEST(AlarmRecordItem, TakesTheEntryWithTypeAndTimeTexts) {
    const auto recs =
        PackRecords({{"alarmrecord", R"({"id_hex":")" + Hex("A0001") + R"(","devid_hex":")" + Hex("SR7") +
                                         R"(","show_hex":")" + Hex(std::string(128, 'x')) +
                                         R"(","type":2,"state":1,"time":[2024,1,2,3,4,5,0],)"
                                         R"("info_hex":")" +
                                         Hex("视频丢失报警") + R"("})"},
                     {"alarmrecord", R"({"type":7})"}});
    const KXSDeviceAlarmRecordItem item(RecordFrom<_TBX_S_MPI_MON_ALARM_RECORD>(recs[0]));
    EXPECT_EQ(item.sAlarmRecordId(), "A0001");
    EXPECT_EQ(item.sDevId(), "SR7");
    EXPECT_EQ(item.sDevShowName(), std::string(128, 'x'));
    EXPECT_EQ(item.iAlarmType(), 2);
    // Type 2's text is the second entry of the type table tested below.
    EXPECT_EQ(item.sAlarmType(), "移动侦测报警");
    EXPECT_EQ(item.iAlarmState(), 1);
    EXPECT_EQ(item.tAlarmTime().year, 2024);
    // The time text is zero-padded: month 1 becomes 01 and hour 3 becomes 03.
    EXPECT_EQ(item.sAlarmTime(), "2024-01-02 03:04:05");
    EXPECT_EQ(item.sAlarmInfo(), "视频丢失报警");
    // The index is not part of the record, so an item built from one has index 0.
    EXPECT_EQ(item.alarmIndex(), 0);

    const KXSDeviceAlarmRecordItem unknown(RecordFrom<_TBX_S_MPI_MON_ALARM_RECORD>(recs[1]));
    EXPECT_EQ(unknown.iAlarmType(), 7);
    // Type 7 has no text and gives an empty string rather than an error.
    EXPECT_EQ(unknown.sAlarmType(), "");
}

TEST(AlarmRecordItem, TypeTexts) {
    // Only types 1 to 5 have texts; 0, 6 and -1 each give an empty string.
    const std::pair<int, const char*> cases[] = {{1, "设备故障报警"},
                                                 {2, "移动侦测报警"},
                                                 {3, "视频遮挡报警"},
                                                 {4, "视频丢失报警"},
                                                 {5, "探头报警"},
                                                 {0, ""},
                                                 {6, ""},
                                                 {-1, ""}};
    // The same item is reused for every case. sAlarmType follows the most recent setIAlarmType.
    KXSDeviceAlarmRecordItem item;
    for (const auto& [type, text] : cases) {
        item.setIAlarmType(type);
        EXPECT_EQ(item.sAlarmType(), text) << type;
    }
}

TEST(AlarmItem, TakesArmInfoWithinItsArraysAndListsSmsTargets) {
    std::string targets = "[";
    for (int i = 0; i < 20; ++i) {
        // Targets whose index is a multiple of 3 get type 2, the rest type 1: indexes 0, 3, ...,
        // 18 make seven of type 2.
        targets += std::string(i ? "," : "") + R"({"type":)" + std::to_string(i % 3 == 0 ? 2 : 1) +
                   R"(,"param_hex":")" + Hex("p" + std::to_string(i)) + R"("})";
    }
    targets += "]";
    const auto recs = PackRecords(
        {{"arminfo", R"({"number":1,"types_hex":")" + Hex("1,2,5") +
                         R"(","arm":257,"notify":255,"action":0,"notifynum":25,"targets":)" + targets +
                         R"(,"actionnum":7,"actions":[[1,0,0,0,0],[2,0,0,0,0],[3,0,0,0,0],[4,0,0,0,0],)"
                         R"([5,0,0,0,0],[6,0,0,0,0]]})"},
         {"arminfo", R"({"notifynum":-1,"actionnum":-5,"targets":)" + targets + "}"}});
    KXSDeviceAlarmItem item;
    item.fillWithTBXArmInfo(RecordFrom<_TBX_S_MPI_MON_ARM_INFO>(recs[0]));
    EXPECT_EQ(item.sAlarmType(), "1,2,5");
    EXPECT_EQ(item.bArmState(), 1);
    // 255 comes back as -1, a signed byte. arm is 257 and comes back as 1 on the line above.
    EXPECT_EQ(item.bNotifyState(), -1);
    EXPECT_EQ(item.bActionState(), 0);
    // The count of 25 is kept to the 20 targets that fit.
    EXPECT_EQ(item.iNotifyNum(), 20);
    ASSERT_EQ(item.notifyArray().size(), 20u);
    EXPECT_EQ(item.notifyArray()[19]->typeParam(), "p19");
    // The count of 7 is kept to the 6 actions.
    EXPECT_EQ(item.iActionNum(), 6);
    ASSERT_EQ(item.actionArray().size(), 6u);
    EXPECT_EQ(item.actionArray()[5]->type(), 6);
    // The action record gives no parameter text, so the parameter is empty.
    EXPECT_EQ(item.actionArray()[5]->typeParam(), "");

    // The SMS list holds only the type-2 notify targets, in their original order.
    const KXSNotifyOrActioList& sms = item.smsNotifyArray();
    ASSERT_EQ(sms.size(), 7u); // targets 0, 3, ..., 18
    EXPECT_EQ(sms[0]->typeParam(), "p0");
    EXPECT_EQ(sms[6]->typeParam(), "p18");
    EXPECT_EQ(item.smsNotifyArray().size(), 7u); // made anew, not appended to
    // The SMS list is cleared before the second fill. The notify and action arrays are not
    // cleared.
    item.resetSmsArray();
    // The arrays are appended to by a further fill.
    item.fillWithTBXArmInfo(RecordFrom<_TBX_S_MPI_MON_ARM_INFO>(recs[0]));
    // 40 = 20 from the first fill plus 20 appended by the second.
    EXPECT_EQ(item.notifyArray().size(), 40u);

    KXSDeviceAlarmItem none;
    // Negative notify and action counts give empty arrays and a count of 0; no targets are taken
    // from the list.
    none.fillWithTBXArmInfo(RecordFrom<_TBX_S_MPI_MON_ARM_INFO>(recs[1]));
    EXPECT_TRUE(none.notifyArray().empty());
    EXPECT_TRUE(none.actionArray().empty());
    EXPECT_EQ(none.iNotifyNum(), 0);
}
