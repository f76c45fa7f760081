// The facade's device tree under pushed messages and the views' manual updates, on small
// trees made here: which node each message changes, that names never decide a removal, that
// a DVR keeps its channels, and that the searches end on a tree whose lists lead back to
// themselves. No event loop runs, so every change happens on the calling thread.
#include "DEVEvizuv.h"
#include "PFNotificationCenter.h"
#include "TBX_MPI_MON_PrDevList.h"
#include "TBX_MPI_MON_PrPushMsg.h"
#include "TBX_SYS_ByteOrder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using NodePtr = std::shared_ptr<KXSDevNodeItem>;

// Builds a node that stands alone: id, parent id, type and name are set and no child list is given
// to it; SetUp hands these to the manual-add calls, and the searches use them as probes.
NodePtr Node(uint64_t id, uint64_t parent, int32_t type, const std::string& name) {
    auto n = std::make_shared<KXSDevNodeItem>();
    n->setNodeId(id);
    n->setParentNodeId(parent);
    n->setNodeType(type);
    n->setNodeName(name);
    return n;
}

// Payload of an UPDATE_NODE push: a 4-byte flag (0 adds and 1 modifies in these tests, 2 is
// unknown), then one node record of TBX_D_MPI_MON_DEV_NODE_SIZE bytes. snprintf cuts a long name
// to the record's field and always ends it with a zero.
std::vector<unsigned char> NodeMessage(int32_t flag, uint32_t id, uint32_t parent, int32_t type,
                                       const std::string& name) {
    std::vector<unsigned char> data(4 + TBX_D_MPI_MON_DEV_NODE_SIZE);
    tbxbo::Put32(data.data(), static_cast<uint32_t>(flag));
    _TBX_S_MPI_MON_DEV_NODE n{};
    n.dwNodeId = id;
    n.dwParentNodeId = parent;
    n.iNodeType = type;
    snprintf(n.sNodeName, sizeof n.sNodeName, "%s", name.c_str());
    TBX_F_MPI_MON_DEV_NODE_Write(&n, data.data() + 4, TBX_D_MPI_MON_DEV_NODE_SIZE);
    return data;
}

// A DEL_NODE payload is just the 4-byte id of the node to remove, with no name or parent.
std::vector<unsigned char> DeleteMessage(uint32_t id) {
    std::vector<unsigned char> data(4);
    tbxbo::Put32(data.data(), id);
    return data;
}

// The tree as text: "name#id[child,child]" in order.
std::string Shape(const KXSDevNodeList& list) {
    // Recurses into each child list. A node with kNoNodeId shows its bare name, so a placeholder
    // appears as "Cam" and not "Cam#8". A missing or empty child list adds no brackets, so a DVR
    // left without channels would read "DVR#3".
    std::string out;
    for (const NodePtr& n : list) {
        if (!out.empty()) {
            out += ",";
        }
        out += n->nodeName();
        if (n->nodeId() != KXSDevNodeItem::kNoNodeId) {
            out += "#" + std::to_string(n->nodeId());
        }
        auto kids = n->childNodes();
        if (kids && !kids->empty()) {
            out += "[" + Shape(*kids) + "]";
        }
    }
    return out;
}

class DeviceTree : public ::testing::Test {
  protected:
    // The shared client outlives each test, so SetUp first removes whatever the last test left at
    // the top level. It is also called again for each case of the first test, which rebuilds the
    // same tree every time.
    void SetUp() override {
        c_ = DEVEvizuv::shareClient();
        // Loops over a list taken before the deletes; the first test checks that such a list keeps
        // its size while the tree changes.
        const auto old = c_->deviceList();
        for (const NodePtr& n : *old) {
            c_->ManualUpdateDelDeviceUI(n);
        }
        ASSERT_TRUE(c_->deviceList()->empty());
        // Counts device-update notifications. The count is reset to zero once the tree is built,
        // so a test sees only the notifications from its own calls.
        token_ = tbxpf::NotificationCenter::defaultCenter().addObserver(
            DEVEvizuv::kDeviceUpdateNotification, [this](const tbxpf::Notification&) { ++notes_; });
        // Site#1[Cam#2, DVR#3[ch#4, ch#5], Cam#6]  Other#7  (two siblings named "Cam")
        site_ = Node(1, 0, KXSNodeTypeDirectory, "Site");
        dvr_ = Node(3, 1, KXSNodeTypeDvr, "DVR");
        // Top-level nodes go in first, then children in parent-before-child order (the DVR before
        // its channels), so each parent id already names a node in the tree.
        for (const NodePtr& n : {site_, Node(7, 0, KXSNodeTypeDirectory, "Other")}) {
            c_->ManualUpdateAddDeviceUI(n);
        }
        for (const NodePtr& n : {Node(2, 1, KXSNodeTypeIpc, "Cam"), dvr_, Node(4, 3, KXSNodeTypeCamera, "ch"),
                                 Node(5, 3, KXSNodeTypeCamera, "ch"), Node(6, 1, KXSNodeTypeIpc, "Cam")}) {
            c_->ManualUpdateAddDeviceUI(n);
        }
        ASSERT_EQ(Shape(*c_->deviceList()), "Site#1[Cam#2,DVR#3[ch#4,ch#5],Cam#6],Other#7");
        notes_ = 0;
    }
    // Every case, including those that leave the tree unchanged (unknown id, unknown flag, cut
    // record, type 9), expects the message to be accepted.
    void Apply(const std::vector<unsigned char>& data, int32_t type) {
        EXPECT_TRUE(c_->applyPushMessage(type, data.data(), data.size()));
    }

    DEVEvizuv* c_ = nullptr;
    tbxpf::ObserverToken token_;
    int notes_ = 0;
    NodePtr site_;
    NodePtr dvr_;
};

TEST_F(DeviceTree, PushedMessagesChangeTheNodeOfTheirIdOnly) {
    const int kAdd = 0;
    const int kModify = 1;
    struct Case {
        const char* what;
        int32_t type;
        std::vector<unsigned char> data;
        const char* shape;
    };
    const int32_t upd = TBX_D_MPI_MON_PUSH_MSG_TYPE_UPDATE_NODE;
    const int32_t del = TBX_D_MPI_MON_PUSH_MSG_TYPE_DEL_NODE;
    const Case cases[] = {
        {"delete of the later Cam keeps its same-named sibling", del, DeleteMessage(6),
         "Site#1[Cam#2,DVR#3[ch#4,ch#5]],Other#7"},
        {"delete of an unknown node", del, DeleteMessage(99), "Site#1[Cam#2,DVR#3[ch#4,ch#5],Cam#6],Other#7"},
        {"delete of a top-level node", del, DeleteMessage(7), "Site#1[Cam#2,DVR#3[ch#4,ch#5],Cam#6]"},
        {"a channel deleted", del, DeleteMessage(5), "Site#1[Cam#2,DVR#3[ch#4],Cam#6],Other#7"},
        {"added under a parent beside a same-named real node", upd,
         NodeMessage(kAdd, 8, 1, KXSNodeTypeIpc, "Cam"),
         "Site#1[Cam#2,DVR#3[ch#4,ch#5],Cam#6,Cam#8],Other#7"},
        {"added at the top with the name of a top-level node", upd,
         NodeMessage(kAdd, 9, 0, KXSNodeTypeDirectory, "Other"),
         "Site#1[Cam#2,DVR#3[ch#4,ch#5],Cam#6],Other#7,Other#9"},
        {"added again under its id", upd, NodeMessage(kAdd, 2, 1, KXSNodeTypeIpc, "Cam 2"),
         "Site#1[Cam 2#2,DVR#3[ch#4,ch#5],Cam#6],Other#7"},
        {"a DVR modified keeps its channels", upd, NodeMessage(kModify, 3, 1, KXSNodeTypeDvr, "Recorder"),
         "Site#1[Cam#2,Recorder#3[ch#4,ch#5],Cam#6],Other#7"},
        {"an unknown node modified", upd, NodeMessage(kModify, 42, 1, KXSNodeTypeIpc, "X"),
         "Site#1[Cam#2,DVR#3[ch#4,ch#5],Cam#6],Other#7"},
        {"an unknown flag", upd, NodeMessage(2, 2, 1, KXSNodeTypeIpc, "X"),
         "Site#1[Cam#2,DVR#3[ch#4,ch#5],Cam#6],Other#7"},
        {"a node record cut short", upd, std::vector<unsigned char>(100, 0),
         "Site#1[Cam#2,DVR#3[ch#4,ch#5],Cam#6],Other#7"},
        {"another type", 9, DeleteMessage(2), "Site#1[Cam#2,DVR#3[ch#4,ch#5],Cam#6],Other#7"},
    };
    // Each case starts from the same tree because SetUp runs again inside the loop. SCOPED_TRACE
    // names the case in any failure.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        SetUp();
        auto before = c_->deviceList();
        const size_t beforeSize = before->size();
        Apply(k.data, k.type);
        EXPECT_EQ(Shape(*c_->deviceList()), k.shape);
        // A snapshot taken before keeps its top level.
        EXPECT_EQ(before->size(), beforeSize);
    }
}

// A modify builds a new node object (now differs from dvr_) but hands it the old child list
// pointer, so the channels are moved to it and not copied.
TEST_F(DeviceTree, ModifiedNodeTakesOverTheChildListObject) {
    auto channels = dvr_->childNodes();
    Apply(NodeMessage(1, 3, 1, KXSNodeTypeDvr, "Recorder"), TBX_D_MPI_MON_PUSH_MSG_TYPE_UPDATE_NODE);
    // The probe carries only id 3; its parent, type and name are zero or empty, so the search goes
    // by id alone.
    NodePtr now = DEVEvizuv::currentPustNodeItem(*c_->deviceList(), *Node(3, 0, 0, ""));
    ASSERT_TRUE(now);
    EXPECT_NE(now, dvr_);
    EXPECT_EQ(now->childNodes(), channels);
}

// A pushed add replaces a node with no id, the same parent and the same name. Real nodes of that
// name (Cam#2, Cam#6) stay untouched.
TEST_F(DeviceTree, PushedAddReplacesOnlyALocalPlaceholder) {
    // The view adds a placeholder (no id yet) and a real node of the same name exists.
    auto placeholder = Node(KXSDevNodeItem::kNoNodeId, 1, KXSNodeTypeIpc, "Cam");
    c_->ManualUpdateAddDeviceUI(placeholder);
    EXPECT_EQ(Shape(*c_->deviceList()), "Site#1[Cam#2,DVR#3[ch#4,ch#5],Cam#6,Cam],Other#7");
    Apply(NodeMessage(0, 8, 1, KXSNodeTypeIpc, "Cam"), TBX_D_MPI_MON_PUSH_MSG_TYPE_UPDATE_NODE);
    EXPECT_EQ(Shape(*c_->deviceList()), "Site#1[Cam#2,DVR#3[ch#4,ch#5],Cam#6,Cam#8],Other#7");
    // A placeholder at the top level likewise.
    c_->ManualUpdateAddDeviceUI(Node(KXSDevNodeItem::kNoNodeId, 0, KXSNodeTypeDirectory, "New"));
    Apply(NodeMessage(0, 9, 0, KXSNodeTypeDirectory, "New"), TBX_D_MPI_MON_PUSH_MSG_TYPE_UPDATE_NODE);
    EXPECT_EQ(Shape(*c_->deviceList()), "Site#1[Cam#2,DVR#3[ch#4,ch#5],Cam#6,Cam#8],Other#7,New#9");
}

// Five manual calls below (delete, add, add, delete, modify) each notify once, which gives the
// count of 5.
TEST_F(DeviceTree, ManualUpdatesGoByTheItemAndNotify) {
    // Deleting the later of two same-named siblings leaves the other.
    c_->ManualUpdateDelDeviceUI(Node(6, 1, KXSNodeTypeIpc, "Cam"));
    EXPECT_EQ(Shape(*c_->deviceList()), "Site#1[Cam#2,DVR#3[ch#4,ch#5]],Other#7");
    // A placeholder goes as the object itself.
    auto a = Node(KXSDevNodeItem::kNoNodeId, 0, KXSNodeTypeDirectory, "P");
    auto b = Node(KXSDevNodeItem::kNoNodeId, 0, KXSNodeTypeDirectory, "P");
    c_->ManualUpdateAddDeviceUI(a);
    c_->ManualUpdateAddDeviceUI(b);
    // a and b have the same name and neither has an id. b goes because it is that very object,
    // which leaves Site, Other and a, so the size is 3 and index 2 is a.
    c_->ManualUpdateDelDeviceUI(b);
    auto top = c_->deviceList();
    ASSERT_EQ(top->size(), 3u);
    EXPECT_EQ((*top)[2], a);
    c_->ManualUpdatModifyeDeviceUI(a);
    EXPECT_EQ(notes_, 5);
}

TEST_F(DeviceTree, SearchesFollowTheTreeAndEndOnALoop) {
    const KXSDevNodeList& top = *c_->deviceList();
    EXPECT_EQ(DEVEvizuv::currentPustNodeItem(top, *Node(5, 0, 0, ""))->nodeName(), "ch");
    // With false the parent is found from the probe's parent id 3 and nothing is removed.
    EXPECT_EQ(DEVEvizuv::parentPustNodeItem(top, *Node(5, 3, 2, ""), false), dvr_);
    EXPECT_FALSE(DEVEvizuv::parentPustNodeItem(top, *Node(7, 0, 0, "Other"), false)) << "top level";
    // A probe whose parent id is kNoNodeId has no parent to find, even though node 5 exists.
    EXPECT_FALSE(DEVEvizuv::parentPustNodeItem(top, *Node(5, KXSDevNodeItem::kNoNodeId, 2, ""), false));
    // Removal by id under the parent found.
    EXPECT_EQ(DEVEvizuv::parentPustNodeItem(top, *Node(4, 3, 2, "ch"), true), dvr_);
    EXPECT_EQ(Shape(*dvr_->childNodes()), "ch#5");

    // The site's list made to hold the site itself: searches for absent ids still end.
    auto loop = std::make_shared<KXSDevNodeList>(*site_->childNodes());
    loop->push_back(site_);
    site_->setChildNodes(loop);
    EXPECT_FALSE(DEVEvizuv::currentPustNodeItem(top, *Node(99, 0, 0, "")));
    EXPECT_FALSE(DEVEvizuv::parentPustNodeItem(top, *Node(100, 99, 0, ""), true));
    Apply(DeleteMessage(99), TBX_D_MPI_MON_PUSH_MSG_TYPE_DEL_NODE);
    // An empty list breaks the cycle of shared pointers, which would otherwise keep the site alive
    // and leave the loop in the shared client for later tests.
    site_->setChildNodes(std::make_shared<KXSDevNodeList>());
}

TEST(DeviceVendors, OneVendorIsAppended) {
    std::vector<std::shared_ptr<KXSDeviceVendor>> vendors{std::make_shared<KXSDeviceVendor>()};
    // One vendor goes in; the query returns 0 and appends exactly one more, whose id and non-empty
    // name are checked.
    EXPECT_EQ(DEVEvizuv::shareClient()->queryDevNodeMnVendorInfo(vendors, 5), 0);
    ASSERT_EQ(vendors.size(), 2u);
    EXPECT_EQ(vendors[1]->iVendorId(), 1008);
    EXPECT_FALSE(vendors[1]->sVendorName().empty());
}

} // namespace
