// The device tree controller on real widgets (Qt offscreen, QTest input) over trees built
// here: the status icons, double clicks, the stored parent directory, the action alerts by
// selection, reloads keeping what is open and selected, hostile names and large trees, and
// updates posted from a worker while views come and go.
#include "DEVEvizuv.h"
#include "DeviceViewController.h"
#include "KXDeviceItemCell.h"
#include "PFNotificationCenter.h"
#include "SRManagerViewController.h"
#include "SRServerInfo.h"
#include "qtapp_helper.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

namespace {

KXSDevNodePtr Node(uint64_t id, int32_t type, const std::string& name, const std::string& devId = "",
                   KXSDevNodeList children = {}) {
    auto n = std::make_shared<KXSDevNodeItem>();
    n->setNodeId(id);
    n->setNodeType(type);
    n->setNodeName(name);
    n->setDevId(devId);
    n->setIfOnline(1);
    n->setChildNodes(std::make_shared<KXSDevNodeList>(std::move(children)));
    return n;
}

// Site(1) { Gate(2, IPC), DVR(3) { ch0(4), ch1(5, no device id), ch2(6), ch3(7) } }, Shop(8).
std::shared_ptr<const KXSDevNodeList> SmallTree(const std::string& gateName = "Gate") {
    // The channel with id 5 has an empty device id; the double-click test relies on that to show a
    // DVR skipping such a channel.
    KXSDevNodeList dvrKids = {Node(4, 2, "ch0", "d-0"), Node(5, 2, "ch1", ""), Node(6, 2, "ch2", "d-2"),
                              Node(7, 2, "ch3", "d-3")};
    // Site and Shop are type 0 nodes, Gate is type 3 and the DVR type 1, so the tests can pick
    // directories, IP cameras, a DVR and its channels by id.
    auto site = Node(1, 0, "Site", "", {Node(2, 3, gateName, "ipc-2"), Node(3, 1, "DVR", "dvr-3", dvrKids)});
    return std::make_shared<const KXSDevNodeList>(KXSDevNodeList{site, Node(8, 0, "Shop")});
}

// Polls cond and runs Qt events for up to 10 ms per turn, so queued slots and timers get to run
// between checks. It returns false once more than timeoutMs has passed. Wait([]{ return false; },
// 100) therefore just runs the event loop for about 100 ms.
bool Wait(const std::function<bool()>& cond, int timeoutMs = 60000) {
    QElapsedTimer clock;
    clock.start();
    while (!cond()) {
        if (clock.elapsed() > timeoutMs) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// A tree controller shown, its start-up reload done, then the tree given.
struct Tree {
    // Showing the controller starts a reload. setDevices is called only after reloadCount reaches
    // 1, so the given tree comes after that start-up reload instead of racing it.
    explicit Tree(std::shared_ptr<const KXSDevNodeList> list = SmallTree()) {
        view.resize(400, 600);
        view.show();
        EXPECT_TRUE(Wait([&] { return view.reloadCount() >= 1; }));
        view.setDevices(std::move(list));
    }
    // Every real node in these tests is looked up with type 0, whatever its node type; the
    // synthetic root is type -1 with id 0.
    QModelIndex Find(uint64_t id, int32_t type = 0) { return view.model()->indexOfNode(type, id); }
    // Every ancestor is expanded first, because a row under a collapsed parent has no visual rect
    // to click. An invalid index clears the selection instead of clicking.
    void Select(const QModelIndex& at) {
        QTreeView* ov = view.outlineView();
        for (QModelIndex p = at.parent(); p.isValid(); p = p.parent()) {
            ov->expand(p);
        }
        if (!at.isValid()) {
            ov->clearSelection();
            return;
        }
        // Scrolling first keeps the click point inside the viewport, even for rows far down a long
        // tree.
        ov->scrollTo(at);
        QTest::mouseClick(ov->viewport(), Qt::LeftButton, {}, ov->visualRect(at).center());
    }
    // Members are built in declaration order, so home exists before the controller is made and
    // outlives it.
    apptest::FreshHome home;
    DeviceViewController view;
};

// Answers every modal box: records message and informative text, clicks the button titled
// answer (or the first one).
struct Boxes {
    // Opening a modal box blocks the caller in a nested event loop. This 10 ms timer still fires
    // inside that loop, and that is what answers the box.
    explicit Boxes(QString answer = {}) : answer(std::move(answer)) {
        QObject::connect(&timer, &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            auto* box = qobject_cast<QMessageBox*>(modal);
            if (box == nullptr) {
                // Any other dialog is named and cancelled.
                if (auto* dialog = qobject_cast<QDialog*>(modal)) {
                    dialogs.push_back(dialog->objectName());
                    dialog->done(0);
                }
                return;
            }
            // The informative label is found by Qt's internal object name; plain is false when no
            // such label exists.
            auto* info = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
            seen.push_back({box->text(), box->informativeText(),
                            info != nullptr && info->textFormat() == Qt::PlainText});
            for (QAbstractButton* b : box->buttons()) {
                // An empty answer clicks the first button. If no button text matches, the box
                // stays open and is recorded again on every tick.
                if (this->answer.isEmpty() || b->text() == this->answer) {
                    b->click();
                    return;
                }
            }
        });
        timer.start(10);
    }
    // One record per time a message box is met: its main text, its informative text, and whether
    // the informative label shows plain text.
    struct Seen {
        QString text;
        QString informative;
        bool plain;
    };
    QString answer;
    QTimer timer;
    // seen lists message boxes in the order met; dialogs holds the object names of other modal
    // dialogs, each closed with result 0.
    std::vector<Seen> seen;
    std::vector<QString> dialogs;
};

// Each case sets type, online, arming, ptz and kind and expects one icon. Offline cameras pick
// their icon by kind alone: case {3,0,1,1,1} gives camera_auth_offline and {2,0,1,1,0} gives
// camera_offline, whatever arming and ptz are. Online armed cameras show an alarm icon ahead of
// the auth icons.
TEST(DeviceTree, StatusIconsFollowTheDecisionOrder) {
    struct Case {
        int32_t type;
        int online, arming, ptz, kind;
        const char* icon;
    } cases[] = {
        {-1, 0, 0, 0, 0, "camera_devicelist.png"},  {0, 1, 1, 1, 1, "camera_devicelist.png"},
        {1, 0, 0, 0, 1, "dvr_online.png"},          {1, 0, 1, 0, 0, "dvr_offline.png"},
        {3, 0, 1, 1, 1, "camera_auth_offline.png"}, {2, 0, 1, 1, 0, "camera_offline.png"},
        {1, 1, 1, 0, 0, "dvr_online.png"},          {3, 1, 1, 1, 0, "camera_alarmptz.png"},
        {3, 1, 1, 0, 1, "camera_alarm.png"},        {1, 1, 0, 1, 1, "dvr_online.png"},
        {2, 1, 0, 1, 1, "camera_authptz.png"},      {2, 1, 0, 1, 0, "camera_onlineptz.png"},
        {3, 1, 0, 0, 1, "camera_auth.png"},         {3, 1, 0, 0, 0, "camera_online.png"},
    };
    KXSDevNodeList list;
    uint64_t id = 1;
    // Ids are handed out in case order from 1, so id 9 is {3,1,1,0,1} (camera_alarm) and id 14 is
    // {3,1,0,0,0} (camera_online).
    for (const Case& c : cases) {
        auto n = Node(id++, c.type, "n");
        n->setIfOnline(c.online);
        n->setIfArming(c.arming);
        n->setIfPtz(c.ptz);
        n->setNodeKind(c.kind);
        // id was already incremented when the node was made, so id - 1 names the failing case.
        EXPECT_EQ(DeviceViewController::currentItemImageAtItem(*n).toStdString(), c.icon) << id - 1;
        // Each expected icon name must also load as an image, not only match by name.
        EXPECT_FALSE(SRDeviceImageNamed(QString::fromLatin1(c.icon)).isNull()) << c.icon;
        // The type -1 case has no place in the list; the model supplies its own root row.
        if (c.type >= 0) {
            list.push_back(n);
        }
    }
    // The outline shows the same names, the root first.
    Tree t(std::make_shared<const KXSDevNodeList>(list));
    DeviceTreeModel* m = t.view.model();
    // Row 0 of the model is the synthetic "Device List" root; the given list appears under it in
    // order.
    const QModelIndex root = m->index(0, 0);
    EXPECT_EQ(m->data(root).toString(), QStringLiteral("Device List"));
    EXPECT_EQ(m->data(root, DeviceTreeModel::IconNameRole).toString(),
              QStringLiteral("camera_devicelist.png"));
    ASSERT_EQ(m->rowCount(root), static_cast<int>(list.size()));
    for (int r = 0; r < m->rowCount(root); ++r) {
        EXPECT_EQ(m->data(m->index(r, 0, root), DeviceTreeModel::IconNameRole).toString(),
                  DeviceViewController::currentItemImageAtItem(*list[r]));
    }

    // Drawn: the alarm mark (the red dot) inside the image frame of an armed camera's row,
    // none in an unarmed one's; the frame is twice as wide as the row is high.
    QTreeView* ov = t.view.outlineView();
    ov->expandAll();
    const QImage shot = apptest::Grab(ov->viewport()).convertToFormat(QImage::Format_RGB32);
    // Scans every pixel of r for a strongly red one: red above 180, green and blue below 80.
    auto redIn = [&](const QRect& r) {
        for (int y = r.top(); y <= r.bottom(); ++y) {
            for (int x = r.left(); x <= r.right(); ++x) {
                const QColor c = shot.pixelColor(x, y);
                if (c.red() > 180 && c.green() < 80 && c.blue() < 80) {
                    return true;
                }
            }
        }
        return false;
    };
    const QRect armed = ov->visualRect(t.Find(9));  // camera_alarm.png
    const QRect plain = ov->visualRect(t.Find(14)); // camera_online.png
    EXPECT_TRUE(redIn(KXDeviceItemCell::imageFrame(armed)));
    // The unarmed row is checked across its whole rect, not just the image frame, so a mark drawn
    // anywhere in it would fail.
    EXPECT_FALSE(redIn(plain));
    // Worked example: the frame is 2 × 17 = 34 wide at the row's left. The title then starts at 5
    // + 34 = 39 with width 100 − 34 = 66. A 12-high title is centred in the 17-high row: 7 + (17 −
    // 12) / 2 = 9 in integer division.
    EXPECT_EQ(KXDeviceItemCell::imageFrame(QRect(5, 7, 100, 17)), QRect(5, 7, 34, 17));
    EXPECT_EQ(KXDeviceItemCell::titleFrame(QRect(5, 7, 100, 17), 12), QRect(39, 9, 66, 12));
}

// A DVR posts one live start per channel that has a device id, each with the channel's position as
// index. An IP camera or a single channel posts once with index -1. The root posts nothing, and so
// does any node when the tree is not a live tree.
TEST(DeviceTree, DoubleClickPostsLiveStartsByNode) {
    struct Case {
        const char* what;
        int32_t type;
        uint64_t id;
        bool live;
        std::vector<std::pair<std::string, int>> posted;
    } cases[] = {
        {"IP camera", 0, 2, true, {{"Gate", -1}}},
        {"DVR, child 1 without device id", 0, 3, true, {{"ch0", 0}, {"ch2", 2}, {"ch3", 3}}},
        {"a DVR channel", 0, 6, true, {{"ch2", -1}}},
        {"the root", -1, 0, true, {}},
        {"IP camera, not a live tree", 0, 2, false, {}},
        {"DVR, not a live tree", 0, 3, false, {}},
    };
    Tree t;
    std::vector<std::pair<std::string, int>> posted;
    const void* sender = nullptr;
    // The observer captures locals by reference; the token is kept in scope for the whole loop.
    tbxpf::ObserverToken token = tbxpf::NotificationCenter::defaultCenter().addObserver(
        DeviceViewController::kNewPlayerStartLiveNotification, [&](const tbxpf::Notification& n) {
            auto node = std::any_cast<KXSDevNodePtr>(n.userInfo.at("deviceNode"));
            posted.emplace_back(node->nodeName(), std::any_cast<int>(n.userInfo.at("index")));
            // The notification's object is recorded so each posting case can check it is the
            // controller itself.
            sender = n.object;
        });
    for (const Case& c : cases) {
        posted.clear();
        t.view.setBLiveDevice(c.live);
        const QModelIndex at = t.Find(c.id, c.type);
        ASSERT_TRUE(at.isValid()) << c.what;
        // Select expands the ancestors and scrolls the row into view, so the double click below
        // hits the right row.
        t.Select(at);
        QTreeView* ov = t.view.outlineView();
        QTest::mouseDClick(ov->viewport(), Qt::LeftButton, {}, ov->visualRect(at).center());
        EXPECT_EQ(posted, c.posted) << c.what;
        if (!c.posted.empty()) {
            EXPECT_EQ(sender, &t.view);
        }
    }
}

// Writes a small Python script to a temporary directory and runs it with python3 on the settings
// file. The script reads the file as INI with interpolation off and case-preserved keys. It prints
// parentNodeId from the General group, or "<unset>" if absent. Only the first output line is
// returned, and the command must exit with 0.
std::string StoredParent(const std::string& settings) {
    tbxtest::TempDir dir;
    std::ofstream(dir.file("r.py")) << "import configparser, sys\n"
                                       "c = configparser.ConfigParser(interpolation=None)\n"
                                       "c.optionxform = str\n"
                                       "c.read(sys.argv[1], encoding='utf-8')\n"
                                       "print(c.get('General', 'parentNodeId', fallback='<unset>'))\n";
    std::string out;
    EXPECT_EQ(tbxtest::RunCommand("python3 '" + dir.file("r.py") + "' '" + settings + "'", &out), 0);
    return out.substr(0, out.find('\n'));
}

// Trace: loading stores 0, selecting Shop stores 8, and the devices 2, 3, 5 and the root leave 8.
// Constructing a second controller writes 0 again before it is even shown.
TEST(DeviceTree, ASelectedDirectoryIsStoredAsParentAndANewTreeResetsIt) {
    Tree t;
    const std::string file = t.home.settingsPath();
    EXPECT_EQ(StoredParent(file), "0") << "set at load";
    t.Select(t.Find(8));
    EXPECT_EQ(t.view.currentItem()->nodeName(), "Shop");
    EXPECT_EQ(StoredParent(file), "8");
    for (uint64_t device : {2, 3, 5}) {
        t.Select(t.Find(device));
        EXPECT_EQ(t.view.currentItem()->nodeId(), device);
        EXPECT_EQ(StoredParent(file), "8") << "a device leaves it: " << device;
    }
    t.Select(t.Find(0, -1));
    EXPECT_EQ(StoredParent(file), "8") << "the root is no directory to store";
    DeviceViewController second;
    EXPECT_EQ(StoredParent(file), "0") << "another tree loads";
    // The second controller's reload is waited for before it is destroyed; the result is ignored.
    Wait([&] { return second.reloadCount() >= 1; });
}

// Adding a directory needs the root or a directory selected, and renaming or deleting needs any
// node. Editing a connection needs a device other than a DVR channel; for a DVR or an IP camera it
// opens no dialog here, since there is no login.
TEST(DeviceTree, ActionAlertsFollowTheSelection) {
    const QString dir = "Please choose the directory";
    const QString any = "Please choose a directory or device";
    const QString dev = "Please choose a device (except a channel of a DVR)";
    using Action = void (DeviceViewController::*)();
    struct Case {
        const char* what;
        int32_t type;
        uint64_t id; // type 0 with id 0: no selection
        Action action;
        QString alert;  // empty: no alert
        QString dialog; // the dialog opened instead (none without a login for a connection)
    } cases[] = {
        {"add dir, nothing", 0, 0, &DeviceViewController::onAddDirectory, dir, {}},
        {"add dir, IPC", 0, 2, &DeviceViewController::onAddDirectory, dir, {}},
        {"add dir, channel", 0, 4, &DeviceViewController::onAddDirectory, dir, {}},
        {"add dir, root", -1, 0, &DeviceViewController::onAddDirectory, {}, "DirNameWindowController"},
        {"add dir, directory", 0, 1, &DeviceViewController::onAddDirectory, {}, "DirNameWindowController"},
        {"add camera, DVR", 0, 3, &DeviceViewController::onAddCamera, dir, {}},
        {"add camera, directory", 0, 8, &DeviceViewController::onAddCamera, {}, "DevInfoWindowController"},
        {"rename, nothing", 0, 0, &DeviceViewController::onModifyName, any, {}},
        {"rename, channel", 0, 4, &DeviceViewController::onModifyName, {}, "DevNameWindowController"},
        {"connection, nothing", 0, 0, &DeviceViewController::onModifyConnectParam, dev, {}},
        {"connection, root", -1, 0, &DeviceViewController::onModifyConnectParam, dev, {}},
        {"connection, directory", 0, 1, &DeviceViewController::onModifyConnectParam, dev, {}},
        {"connection, DVR channel", 0, 4, &DeviceViewController::onModifyConnectParam, dev, {}},
        {"connection, DVR", 0, 3, &DeviceViewController::onModifyConnectParam, {}, {}},
        {"connection, IPC", 0, 2, &DeviceViewController::onModifyConnectParam, {}, {}},
        {"delete, nothing", 0, 0, &DeviceViewController::onDeleteNode, any, {}},
    };
    Tree t;
    for (const Case& c : cases) {
        // A case with type 0 and id 0 clears the selection instead of selecting a node.
        t.Select(c.type == 0 && c.id == 0 ? QModelIndex() : t.Find(c.id, c.type));
        // A fresh Boxes per case, made after the selection, so its records hold only what this
        // action opened.
        Boxes boxes;
        (t.view.*c.action)();
        // One pass of events after the action returns, so anything it queued runs while Boxes is
        // still listening.
        QCoreApplication::processEvents();
        EXPECT_EQ(boxes.dialogs, c.dialog.isEmpty() ? std::vector<QString>{} : std::vector<QString>{c.dialog})
            << c.what;
        if (c.alert.isEmpty()) {
            EXPECT_TRUE(boxes.seen.empty()) << c.what;
            continue;
        }
        ASSERT_EQ(boxes.seen.size(), 1u) << c.what;
        EXPECT_EQ(boxes.seen[0].text, QStringLiteral("Note")) << c.what;
        EXPECT_EQ(boxes.seen[0].informative, c.alert) << c.what;
    }
    // The search window is asked for by a notice.
    int asked = 0;
    tbxpf::ObserverToken token = tbxpf::NotificationCenter::defaultCenter().addObserver(
        DeviceViewController::kShowSearchDeviceWindow, [&](const tbxpf::Notification&) { ++asked; });
    t.view.onSearchDevice();
    EXPECT_EQ(asked, 1);
}

TEST(DeviceTree, AReloadKeepsOpenRowsAndTheSelectionByNodeId) {
    Tree t;
    QTreeView* ov = t.view.outlineView();
    // Selecting ch2 expands the root, Site and the DVR on the way.
    t.Select(t.Find(6)); // opens root, Site and the DVR
    ASSERT_TRUE(ov->isExpanded(t.Find(3)));
    std::vector<KXSDevNodePtr> heard;
    QObject::connect(&t.view, &DeviceViewController::currentItemChanged,
                     [&](KXSDevNodePtr n) { heard.push_back(n); });

    // New objects with the same ids, Gate renamed: still open, ch2 selected (the new object).
    t.view.setDevices(SmallTree("Front gate"));
    EXPECT_TRUE(ov->isExpanded(t.Find(0, -1)));
    EXPECT_TRUE(ov->isExpanded(t.Find(1)));
    EXPECT_TRUE(ov->isExpanded(t.Find(3)));
    EXPECT_FALSE(ov->isExpanded(t.Find(8)));
    EXPECT_EQ(t.view.model()->data(t.Find(2)).toString(), QStringLiteral("Front gate"));
    ASSERT_TRUE(t.view.currentItem());
    EXPECT_EQ(t.view.currentItem()->nodeId(), 6u);
    // The current item is the new tree's object for id 6, not the old pointer.
    EXPECT_EQ(t.view.currentItem(), t.view.model()->nodeAt(t.Find(6)));
    EXPECT_EQ(ov->selectionModel()->selectedRows(), QModelIndexList{t.Find(6)});
    // The reload emits currentItemChanged exactly once, because the object changed although the id
    // did not.
    ASSERT_EQ(heard.size(), 1u);

    // The selected node gone: no selection, and the observers hear of it.
    auto without = std::make_shared<KXSDevNodeList>(*SmallTree());
    without->erase(without->begin());
    t.view.setDevices(without);
    EXPECT_FALSE(t.view.currentItem());
    ASSERT_EQ(heard.size(), 2u);
    // The last emission carries a null node.
    EXPECT_FALSE(heard.back());
    // The root row stays expanded even when the selection is lost.
    EXPECT_TRUE(ov->isExpanded(t.Find(0, -1)));
}

TEST(DeviceTree, AnEmptyTreeShowsTheRootStillExpandable) {
    Tree t(std::make_shared<const KXSDevNodeList>());
    DeviceTreeModel* m = t.view.model();
    ASSERT_EQ(m->rowCount(), 1);
    const QModelIndex root = m->index(0, 0);
    EXPECT_EQ(m->data(root).toString(), QStringLiteral("Device List"));
    // An empty tree still reports children for the root, so the view shows it as expandable with
    // zero rows under it.
    EXPECT_TRUE(m->hasChildren(root));
    EXPECT_EQ(m->rowCount(root), 0);
    // headNodeItems gives the root node itself: type -1, id 0 and parent id 0.
    auto root2 = t.view.headNodeItems();
    EXPECT_EQ(root2->nodeType(), -1);
    EXPECT_EQ(root2->nodeId(), 0u);
    EXPECT_EQ(root2->parentNodeId(), 0u);
}

TEST(DeviceTree, HostileNamesAreShownLiterallyOnOneElidedLine) {
    // Names: an empty one, one of 128 characters, two multi-byte UTF-8 names, markup-like text and
    // text with LF and CRLF line breaks.
    const std::vector<std::string> names = {"",
                                            std::string(127, 'W') + "!",
                                            "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d camera",
                                            "\xe5\x89\x8d\xe9\x97\xa8\xe6\x91\x84\xe5\x83\x8f\xe6\x9c\xba",
                                            "<b>bold</b> &amp; <img src=x>",
                                            "line one\nline two\r\nthree"};
    KXSDevNodeList list;
    uint64_t id = 10;
    for (const std::string& n : names) {
        // Ids 10 to 15 follow the order of names, so 11 is the long name, 14 the markup and 15 the
        // multi-line one.
        list.push_back(Node(id++, 3, n, "d"));
    }
    Tree t(std::make_shared<const KXSDevNodeList>(list));
    QTreeView* ov = t.view.outlineView();
    ov->expandAll();
    // Every row is compared to the first row's height, so a line break in a name must not make a
    // taller row.
    const int rowHeight = ov->visualRect(t.Find(10)).height();
    for (size_t i = 0; i < names.size(); ++i) {
        const QModelIndex at = t.Find(10 + i);
        // The model returns each name unchanged, line breaks included; only drawing flattens it to
        // one line.
        EXPECT_EQ(t.view.model()->data(at).toString().toStdString(), names[i]) << i;
        EXPECT_EQ(ov->visualRect(at).height(), rowHeight) << "one line: " << i;
    }
    EXPECT_EQ(KXDeviceItemCell::singleLine("a\nb").count(QLatin1Char('\n')), 0);
    // Drawn without markup rendering: the long name's row paints past a plain row's width
    // only up to the view (elided), and the grab succeeds for every name.
    QImage shot = apptest::Grab(ov->viewport());
    EXPECT_FALSE(shot.isNull());

    // The delete alert carries the markup as plain text, and a long name elided.
    for (uint64_t pick : {14u, 11u, 15u}) {
        t.Select(t.Find(pick));
        // Cancel is clicked, so no node is deleted between picks.
        Boxes boxes(QStringLiteral("Cancel"));
        t.view.onDeleteNode();
        ASSERT_EQ(boxes.seen.size(), 1u);
        const QString info = boxes.seen[0].informative;
        EXPECT_EQ(boxes.seen[0].text, QStringLiteral("Delete Node"));
        // The informative label is in plain-text format, so markup in the name is shown as
        // characters.
        EXPECT_TRUE(boxes.seen[0].plain);
        EXPECT_TRUE(info.startsWith(QStringLiteral("Node:"))) << info.toStdString();
        EXPECT_TRUE(info.endsWith(QStringLiteral(",Are you sure you want to delete the node?")))
            << info.toStdString();
        EXPECT_FALSE(info.contains(QLatin1Char('\n')));
        if (pick == 14) {
            EXPECT_TRUE(info.contains(QStringLiteral("<b>bold</b> &amp; <img src=x>")));
        }
        if (pick == 11) {
            // U+2026 is the horizontal ellipsis, the mark that the long name was shortened.
            EXPECT_TRUE(info.contains(QChar(0x2026))) << "elided: " << info.toStdString();
        }
    }
}

TEST(DeviceTree, DeepChainsAndWideLevelsLoadAndKeepTheirOpenRows) {
    // 1000 directories, each inside the one before, and 10 000 cameras side by side.
    KXSDevNodePtr top = Node(1, 0, "d1");
    KXSDevNodePtr at = top;
    for (uint64_t id = 2; id <= 1000; ++id) {
        auto next = Node(id, 0, "d" + std::to_string(id));
        // Each level's child list is replaced by one holding only the next directory, giving a
        // chain 1000 deep.
        at->setChildNodes(std::make_shared<KXSDevNodeList>(KXSDevNodeList{next}));
        at = next;
    }
    KXSDevNodeList wide;
    for (uint64_t id = 0; id < 10000; ++id) {
        wide.push_back(Node(100000 + id, 3, "cam " + std::to_string(id), "d"));
    }
    // The wide cameras are copied first and the chain's top appended last, giving the root 10001
    // children.
    auto list = std::make_shared<KXSDevNodeList>(wide);
    list->push_back(top);
    Tree t(list);
    DeviceTreeModel* m = t.view.model();
    EXPECT_EQ(m->rowCount(m->index(0, 0)), 10001);
    const QModelIndex deepest = t.Find(1000);
    ASSERT_TRUE(deepest.isValid());
    int depth = 0;
    for (QModelIndex p = deepest; p.isValid(); p = p.parent()) {
        ++depth;
    }
    // Counting up through the parents includes the root itself, so 1000 directories give a depth
    // of 1001.
    EXPECT_EQ(depth, 1001) << "the root and 1000 directories";
    // Too deep to click (its row starts 1000 indents to the right): selected through the view.
    for (QModelIndex p = deepest.parent(); p.isValid(); p = p.parent()) {
        t.view.outlineView()->expand(p);
    }
    t.view.outlineView()->setCurrentIndex(deepest);
    ASSERT_TRUE(t.view.currentItem());
    // The same list is given again; the deepest row's parent must stay expanded and the selection
    // must be kept by id.
    t.view.setDevices(list);
    EXPECT_TRUE(t.view.outlineView()->isExpanded(t.Find(999)));
    ASSERT_TRUE(t.view.currentItem());
    EXPECT_EQ(t.view.currentItem()->nodeId(), 1000u);
}

TEST(DeviceTree, UpdatesFromAWorkerWhileViewsComeAndGo) {
    apptest::FreshHome home;
    std::atomic<bool> stop{false};
    // The worker posts the update notification in a tight loop, yielding between posts, until stop
    // is set.
    std::thread poster([&] {
        while (!stop) {
            tbxpf::NotificationCenter::defaultCenter().postNotification(DEVEvizuv::kDeviceUpdateNotification);
            std::this_thread::yield();
        }
    });
    // Thirty manager sections are each shown, given 5 ms of events, and deleted while
    // notifications keep arriving.
    for (int i = 0; i < 30; ++i) {
        // The section made and switched away (deleted) while updates keep coming.
        auto* section = new SRManagerViewController;
        section->show();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        delete section;
    }
    // Replies for the deleted views still arrive: they must find nothing to reload.
    DeviceViewController survivor;
    // The surviving controller must still reload on updates: three reloads show that notifications
    // reach a live view.
    EXPECT_TRUE(Wait([&] { return survivor.reloadCount() >= 3; }));
    stop = true;
    poster.join();
    // After the worker has joined, 100 ms of events let queued deliveries drain before home is
    // destroyed.
    Wait([] { return false; }, 100);
}

TEST(DeviceManager, ButtonsActionsTemplateAndPanes) {
    apptest::FreshHome home;
    SRManagerViewController section;
    section.resize(900, 600);
    section.show();
    ASSERT_TRUE(Wait([&] { return section.viewController()->reloadCount() >= 1; }));
    EXPECT_EQ(section.addDirBt()->text(), QStringLiteral("Add Directory"));
    EXPECT_EQ(section.addP2PBt()->text(), QStringLiteral("Add P2P Device"));
    EXPECT_EQ(section.addIPBt()->text(), QStringLiteral("Add IP Device"));
    EXPECT_EQ(section.searchLocalDev()->text(), QStringLiteral("Search Local Devices"));
    std::vector<QString> actions;
    // The action list is read in order; its labels must match expected exactly, the last given as
    // UTF-8 bytes.
    for (const SRActionItem& a : section.actionArray()) {
        actions.push_back(a.action);
    }
    const std::vector<QString> expected = {"Modify the connection parameters",
                                           "Modify The Name",
                                           "Remote Playback",
                                           "Set Alarm and Defence",
                                           "Alarm Logging",
                                           QString::fromUtf8("\xe5\x88\xa0\xe9\x99\xa4")};
    EXPECT_EQ(actions, expected);
    EXPECT_FALSE(section.viewController()->bLiveDevice());

    // The action rows run the tree's node actions: with nothing selected they only alert.
    struct Row {
        // Row indices follow the action order: 0 edits the connection, 1 renames, 2 is remote
        // playback (no alert) and 5 deletes.
        int row;
        const char* alert; // "" none
    } rows[] = {{0, "Please choose a device (except a channel of a DVR)"},
                {1, "Please choose a directory or device"},
                {2, ""},
                {5, "Please choose a directory or device"}};
    for (const Row& r : rows) {
        Boxes boxes;
        QListWidget* list = section.actionList();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualItemRect(list->item(r.row)).center());
        QCoreApplication::processEvents();
        // An alert given as "" marks a row that must show no message box at all.
        if (*r.alert == 0) {
            EXPECT_TRUE(boxes.seen.empty()) << r.row;
        } else {
            ASSERT_EQ(boxes.seen.size(), 1u) << r.row;
            EXPECT_EQ(boxes.seen[0].informative, QString::fromLatin1(r.alert)) << r.row;
        }
    }

    // Only one pane at a time in the right area.
    auto shown = [&] {
        std::vector<QString> names;
        for (QWidget* w : section.rightLayoutView()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            names.push_back(w->objectName());
        }
        return names;
    };
    struct Step {
        QPushButton* button;
        // The P2P button must give connection mode 2 and the IP button mode 0; -1 marks panes
        // without a device form.
        int32_t connMode; // -1: no device form
        const char* pane;
    } steps[] = {{section.addP2PBt(), 2, "DeviceInfoViewController"},
                 {section.addIPBt(), 0, "DeviceInfoViewController"},
                 {section.searchLocalDev(), -1, "SRSearchDeviceViewController"},
                 {section.addDirBt(), -1, "SRDirectoryViewController"}};
    KXSDevNodePtr previous;
    for (const Step& s : steps) {
        QTest::mouseClick(s.button, Qt::LeftButton);
        EXPECT_EQ(shown(), std::vector<QString>{s.pane});
        if (s.connMode >= 0) {
            KXSDevNodePtr n = section.deviceFormItem();
            ASSERT_TRUE(n);
            // Each button click must make a new template node, never reuse the one before.
            EXPECT_NE(n, previous) << "a fresh template each time";
            previous = n;
            EXPECT_EQ(n->nodeType(), 1);
            EXPECT_EQ(n->nodeId(), 0u);
            EXPECT_EQ(n->sUserId(), "admin");
            EXPECT_EQ(n->nodeName(), "");
            EXPECT_EQ(n->iConnMode(), s.connMode);
            EXPECT_EQ(n->iPort(), 34567);
            EXPECT_EQ(n->iChannel(), 8);
            EXPECT_EQ(n->iVendorId(), 2060);
            EXPECT_EQ(n->iStream(), 1);
        }
    }
    // The device form widget itself is made once and reused by later clicks.
    QWidget* firstForm = section.deviceViewController();
    QTest::mouseClick(section.addIPBt(), Qt::LeftButton);
    EXPECT_EQ(section.deviceViewController(), firstForm) << "made once";

    // The tree's selection: a real node shows the configuration pane, the root empties it.
    section.viewController()->setDevices(SmallTree());
    QTreeView* ov = section.viewController()->outlineView();
    DeviceTreeModel* m = section.viewController()->model();
    // A directory and an IP camera show the configuration pane; selecting the root leaves the
    // right area empty.
    for (const auto& [type, id, pane] : std::vector<std::tuple<int32_t, uint64_t, const char*>>{
             {0, 1, "SRDeviceConfigViewController"}, {-1, 0, ""}, {0, 2, "SRDeviceConfigViewController"}}) {
        const QModelIndex at = m->indexOfNode(type, id);
        for (QModelIndex p = at.parent(); p.isValid(); p = p.parent()) {
            ov->expand(p);
        }
        QTest::mouseClick(ov->viewport(), Qt::LeftButton, {}, ov->visualRect(at).center());
        EXPECT_EQ(shown(), *pane ? std::vector<QString>{pane} : std::vector<QString>{}) << id;
    }
    QTest::mouseClick(section.addDirBt(), Qt::LeftButton);
    // The last tree click selected Gate (id 2), so the directory pane receives that node even
    // though it is a camera.
    EXPECT_EQ(section.directoryItem()->nodeId(), 2u) << "the directory pane gets the tree's current item";
}

} // namespace
