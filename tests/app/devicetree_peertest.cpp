// The device manager after a real login through the login window against the simulated
// platform server (peers/platform_server.py): the tree node for node as the server's tree
// file holds it, the server's pushed changes keeping open rows and the selection, an empty
// account, and deletion through its alert as the server receives it.
#include "DEVEvizuv.h"
#include "DeviceViewController.h"
#include "LoginWindowController.h"
#include "SRManagerViewController.h"
#include "SRServerInfo.h"
#include "SornaAppDelegate.h"
#include "login_fixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <gtest/gtest.h>

namespace {

using apptest::WaitEvents;

// A node's parent 0 puts it at the top level. Type 0 nodes get no device fields in NodesJson,
// while other types get connection text that depends on the type.
struct TreeNode {
    int id;
    int parent;
    int type;
    const char* name;
    const char* devId;
};
// The account's tree: two folders, a DVR with three channels, IP cameras at two depths.
const TreeNode kNodes[] = {
    {1, 0, 0, "Site", ""},         {2, 1, 3, "Gate", "ipc-2"},   {3, 1, 1, "Recorder", "dvr-3"},
    {4, 3, 2, "ch 1", "dvr-3-1"},  {5, 3, 2, "ch 2", "dvr-3-2"}, {6, 3, 2, "ch 3", "dvr-3-3"},
    {7, 1, 0, "Inner", ""},        {8, 7, 3, "Porch", "ipc-8"},  {9, 0, 0, "Shop", ""},
    {10, 0, 3, "Lobby", "ipc-10"},
};

// Builds the account's node list as a JSON array by plain concatenation. Names and ids are
// inserted unescaped, so they must contain no quotes or backslashes.
std::string NodesJson() {
    std::string out;
    for (const TreeNode& n : kNodes) {
        // Every entry after the first is preceded by a comma.
        out += std::string(out.empty() ? "" : ",") + "{\"id\": " + std::to_string(n.id) +
               ", \"parent\": " + std::to_string(n.parent) + ", \"type\": " + std::to_string(n.type) +
               ", \"name\": \"" + n.name + "\", \"dev_id\": \"" + n.devId + "\"";
        // A nonzero type adds device fields. dev_type is 0 for type 1 and 1 otherwise. DevChNo is
        // the node's own id for type 2 and 0 otherwise, so node 5 gets DevChNo=5 and node 3 gets
        // 0.
        if (n.type != 0) {
            // A device the core can read: vendor, direct connection text.
            out +=
                ", \"vendor\": 2060, \"conn_mode\": 0, \"dev_type\": " + std::to_string(n.type == 1 ? 0 : 1) +
                ", \"conn\": \"VendorId=2060,DevId=,DevIp=127.0.0.1,DevPort=8000,DevUserName=admin,"
                "DevUserPwd=pw,DevChNo=" +
                std::to_string(n.type == 2 ? n.id : 0) + ",DevStreamNo=0\"";
        }
        out += "}";
    }
    return "[" + out + "]";
}

// Names as a server may send them: empty, a whole field, right-to-left, CJK, markup, line
// breaks (JSON escapes).
const char* const kOddNames[] = {"",
                                 "NNNNNNNNNNNNNNNNNNNNNNNNNNNNNNN",
                                 "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d",
                                 "\xe5\x89\x8d\xe9\x97\xa8",
                                 "<b>x</b>&amp;",
                                 "a\nb"};
// The same names as kOddNames, as they must appear inside JSON text. Only the line break differs:
// it is written as an escape so that parsing it yields the real newline that kOddNames holds.
const char* const kOddJson[] = {"",
                                "NNNNNNNNNNNNNNNNNNNNNNNNNNNNNNN",
                                "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d",
                                "\xe5\x89\x8d\xe9\x97\xa8",
                                "<b>x</b>&amp;",
                                "a\\nb"};
// Makes one top-level type 0 node per odd name, with ids 40 to 45, in array order.
std::string OddJson() {
    std::string out;
    for (size_t i = 0; i < std::size(kOddJson); ++i) {
        out += std::string(out.empty() ? "" : ",") + "{\"id\": " + std::to_string(40 + i) +
               ", \"parent\": 0, \"type\": 0, \"name\": \"" + kOddJson[i] + "\"}";
    }
    return "[" + out + "]";
}

// The shape the server's file describes: name#id[children] in file order.
std::string ExpectedShape(int parent) {
    std::string out;
    // Children are listed in array order and recursed into. ExpectedShape(0) gives
    // "Site#1[Gate#2,Recorder#3[ch 1#4,ch 2#5,ch 3#6],Inner#7[Porch#8]],Shop#9,Lobby#10".
    for (const TreeNode& n : kNodes) {
        if (n.parent != parent) {
            continue;
        }
        out += (out.empty() ? "" : ",") + std::string(n.name) + "#" + std::to_string(n.id);
        const std::string kids = ExpectedShape(n.id);
        // A node with no children gets no brackets, so an empty folder such as Shop reads "Shop#9"
        // here and in Shape alike.
        if (!kids.empty()) {
            out += "[" + kids + "]";
        }
    }
    return out;
}

// The outline's shape below the index, read through the model.
std::string Shape(const QAbstractItemModel* m, const QModelIndex& parent) {
    // Walks the model the same way ExpectedShape walks the array, so the two strings can be
    // compared directly.
    std::string out;
    for (int r = 0; r < m->rowCount(parent); ++r) {
        const QModelIndex at = m->index(r, 0, parent);
        // The cast assumes the model passed in is a DeviceTreeModel, since nodeAt supplies the id.
        auto node = static_cast<const DeviceTreeModel*>(m)->nodeAt(at);
        // Each row contributes its display text and its node id, so both renamed and moved nodes
        // change the string.
        out += (out.empty() ? "" : ",") + m->data(at).toString().toStdString() + "#" +
               std::to_string(node->nodeId());
        const std::string kids = Shape(m, at);
        if (!kids.empty()) {
            out += "[" + kids + "]";
        }
    }
    return out;
}

class DeviceManagerPeer : public apptest::AppPeerTest {
  protected:
    // The server holds three accounts: eve with the kNodes tree, odd with the odd-name folders,
    // and nobody with no nodes.
    void SetUp() override {
        ASSERT_TRUE(Serve(
            server_,
            apptest::DemoTreeWith(
                "{\"eve\": {\"password\": \"Eve-pw-31\", \"belongs\": true, \"all_pop\": 1, \"nodes\": " +
                NodesJson() +
                "}, \"odd\": {\"password\": \"Odd-pw-5\", \"belongs\": true, \"nodes\": " + OddJson() +
                "}, \"nobody\": {\"password\": \"No-pw-7\", \"belongs\": true, \"nodes\": []}}")));
    }
    // The section is released first, before the remaining windows are closed and the session logs
    // out.
    void TearDown() override {
        section_.reset();
        CloseWindows();
        LogOut();
    }
    // Logs in through the login window, then opens the device manager section.
    void LoginAndOpen(const std::string& user, const std::string& password) {
        // Stops this helper if the login helper failed fatally, so the section is never opened
        // without a session.
        ASSERT_NO_FATAL_FAILURE(LogInThroughWindow(user, password));
        section_ = std::make_unique<SRManagerViewController>();
        section_->resize(900, 700);
        section_->show();
        // Waits for the first reload only. That reload may not hold the whole tree, so tests that
        // need particular nodes wait for them separately.
        ASSERT_TRUE(WaitEvents([&] { return tree()->reloadCount() >= 1; }));
    }
    DeviceViewController* tree() { return section_->viewController(); }
    // Starts below the root row, so the shape covers the server's nodes and leaves out the root
    // itself.
    std::string Shown() { return Shape(tree()->model(), tree()->model()->index(0, 0)); }
    // Expands every ancestor and scrolls to the row first, because a hidden or off-screen row has
    // no usable visual rectangle to click.
    void Click(const QModelIndex& at) {
        QTreeView* ov = tree()->outlineView();
        for (QModelIndex p = at.parent(); p.isValid(); p = p.parent()) {
            ov->expand(p);
        }
        ov->scrollTo(at);
        QTest::mouseClick(ov->viewport(), Qt::LeftButton, {}, ov->visualRect(at).center());
    }
    // Returns an invalid index while the node is absent, which the delete test waits on.
    QModelIndex Find(uint64_t id) { return tree()->model()->indexOfNode(0, id); }
    // Counts the messages the server received under this code.
    size_t DeleteRequests() { return server_.Received(0x30232).size(); }

    clienttest::PlatformServer server_;
    apptest::FreshHome home_;
    std::unique_ptr<SRManagerViewController> section_;
};

TEST_F(DeviceManagerPeer, TheTreeMatchesTheServerAndFollowsItsPushes) {
    LoginAndOpen("eve", "Eve-pw-31");
    // The shape may take several reloads to match, so the wait runs up to 20 seconds and prints
    // both shapes on failure.
    ASSERT_TRUE(WaitEvents([&] { return Shown() == ExpectedShape(0); }, 20000))
        << Shown() << "\nwanted " << ExpectedShape(0);
    // Open the DVR, select the porch camera (opens Inner).
    tree()->outlineView()->expand(Find(3));
    // Clicking node 8 expands its ancestors 7 and 1, which is why kept() expects rows 1, 3 and 7
    // to be open.
    Click(Find(8));
    ASSERT_EQ(tree()->currentItem()->nodeId(), 8u);
    QTreeView* ov = tree()->outlineView();
    auto kept = [&] {
        return ov->isExpanded(Find(1)) && ov->isExpanded(Find(3)) && ov->isExpanded(Find(7)) &&
               tree()->currentItem() && tree()->currentItem()->nodeId() == 8u &&
               ov->selectionModel()->isSelected(Find(8));
    };
    ASSERT_TRUE(kept());

    // Each entry pairs a command sent to the server with text that must appear in the shape
    // afterwards. A leading '-' means the text must disappear instead.
    const std::string pushes[][2] = {
        {"{\"cmd\": \"push_node\", \"form\": \"v3\", \"kind\": 0, \"node\": {\"id\": 30, \"parent\": 1, "
         "\"type\": 3, \"name\": \"Added\", \"dev_id\": \"ipc-30\"}}",
         "Added#30"},
        {"{\"cmd\": \"push_node\", \"form\": \"nkm\", \"kind\": 1, \"node\": {\"id\": 2, \"parent\": 1, "
         "\"type\": 3, \"name\": \"Front gate\", \"dev_id\": \"ipc-2\"}}",
         "Front gate#2"},
        {"{\"cmd\": \"push_delete\", \"node_id\": 10}", "-Lobby#10"},
    };
    for (const auto& p : pushes) {
        const int before = tree()->reloadCount();
        ASSERT_NE(server_.Command(p[0]), "");
        const bool gone = p[1][0] == '-';
        const std::string mark = gone ? p[1].substr(1) : p[1];
        // Waits until the mark's presence matches the push: present after an add or rename, absent
        // after a delete.
        ASSERT_TRUE(WaitEvents([&] { return (Shown().find(mark) == std::string::npos) == gone; }, 20000))
            << p[1] << ": " << Shown();
        // Each push must cause a new reload, and the open rows and selection must survive it.
        EXPECT_GT(tree()->reloadCount(), before);
        EXPECT_TRUE(kept()) << p[1];
    }
}

TEST_F(DeviceManagerPeer, ServerNamesAreShownAsTheyCame) {
    LoginAndOpen("odd", "Odd-pw-5");
    DeviceTreeModel* m = tree()->model();
    // Waits until the root has one row for each odd name.
    ASSERT_TRUE(
        WaitEvents([&] { return m->rowCount(m->index(0, 0)) == static_cast<int>(std::size(kOddNames)); }));
    for (size_t i = 0; i < std::size(kOddNames); ++i) {
        // Each row's text must equal the raw name byte for byte, including the empty name and the
        // embedded newline.
        EXPECT_EQ(m->data(m->index(static_cast<int>(i), 0, m->index(0, 0))).toString().toStdString(),
                  kOddNames[i])
            << i;
    }
}

TEST_F(DeviceManagerPeer, AnEmptyAccountShowsOnlyTheRoot) {
    LoginAndOpen("nobody", "No-pw-7");
    DeviceTreeModel* m = tree()->model();
    EXPECT_EQ(m->rowCount(), 1);
    EXPECT_EQ(m->data(m->index(0, 0)).toString(), QStringLiteral("Device List"));
    EXPECT_EQ(m->rowCount(m->index(0, 0)), 0);
    // The root reports that it has children even with zero rows, so the view can still expand it.
    EXPECT_TRUE(m->hasChildren(m->index(0, 0)));
    tree()->outlineView()->expand(m->index(0, 0));
    EXPECT_TRUE(tree()->outlineView()->isExpanded(m->index(0, 0)));
}

TEST_F(DeviceManagerPeer, DeleteAsksAndOnlyDeleteSendsTheRequest) {
    LoginAndOpen("eve", "Eve-pw-31");
    // Node 9 is a top-level folder with no children.
    ASSERT_TRUE(WaitEvents([&] { return Find(9).isValid(); }));
    Click(Find(9));
    // Every box answered: the question with the button, the result alert with its one button.
    std::vector<QString> infos;
    QString button;
    QTimer timer;
    // Polls every 10 ms for an active modal message box. It records its text and informative text,
    // then clicks the button named by button, or the only button if there is just one.
    QObject::connect(&timer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) {
            return;
        }
        infos.push_back(box->text() + "|" + box->informativeText());
        for (QAbstractButton* b : box->buttons()) {
            if (b->text() == button || box->buttons().size() == 1) {
                b->click();
                return;
            }
        }
    });
    timer.start(10);
    // button is captured by reference, so setting it before each call chooses the answer to the
    // next question.
    button = QStringLiteral("Cancel");
    tree()->onDeleteNode();
    // The predicate is never true, so this always waits the full 300 ms, giving any extra box time
    // to appear and be recorded.
    WaitEvents([] { return false; }, 300);
    // Exactly one box: cancelling shows no result alert.
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0], QStringLiteral("Delete Node|Node:Shop,Are you sure you want to delete the node?"));
    EXPECT_EQ(DeleteRequests(), 0u) << "Cancel sends nothing";

    button = QStringLiteral("Delete");
    tree()->onDeleteNode();
    // Deleting shows the same question again, then the result alert, which is answered through its
    // single button.
    ASSERT_TRUE(WaitEvents([&] { return infos.size() >= 3; }));
    EXPECT_EQ(infos[1], infos[0]);
    EXPECT_EQ(infos[2], QStringLiteral("Note|Delete Success"));
    // Exactly one request, because the cancelled round sent nothing.
    EXPECT_EQ(DeleteRequests(), 1u);
}

} // namespace
