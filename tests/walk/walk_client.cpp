// The client of the user walk: the program tessmarn itself (its start-up, windows and event
// loop), walked from inside as a person walks it, with real mouse and key events on the real
// windows. walk.py runs it through scripts/run against the demo peers, twice in a row on the
// same run folder:
//
//   walk_client first USER PASSWORD   sign in through the login window; one camera, then 16
//                                     windows; layouts 16, 4, 9, 16; layout 4 paged with the
//                                     control bar's arrows, also in single-window mode;
//                                     single-window mode and back; full screen and Escape; a
//                                     snapshot and a 5 s recording; the record button red while
//                                     a recording runs; the connection forms of a camera and of the
//                                     DVR saved unchanged; a device added through the form
//                                     shows in the tree; a directory added under another is
//                                     made once; a DVR added through the form plays every
//                                     channel, each its own picture; quit
//   walk_client again USER PASSWORD   sign in once: the tree and a live picture at the first
//                                     click; a recording started and the program quit while it
//                                     runs
//
// After every step each started window on show must show a picture that changes between two
// screenshots of the X screen a second apart. Every check prints "ok   <what>" or
// "FAIL <what>: <why>"; a failed picture check leaves the screenshots in WALK_ARTIFACTS. Files
// for walk.py to check are printed as "WALK-FILE <kind> <seconds between the clicks> <path>".
// The status is 0 when every check passed.
#include "DeviceViewController.h"
#include "DevInfoWindowController.h"
#include "DisplayManager.h"
#include "FilePathManager.h"
#include "KXSPlayer.h"
#include "LoginWindowController.h"
#include "OpenDisplay.h"
#include "PFNotificationCenter.h"
#include "PlayerController.h"
#include "SR2MainWindowController.h"
#include "SRDeviceConfigViewController.h"
#include "SRDeviceViewController.h"
#include "SRDirectoryViewController.h"
#include "SRLiveViewController.h"
#include "SRManagerViewController.h"
#include "SornaAppDelegate.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

// Deadlines: generous, since the machine may be busy; every wait ends as soon as its state holds.
constexpr int kLoginMs = 90000;
constexpr int kPlayMs = 60000;
constexpr int kPictureMs = 20000;
constexpr int kAnswerMs = 30000;

// The cameras of the demo tree that send pictures: the IP camera (H.264), the DVR's first
// channel (H.264) and its second (HEVC).
const char* const kCameras[] = {"Gate camera", "Entrance", "Hall"};
constexpr const char* kDvr = "Front office DVR";

class Walk {
  public:
    Walk(std::string user, std::string password)
        : user_(std::move(user)), password_(std::move(password)),
          artifacts_(qEnvironmentVariable("WALK_ARTIFACTS")) {
        // Alerts and dialogs are answered from a timer, which also runs inside their own modal
        // loops.
        QObject::connect(&watcher_, &QTimer::timeout, [this] { answerWindows(); });
        watcher_.start(50);
        startLive_ = tbxpf::NotificationCenter::defaultCenter().addObserver(
            DeviceViewController::kNewPlayerStartLiveNotification,
            [this](const tbxpf::Notification&) { ++asked_; });
    }

    int failures() const { return failures_; }

    void first();
    void again();

    // The main window once the login made it (asking the delegate would make one).
    static SR2MainWindowController* mainWindow() {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* mw = qobject_cast<SR2MainWindowController*>(w)) {
                return mw;
            }
        }
        return nullptr;
    }

  private:
    // ---- reporting ----
    bool check(bool ok, const QString& what, const QString& why = {}) {
        if (ok) {
            std::printf("ok   %s\n", qPrintable(what));
        } else {
            ++failures_;
            std::printf("FAIL %s: %s\n", qPrintable(what), qPrintable(why));
        }
        std::fflush(stdout);
        return ok;
    }
    void keep(const QImage& image, const QString& name) {
        if (!artifacts_.isEmpty()) {
            QDir().mkpath(artifacts_);
            image.save(artifacts_ + "/" + name + ".png");
        }
    }

    // ---- waiting and windows ----
    static bool waitUntil(const std::function<bool()>& done, int ms) { return QTest::qWaitFor(done, ms); }
    template <class T> static T* topLevel() {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* t = qobject_cast<T*>(w); t != nullptr && t->isVisible()) {
                return t;
            }
        }
        return nullptr;
    }
    // Every alert is read and closed with its button, as a person reads it and clicks OK; the
    // connection dialog is confirmed while a step expects it.
    void answerWindows() {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (!w->isVisible()) {
                continue;
            }
            if (auto* box = qobject_cast<QMessageBox*>(w)) {
                // Marked on the box itself: the next alert may take the place of the last.
                if (box->property("walkAnswered").toBool()) {
                    continue;
                }
                box->setProperty("walkAnswered", true);
                const QString text = (box->text() + " " + box->informativeText()).trimmed();
                alerts_.push_back(text);
                std::printf("     alert: %s\n", qPrintable(text));
                std::fflush(stdout);
                if (QAbstractButton* b = box->buttons().value(0)) {
                    QTest::mouseClick(b, Qt::LeftButton);
                }
            } else if (auto* dialog = qobject_cast<DevInfoWindowController*>(w)) {
                // Confirmed as it opened, again while it stays; one nobody expects is closed.
                if (!confirmConnectionDialog_) {
                    check(false, "no connection dialog opens unasked", dialog->windowTitle());
                    dialog->reject();
                } else if (!dialogClock_.isValid() || dialogClock_.elapsed() > 500) {
                    dialogClock_.start();
                    QTest::mouseClick(dialog->okButton, Qt::LeftButton);
                }
            }
        }
    }
    // Waits for the next alert; its text, empty when none came in the time.
    QString nextAlert(size_t from, int ms) {
        waitUntil([&] { return alerts_.size() > from; }, ms);
        return alerts_.size() > from ? alerts_[from] : QString();
    }

    template <class T> T* section() const {
        return mainWindow() != nullptr ? dynamic_cast<T*>(mainWindow()->currentViewController()) : nullptr;
    }

    // ---- the steps ----
    bool signIn(const QString& what);
    SRLiveViewController* openSection(QPushButton* SR2MainWindowController::*button, const QString& what);
    QModelIndex nodeRow(DeviceViewController* tree, const QString& name, int ms);
    bool doubleClickNode(DeviceViewController* tree, const QString& name);
    bool clickNode(DeviceViewController* tree, const QString& name);
    void clickWindow(int window, bool twice = false);
    bool playing(const std::vector<int>& windows, const QString& what);
    bool picturesMove(const QString& what);
    // The control bar's paging and the record button's look.
    void pageThroughLayoutFour();
    void recordButtonShowsRecording();
    void snapshot();
    void recording(bool atQuit = false);
    void editUnchanged(const QString& name, bool throughDialog);
    // A field of the device form and the text a person types into it.
    using FormField = std::pair<QLineEdit* (SRDeviceViewController::*)() const, QString>;
    // Opens the manager's device form, types each text over its field's, saves, and checks for
    // "Add Success".
    bool addThroughForm(SRManagerViewController* manager, const std::vector<FormField>& fields,
                        const QString& what);
    void addDevice();
    void addDirectoryOnce();
    void addDvrPlaysEveryChannel();

    // ---- the platform server's records ----
    QJsonArray platformNodes();
    // The nodes of the user, by id.
    std::map<int, QJsonObject> nodesById();

    std::string user_;
    std::string password_;
    QString artifacts_;
    QTimer watcher_;
    std::vector<QString> alerts_;
    bool confirmConnectionDialog_ = false;
    QElapsedTimer dialogClock_;
    std::set<int> started_; // the windows the walk started
    tbxpf::ObserverToken startLive_;
    std::atomic<int> asked_{0}; // channels the tree asked the live view for
    int failures_ = 0;
    int shots_ = 0;
};

// A person's double click: a click, then the second press that makes it a double click. (QTest's
// double click alone, right after a click elsewhere, reaches the widget as a single press.)
void DoubleClick(QWidget* widget, const QPoint& at) {
    QTest::mouseClick(widget, Qt::LeftButton, {}, at);
    QTest::mouseDClick(widget, Qt::LeftButton, {}, at);
}

// ---- pictures ----------------------------------------------------------------------------

QImage ScreenShot() {
    return QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
}

// The share of the area's pixels (every other one, both ways) that are lit.
double LitShare(const QImage& img, const QRect& r) {
    int lit = 0;
    int all = 0;
    for (int y = r.top(); y <= r.bottom(); y += 2) {
        const auto* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        for (int x = r.left(); x <= r.right(); x += 2) {
            const QRgb p = line[x];
            lit += std::max({qRed(p), qGreen(p), qBlue(p)}) > 48 ? 1 : 0;
            ++all;
        }
    }
    return all > 0 ? static_cast<double>(lit) / all : 0;
}

// The share of the area's pixels that differ between the two pictures.
double ChangedShare(const QImage& a, const QImage& b, const QRect& r) {
    int changed = 0;
    int all = 0;
    for (int y = r.top(); y <= r.bottom(); y += 2) {
        const auto* la = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* lb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = r.left(); x <= r.right(); x += 2) {
            const QRgb p = la[x];
            const QRgb q = lb[x];
            const int d = std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                    std::abs(qBlue(p) - qBlue(q))});
            changed += d > 32 ? 1 : 0;
            ++all;
        }
    }
    return all > 0 ? static_cast<double>(changed) / all : 0;
}

// ---- the platform server's control channel --------------------------------------------

// One JSON command, one JSON answer (a line each), on the control port that the platform
// server printed into its log in the run folder.
QJsonObject PlatformCommand(const QJsonObject& command) {
    QFile log(QDir::current().filePath("peers/platform.log"));
    if (!log.open(QIODevice::ReadOnly)) {
        return {};
    }
    const auto m =
        QRegularExpression(QStringLiteral("CONTROL (\\d+)")).match(QString::fromUtf8(log.readAll()));
    if (!m.hasMatch()) {
        return {};
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        return {};
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(m.captured(1).toInt()));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    QByteArray answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
        const QByteArray line = QJsonDocument(command).toJson(QJsonDocument::Compact) + "\n";
        if (::send(fd, line.constData(), static_cast<size_t>(line.size()), MSG_NOSIGNAL) == line.size()) {
            char buf[65536];
            while (!answer.contains('\n')) {
                const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                if (n <= 0) {
                    break;
                }
                answer.append(buf, static_cast<int>(n));
            }
        }
    }
    ::close(fd);
    return QJsonDocument::fromJson(answer.left(answer.indexOf('\n'))).object();
}

QJsonArray Walk::platformNodes() {
    const QJsonObject tree = PlatformCommand({{"cmd", "dump"}}).value("tree").toObject();
    return tree.value("users")
        .toObject()
        .value(QString::fromStdString(user_))
        .toObject()
        .value("nodes")
        .toArray();
}

std::map<int, QJsonObject> Walk::nodesById() {
    std::map<int, QJsonObject> out;
    for (const QJsonValue& v : platformNodes()) {
        out[v.toObject().value("id").toInt()] = v.toObject();
    }
    return out;
}

// ---- steps -------------------------------------------------------------------------------

bool Walk::signIn(const QString& what) {
    LoginWindowController* login = nullptr;
    waitUntil([&] { return (login = topLevel<LoginWindowController>()) != nullptr; }, kAnswerMs);
    if (!check(login != nullptr, what + ": the login window shows", "no login window")) {
        return false;
    }
    check(QTest::qWaitForWindowExposed(login), what + ": the login window is drawn", "not exposed");
    check(login->userTextField()->text().isEmpty() || login->userTextField()->text() == user_.c_str(),
          what + ": the user field is empty or holds the last user", login->userTextField()->text());
    for (QLineEdit* field : {login->userTextField(), login->pwdTextField()}) {
        field->setFocus();
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
    }
    QTest::keyClicks(login->userTextField(), QString::fromStdString(user_));
    QTest::keyClicks(login->pwdTextField(), QString::fromStdString(password_));
    const size_t alertsBefore = alerts_.size();
    QTest::mouseClick(login->loginButton(), Qt::LeftButton);
    // One click: the main window, or the failure alert.
    waitUntil(
        [&] {
            return (mainWindow() != nullptr && mainWindow()->isVisible()) || alerts_.size() > alertsBefore;
        },
        kLoginMs);
    const bool in = mainWindow() != nullptr && mainWindow()->isVisible();
    return check(in, what + ": one click on Login opens the main window",
                 alerts_.size() > alertsBefore ? "alert \"" + alerts_[alertsBefore] + "\""
                                               : "nothing within the time");
}

SRLiveViewController* Walk::openSection(QPushButton* SR2MainWindowController::*button, const QString& what) {
    SR2MainWindowController* mw = mainWindow();
    // The control panel is the first tab.
    PFTabBarView* bar = mw->tabBar();
    if (bar->currentIndex() != 0) {
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(0).center());
    }
    QPushButton* b = mw->*button;
    waitUntil([&] { return b->isVisible(); }, kAnswerMs);
    QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(b->width() / 2, b->height() / 2));
    waitUntil([&] { return mw->currentViewController() != nullptr; }, kAnswerMs);
    check(mw->currentViewController() != nullptr, what + " opens", "no section");
    return section<SRLiveViewController>();
}

QModelIndex Walk::nodeRow(DeviceViewController* tree, const QString& name, int ms) {
    QModelIndex at;
    waitUntil(
        [&] {
            const QModelIndexList found = tree->model()->match(
                tree->model()->index(0, 0), Qt::DisplayRole, name, 1, Qt::MatchExactly | Qt::MatchRecursive);
            at = found.value(0);
            return at.isValid();
        },
        ms);
    return at;
}

bool Walk::clickNode(DeviceViewController* tree, const QString& name) {
    const QModelIndex at = nodeRow(tree, name, kAnswerMs);
    if (!at.isValid()) {
        return false;
    }
    QTreeView* ov = tree->outlineView();
    ov->scrollTo(at);
    QTest::mouseClick(ov->viewport(), Qt::LeftButton, {}, ov->visualRect(at).center());
    return true;
}

bool Walk::doubleClickNode(DeviceViewController* tree, const QString& name) {
    const QModelIndex at = nodeRow(tree, name, kAnswerMs);
    if (!at.isValid()) {
        return false;
    }
    QTreeView* ov = tree->outlineView();
    ov->scrollTo(at);
    DoubleClick(ov->viewport(), ov->visualRect(at).center());
    return true;
}

void Walk::clickWindow(int window, bool twice) {
    SRLiveViewController* live = section<SRLiveViewController>();
    OpenDisplay* view = live->displayManager()->displayAtChannel(window);
    const QPoint middle(view->width() / 2, view->height() / 2);
    if (twice) {
        DoubleClick(view, middle);
    } else {
        QTest::mouseClick(view, Qt::LeftButton, {}, middle);
    }
}

bool Walk::playing(const std::vector<int>& windows, const QString& what) {
    SRLiveViewController* live = section<SRLiveViewController>();
    std::vector<int> not_;
    waitUntil(
        [&] {
            not_.clear();
            for (int w : windows) {
                const auto player = live->playerController()->playerAtIndex(w);
                if (!player || player->playerState() != KXSPlayerStatePlaying) {
                    not_.push_back(w);
                }
            }
            return not_.empty();
        },
        kPlayMs);
    QString list;
    PlayerController* pc = live->playerController();
    for (int w : not_) {
        list += QString(" %1 (\"%2\"%3%4)")
                    .arg(w)
                    .arg(pc->titleAt(w), pc->isStarted(w) ? " started" : " never started",
                         pc->isBusy(w) ? " busy" : "");
    }
    list += QString("; the tree asked for %1 channel(s)").arg(asked_.load());
    return check(not_.empty(), what + ": the windows play", "not playing:" + list);
}

// Every started window on show must show a lit picture that changes between two screenshots a
// second apart. A window that lags behind gets further pairs until the deadline.
bool Walk::picturesMove(const QString& what) {
    SRLiveViewController* live = section<SRLiveViewController>();
    DisplayManager* grid = live->displayManager();
    std::map<int, QRect> pending;
    for (int w : started_) {
        OpenDisplay* v = grid->displayAtChannel(w);
        if (v->isVisible() && !v->geometry().isEmpty()) {
            const QRect r(v->mapToGlobal(QPoint(0, 0)), v->size());
            pending[w] = r.adjusted(3, 3, -3, -3).intersected(QGuiApplication::primaryScreen()->geometry());
        }
    }
    if (!check(!pending.empty(), what + ": started windows are on show", "none on show")) {
        return false;
    }
    const size_t shown = pending.size();
    QImage before = ScreenShot();
    QImage after;
    std::map<int, QString> why;
    QElapsedTimer clock;
    clock.start();
    while (!pending.empty() && clock.elapsed() < kPictureMs) {
        QTest::qWait(1000);
        after = ScreenShot();
        for (auto it = pending.begin(); it != pending.end();) {
            const double lit = LitShare(after, it->second);
            const double changed = ChangedShare(before, after, it->second);
            if (lit > 0.2 && changed > 0.005) {
                it = pending.erase(it);
            } else {
                why[it->first] = lit <= 0.2 ? QStringLiteral("black") : QStringLiteral("frozen");
                ++it;
            }
        }
        before = after;
    }
    QString list;
    for (const auto& [w, r] : pending) {
        list += QString(" %1 %2 (\"%3\")").arg(w).arg(why[w]).arg(live->playerController()->titleAt(w));
    }
    if (!pending.empty()) {
        const QString name = QString("shot-%1").arg(++shots_);
        keep(after, name);
        list += " (screenshot " + name + ".png)";
    }
    return check(pending.empty(),
                 QString("%1: the %2 windows on show have moving pictures").arg(what).arg(shown),
                 "not moving:" + list);
}

void Walk::snapshot() {
    SRLiveViewController* live = section<SRLiveViewController>();
    clickWindow(0);
    const size_t from = alerts_.size();
    QTest::mouseClick(live->capImageButton(), Qt::LeftButton);
    const QString alert = nextAlert(from, kAnswerMs);
    const auto m = QRegularExpression(QStringLiteral("(Image-\\d{8}-\\d{6}\\.jpeg)")).match(alert);
    if (!check(alert.startsWith("Image save") && m.hasMatch(), "snapshot: \"Image save\" names the picture",
               alert)) {
        return;
    }
    const QString path = QDir(FilePathManager::imageFolderPath()).filePath(m.captured(1));
    const QImage picture(path);
    check(picture.width() == 320 && picture.height() == 240 &&
              LitShare(picture.convertToFormat(QImage::Format_RGB32), picture.rect()) > 0.2,
          "snapshot: the JPEG holds the camera's picture",
          QString("%1x%2").arg(picture.width()).arg(picture.height()));
    std::printf("WALK-FILE snapshot 0 %s\n", qPrintable(path));
}

// ---- paging and the record button's look -------------------------------------------------

// Layout 4 paged with the control bar's arrows: windows 5-8 take the grid with their moving
// pictures, the pages wrap back to windows 1-4 and, backwards, to 13-16; in single-window mode
// the arrows step one window. Ends in layout 16 as it began.
void Walk::pageThroughLayoutFour() {
    SRLiveViewController* live = section<SRLiveViewController>();
    DisplayManager* grid = live->displayManager();
    // The windows that do not show as the page from first (count windows) should: none when right.
    auto wrongWindows = [&](int first, int count) {
        QString wrong;
        for (int w = 0; w < DisplayManager::kDisplayCount; ++w) {
            const bool want =
                (w - first + DisplayManager::kDisplayCount) % DisplayManager::kDisplayCount < count;
            if (grid->displayAtChannel(w)->isVisible() != want) {
                wrong += QString(" %1").arg(w + 1);
            }
        }
        return wrong.isEmpty() ? wrong : "wrong windows:" + wrong;
    };
    auto click = [](QPushButton* b, int times = 1) {
        for (int k = 0; k < times; ++k) {
            QTest::mouseClick(b, Qt::LeftButton);
        }
    };
    QTest::mouseClick(live->layoutButton(4), Qt::LeftButton);
    click(live->nextGroupButton());
    QString wrong = wrongWindows(4, 4);
    check(wrong.isEmpty() && grid->currentSelected() == 4,
          "layout 4, next page: windows 5-8, the first selected",
          wrong + QString(" selected %1").arg(grid->currentSelected() + 1));
    picturesMove("layout 4, windows 5-8");
    click(live->nextGroupButton(), 3);
    wrong = wrongWindows(0, 4);
    check(wrong.isEmpty(), "layout 4: past windows 13-16 the pages wrap to windows 1-4", wrong);
    click(live->previousGroupButton());
    wrong = wrongWindows(12, 4);
    check(wrong.isEmpty(), "layout 4, previous page from the first: windows 13-16", wrong);
    picturesMove("layout 4, windows 13-16");
    click(live->nextGroupButton());

    // Single-window mode: the arrows step one window.
    clickWindow(1, true);
    click(live->nextGroupButton());
    wrong = wrongWindows(2, 1);
    check(grid->isExclusive() && wrong.isEmpty() && grid->currentSelected() == 2,
          "single window, next: window 3 alone",
          wrong + QString(" selected %1").arg(grid->currentSelected() + 1));
    picturesMove("single window 3");
    click(live->previousGroupButton(), 3);
    wrong = wrongWindows(15, 1);
    check(grid->isExclusive() && wrong.isEmpty() && grid->currentSelected() == 15,
          "single window, previous from window 3 three times: window 16 alone",
          wrong + QString(" selected %1").arg(grid->currentSelected() + 1));
    picturesMove("single window 16");
    clickWindow(15, true);
    QTest::mouseClick(live->layoutButton(16), Qt::LeftButton);
    check(!grid->isExclusive() && wrongWindows(0, 16).isEmpty(), "layout 16 again", wrongWindows(0, 16));
}

// The share of the area's pixels whose colour is near the given one.
double ColourShare(const QImage& img, const QRect& r, QRgb colour) {
    int near = 0;
    int all = 0;
    for (int y = r.top(); y <= r.bottom(); y += 2) {
        const auto* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        for (int x = r.left(); x <= r.right(); x += 2) {
            const QRgb p = line[x];
            const int d = std::max({std::abs(qRed(p) - qRed(colour)), std::abs(qGreen(p) - qGreen(colour)),
                                    std::abs(qBlue(p) - qBlue(colour))});
            near += d < 80 ? 1 : 0;
            ++all;
        }
    }
    return all > 0 ? static_cast<double>(near) / all : 0;
}

// The share of the widget's pixels on the X screen that are the recording red.
double RedShareOnScreen(QWidget* w) {
    const QImage shot = ScreenShot();
    return ColourShare(shot, QRect(w->mapToGlobal(QPoint(0, 0)), w->size()).intersected(shot.rect()),
                       qRgb(210, 30, 40));
}

// Record on window 0: the button turns red while it records, shows the selected window's state
// when another window is chosen, and is plain again once a second click has stopped it.
void Walk::recordButtonShowsRecording() {
    SRLiveViewController* live = section<SRLiveViewController>();
    QPushButton* button = live->recordButton();
    clickWindow(0);
    const auto player = live->playerController()->playerAtIndex(0);
    auto looks = [&](bool recording) {
        double share = 0;
        waitUntil(
            [&] {
                share = RedShareOnScreen(button);
                return recording ? share > 0.3 : share < 0.05;
            },
            kAnswerMs);
        return QString("%1 of the button red, image \"%2\", tooltip \"%3\"")
            .arg(share, 0, 'f', 2)
            .arg(PlayerController::imageNameOf(button), button->toolTip());
    };
    QString seen = looks(false);
    check(RedShareOnScreen(button) < 0.05 && button->toolTip() == "Record",
          "record button: plain while nothing records, tooltip \"Record\"", seen);
    QTest::mouseClick(button, Qt::LeftButton);
    seen = looks(true);
    check(player && player->isRecording() && RedShareOnScreen(button) > 0.3,
          "record button: red while window 1 records", seen);
    clickWindow(1);
    seen = looks(false);
    check(RedShareOnScreen(button) < 0.05,
          "record button: plain with window 2 selected, which does not record", seen);
    clickWindow(0);
    seen = looks(true);
    check(RedShareOnScreen(button) > 0.3, "record button: red again with window 1 selected", seen);
    QTest::mouseClick(button, Qt::LeftButton);
    seen = looks(false);
    check(player && !player->isRecording() && RedShareOnScreen(button) < 0.05 &&
              button->toolTip() == "Record",
          "record button: plain again once the second click has stopped the recording", seen);
}

// An MP4 file of the folder that is not among before; empty when there is none.
QString NewFile(const QDir& folder, const QStringList& before) {
    for (const QString& f : folder.entryList({"*.mp4"}, QDir::Files)) {
        if (!before.contains(f)) {
            return f;
        }
    }
    return QString();
}

// A 5 s recording ended by a second click; or (atQuit) one left running, which the program's
// quit then ends, walk.py reading the file once the program has ended.
void Walk::recording(bool atQuit) {
    const QString what = atQuit ? "recording at quit" : "recording";
    SRLiveViewController* live = section<SRLiveViewController>();
    const auto player = live->playerController()->playerAtIndex(0);
    const QDir folder(FilePathManager::videoFolderPath());
    const QStringList before = folder.entryList({"*.mp4"}, QDir::Files);
    QTest::mouseClick(live->recordButton(), Qt::LeftButton);
    QElapsedTimer clock;
    clock.start();
    check(player && player->isRecording(), what + ": Record starts the recording", "not recording");
    QTest::qWait(atQuit ? 3000 : 5000); // the length of the recording (before the quit)
    if (!atQuit) {
        QTest::mouseClick(live->recordButton(), Qt::LeftButton);
    }
    const double seconds = clock.elapsed() / 1000.0;
    QString made;
    waitUntil(
        [&] {
            made = NewFile(folder, before);
            return !made.isEmpty() && (atQuit || (player && !player->isRecording()));
        },
        kAnswerMs);
    if (check(!made.isEmpty(),
              what + (atQuit ? ": the recording's file is made" : ": Record again ends it in an MP4 file"),
              "no new file in " + folder.path())) {
        std::printf("WALK-FILE %s %.2f %s\n", atQuit ? "recording-at-quit" : "recording", seconds,
                    qPrintable(folder.filePath(made)));
    }
}

// Opens the connection form of the node, saves it unchanged and checks that the platform
// server keeps the node (and a DVR's cameras) exactly as it was.
void Walk::editUnchanged(const QString& name, bool throughDialog) {
    const QString what =
        QString("%1 saved unchanged (%2)").arg(name, throughDialog ? "tree dialog" : "device form");
    auto* manager = section<SRManagerViewController>();
    const std::map<int, QJsonObject> before = nodesById();
    int nodeId = 0;
    for (const auto& [id, n] : before) {
        nodeId = n.value("name").toString() == name ? id : nodeId;
    }
    if (!check(nodeId != 0, what + ": the platform server has the node", "no node")) {
        return;
    }
    clickNode(manager->viewController(), name);
    const size_t from = alerts_.size();
    if (throughDialog) {
        confirmConnectionDialog_ = true;
        dialogClock_.invalidate();
        QListWidget* actions = manager->actionList();
        QTest::mouseClick(actions->viewport(), Qt::LeftButton, {},
                          actions->visualItemRect(actions->item(0)).center());
    } else {
        auto* pane = qobject_cast<SRDeviceConfigViewController*>(manager->deviceCfgViewController());
        if (!check(pane != nullptr && pane->isVisible(), what + ": the configuration pane shows", "none")) {
            return;
        }
        QTest::mouseClick(pane->actionButton(10), Qt::LeftButton);
        SRDeviceViewController* form = nullptr;
        waitUntil(
            [&] {
                form = pane->rightLayoutView()->findChild<SRDeviceViewController*>();
                return form != nullptr && form->isVisible();
            },
            kAnswerMs);
        if (!check(form != nullptr, what + ": the form opens", "no form")) {
            return;
        }
        QTest::mouseClick(form->findChild<QPushButton*>("deviceFormOK"), Qt::LeftButton);
    }
    const QString alert = nextAlert(from, kAnswerMs);
    confirmConnectionDialog_ = false;
    if (!check(alert.contains("Modify Success"), what + ": \"Modify Success\"", alert)) {
        return;
    }
    // The node and, for a DVR, its cameras: every field the server had is as it was (the
    // connection string byte for byte).
    const std::map<int, QJsonObject> after = nodesById();
    QString changed;
    for (const auto& [id, n] : before) {
        if (id != nodeId && n.value("parent").toInt() != nodeId) {
            continue;
        }
        const QJsonObject now = after.count(id) != 0 ? after.at(id) : QJsonObject();
        for (auto it = n.begin(); it != n.end(); ++it) {
            if (now.value(it.key()) != it.value()) {
                changed += QString(" node %1 %2: %3 -> %4")
                               .arg(id)
                               .arg(it.key(), it.value().toVariant().toString(),
                                    now.value(it.key()).toVariant().toString());
            }
        }
    }
    check(changed.isEmpty(), what + ": the platform server's record is unchanged", changed);
}

bool Walk::addThroughForm(SRManagerViewController* manager, const std::vector<FormField>& fields,
                          const QString& what) {
    QTest::mouseClick(manager->addIPBt(), Qt::LeftButton);
    SRDeviceViewController* form = manager->deviceViewController();
    if (!check(form != nullptr && form->isVisible(), what + ": the form opens", "no form")) {
        return false;
    }
    for (const auto& [field, text] : fields) {
        QLineEdit* edit = (form->*field)();
        edit->setFocus();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, text);
    }
    const size_t from = alerts_.size();
    QTest::mouseClick(form->saveButton(), Qt::LeftButton);
    const QString alert = nextAlert(from, kAnswerMs);
    return check(alert.contains("Add Success"), what + ": \"Add Success\"", alert);
}

// A device added through the device form as a person fills it (a name, the address and the
// password; the rest as offered): "Add Success", the platform server keeps it, and the manager's
// tree shows it without a restart (it follows the server's push of the new node).
void Walk::addDevice() {
    const QString name = QStringLiteral("Walk camera");
    const QString what = QStringLiteral("a device added through the form");
    auto* manager = section<SRManagerViewController>();
    if (!addThroughForm(manager,
                        {{&SRDeviceViewController::nameTextField, name},
                         {&SRDeviceViewController::ipOrSRIDTextField, QStringLiteral("127.0.0.1")},
                         {&SRDeviceViewController::passwordTextField, QStringLiteral("walk-pw")}},
                        what)) {
        return;
    }
    bool kept = false;
    for (const auto& [id, n] : nodesById()) {
        kept = kept || n.value("name").toString() == name;
    }
    check(kept, what + ": the platform server keeps it", "no node");
    check(nodeRow(manager->viewController(), name, kAnswerMs).isValid(), what + ": the tree shows it",
          "no row");
}

// A directory added under a chosen one through the manager's directory pane is made once:
// the platform server holds exactly one of that name, under the chosen directory, and the
// manager's tree shows exactly one.
void Walk::addDirectoryOnce() {
    const QString name = QStringLiteral("Walk room");
    const QString parentName = QStringLiteral("Demo site");
    const QString what = QStringLiteral("a directory added under \"Demo site\"");
    auto* manager = section<SRManagerViewController>();
    int parentId = 0;
    for (const auto& [id, n] : nodesById()) {
        parentId = n.value("name").toString() == parentName ? id : parentId;
    }
    if (!check(parentId != 0 && clickNode(manager->viewController(), parentName),
               what + ": the tree shows the directory to add under", "no row")) {
        return;
    }
    QTest::mouseClick(manager->addDirBt(), Qt::LeftButton);
    SRDirectoryViewController* pane = manager->directoryViewController();
    if (!check(pane != nullptr && pane->isVisible(), what + ": the directory pane opens", "no pane")) {
        return;
    }
    QTest::keyClicks(pane->nameTextField(), name);
    const size_t from = alerts_.size();
    QTest::mouseClick(pane->okButton(), Qt::LeftButton);
    const QString alert = nextAlert(from, kAnswerMs);
    if (!check(alert.contains("Add Success"), what + ": \"Add Success\"", alert)) {
        return;
    }
    QStringList held;
    for (const auto& [id, n] : nodesById()) {
        if (n.value("name").toString() == name) {
            held << QString("parent %1 type %2").arg(n.value("parent").toInt()).arg(n.value("type").toInt());
        }
    }
    check(held == QStringList{QString("parent %1 type 0").arg(parentId)},
          what + ": the platform server holds exactly one, under it", held.join(", "));
    DeviceViewController* tree = manager->viewController();
    auto rowsNamed = [&] {
        return tree->model()->match(tree->model()->index(0, 0), Qt::DisplayRole, name, -1,
                                    Qt::MatchExactly | Qt::MatchRecursive);
    };
    // The server's push of the new directory reaches the tree within a few ticks.
    waitUntil([&] { return !rowsNamed().isEmpty(); }, kAnswerMs);
    QTest::qWait(1000); // a second row would come in the next ticks
    const QModelIndexList rows = rowsNamed();
    check(rows.size() == 1 && rows[0].parent().data(Qt::DisplayRole).toString() == parentName,
          what + ": the tree shows exactly one, under it", QString("%1 row(s)").arg(rows.size()));
}

// A DVR added through the device form at the demo DVR's address, as a person fills it (name,
// address, the DVR's port and password, 4 channels): the server numbers its cameras from 0,
// as the DVR does, and a double click in a new live view plays every channel in its own
// window, each with its own picture: the band of the channel's colour on top of the demo's
// clips (0 red, 1 green, 2 blue, 3 yellow).
void Walk::addDvrPlaysEveryChannel() {
    const QString name = QStringLiteral("Walk DVR");
    const QString what = QStringLiteral("a DVR added through the form");
    auto* manager = section<SRManagerViewController>();
    QString port;
    for (const auto& [id, n] : nodesById()) {
        if (n.value("name").toString() == QString::fromUtf8(kDvr)) {
            port = QRegularExpression(QStringLiteral("DevPort=(\\d+)"))
                       .match(n.value("conn").toString())
                       .captured(1);
        }
    }
    if (!check(!port.isEmpty(), what + ": the demo DVR's port is known", "no port")) {
        return;
    }
    if (!addThroughForm(manager,
                        {{&SRDeviceViewController::nameTextField, name},
                         {&SRDeviceViewController::ipOrSRIDTextField, QStringLiteral("127.0.0.1")},
                         {&SRDeviceViewController::portTextField, port},
                         {&SRDeviceViewController::passwordTextField, QStringLiteral("pw-3141")},
                         {&SRDeviceViewController::channelNoOrNumTextField, QStringLiteral("4")}},
                        what)) {
        return;
    }
    QStringList channels;
    for (int i = 1; i <= 4; ++i) {
        for (const auto& [id, n] : nodesById()) {
            if (n.value("name").toString() == QString("%1 %2").arg(name).arg(i)) {
                channels << QString::number(n.value("channel").toInt());
            }
        }
    }
    check(channels == QStringList{"0", "1", "2", "3"},
          what + ": the server keeps its cameras as channels 0-3", channels.join(","));
    // Its last camera in the tree: every channel reached the client.
    if (!check(nodeRow(manager->viewController(), name + " 4", kAnswerMs).isValid(),
               what + ": the tree shows its cameras", "no row")) {
        return;
    }

    SRLiveViewController* live = openSection(&SR2MainWindowController::_realPlay, "Live Play again");
    if (!check(live != nullptr && doubleClickNode(live->deviceController(), name),
               what + ": a double click in the live view's tree", "no row")) {
        return;
    }
    // The new live view's windows: the DVR's four channels, in windows 0-3.
    started_ = {0, 1, 2, 3};
    if (!playing({0, 1, 2, 3}, what) || !picturesMove(what)) {
        return;
    }
    const QRgb colours[] = {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255), qRgb(255, 255, 0)};
    const char* const names[] = {"red", "green", "blue", "yellow"};
    const QImage shot = ScreenShot();
    QString wrong;
    for (int w = 0; w < 4; ++w) {
        OpenDisplay* v = live->displayManager()->displayAtChannel(w);
        // The band: the picture's top third, drawn over the whole window.
        const QRect band(v->mapToGlobal(QPoint(v->width() / 10, v->height() / 20)),
                         QSize(v->width() * 8 / 10, v->height() / 5));
        QString seen;
        for (int c = 0; c < 4; ++c) {
            if (ColourShare(shot, band, colours[c]) > 0.6) {
                seen += QString(" %1").arg(QString::fromUtf8(names[c]));
            }
        }
        if (seen != QString(" %1").arg(QString::fromUtf8(names[w]))) {
            wrong +=
                QString(" window %1 shows%2 for %3")
                    .arg(w)
                    .arg(seen.isEmpty() ? QStringLiteral(" no band") : seen, QString::fromUtf8(names[w]));
        }
    }
    if (!wrong.isEmpty()) {
        keep(shot, "dvr-channels");
        wrong += " (screenshot dvr-channels.png)";
    }
    check(wrong.isEmpty(), what + ": every channel plays its own picture", wrong);
}

void Walk::first() {
    if (!signIn("sign in")) {
        return;
    }
    SRLiveViewController* live = openSection(&SR2MainWindowController::_realPlay, "Live Play");
    if (!check(live != nullptr, "Live Play shows the live view", "another section")) {
        return;
    }
    check(QTest::qWaitForWindowExposed(mainWindow()), "the main window is drawn", "not exposed");
    DeviceViewController* tree = live->deviceController();

    // One camera, in the selected window 0.
    if (!check(doubleClickNode(tree, QString::fromUtf8(kCameras[0])), "the tree shows the camera",
               "no row")) {
        return;
    }
    started_.insert(0);
    playing({0}, "one camera");
    picturesMove("one camera");

    // Sixteen windows: each selected, then a camera double-clicked into it.
    for (int w = 1; w < DisplayManager::kDisplayCount; ++w) {
        clickWindow(w);
        doubleClickNode(tree, QString::fromUtf8(kCameras[w % 3]));
        started_.insert(w);
    }
    std::vector<int> all(started_.begin(), started_.end());
    playing(all, "16 windows");
    picturesMove("16 windows");

    for (int layout : {4, 9, 16}) {
        QTest::mouseClick(live->layoutButton(layout), Qt::LeftButton);
        picturesMove(QString("layout %1").arg(layout));
    }
    pageThroughLayoutFour();
    clickWindow(5, true);
    check(live->displayManager()->isExclusive(), "double click: single-window mode", "not single");
    picturesMove("single window");
    clickWindow(5, true);
    check(!live->displayManager()->isExclusive(), "double click again: the layout back", "still single");
    picturesMove("single window left");

    QTest::mouseClick(live->fullScreenButton(), Qt::LeftButton);
    waitUntil([&] { return mainWindow()->isFullScreen(); }, kAnswerMs);
    check(live->displayManager()->isFullScreen(), "Full Screen", "not full screen");
    picturesMove("full screen");
    QWidget* focus = QApplication::focusWidget();
    if (check(focus != nullptr, "Escape: a widget has the keyboard", "no focus")) {
        QTest::keyClick(focus, Qt::Key_Escape);
    }
    waitUntil([&] { return !mainWindow()->isFullScreen(); }, kAnswerMs);
    check(!live->displayManager()->isFullScreen(), "Escape leaves full screen", "still full screen");
    picturesMove("full screen left");

    snapshot();
    recording();
    recordButtonShowsRecording();

    // The connection forms, saved as they open.
    openSection(&SR2MainWindowController::_deviceManagerBt, "Device Manager");
    if (check(section<SRManagerViewController>() != nullptr, "Device Manager shows the manager",
              "another section")) {
        editUnchanged(QString::fromUtf8(kCameras[0]), false);
        editUnchanged(QString::fromUtf8(kCameras[0]), true);
        editUnchanged(QString::fromUtf8(kDvr), false);
        addDevice();
        addDirectoryOnce();
        // Last: it opens a live view of its own.
        addDvrPlaysEveryChannel();
    }
}

void Walk::again() {
    if (!signIn("after a restart")) {
        return;
    }
    SRLiveViewController* live =
        openSection(&SR2MainWindowController::_realPlay, "after a restart: Live Play");
    if (!check(live != nullptr, "after a restart: the live view", "another section")) {
        return;
    }
    check(QTest::qWaitForWindowExposed(mainWindow()), "after a restart: the main window is drawn",
          "not exposed");
    if (!check(doubleClickNode(live->deviceController(), QString::fromUtf8(kCameras[0])),
               "after a restart: the tree comes back", "no camera row")) {
        return;
    }
    started_.insert(0);
    if (playing({0}, "after a restart")) {
        picturesMove("after a restart");
        recording(true);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4 || (std::string(argv[1]) != "first" && std::string(argv[1]) != "again")) {
        std::fprintf(stderr, "usage: walk_client first|again USER PASSWORD\n");
        return 2;
    }
    const std::string phase = argv[1];
    const std::string user = argv[2];
    const std::string password = argv[3];
    int failures = 0;
    int qtArgc = 1;
    const int status = SornaAppDelegate::runApplication(qtArgc, argv, [&](SornaAppDelegate&) {
        // After the start-up, once the event loop runs.
        QTimer::singleShot(0, [&] {
            Walk walk(user, password);
            if (phase == "first") {
                walk.first();
            } else {
                walk.again();
            }
            failures = walk.failures();
            std::printf("WALK %s: %d failed\n", phase.c_str(), failures);
            std::fflush(stdout);
            // Quit as a user does: the main window closes, the application ends with it.
            if (SR2MainWindowController* mw = Walk::mainWindow(); mw != nullptr && mw->isVisible()) {
                mw->close();
            } else {
                QApplication::quit();
            }
        });
    });
    return failures != 0 ? 1 : status;
}
