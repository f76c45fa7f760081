/*
 * Runs one live player per grid window. Players are made and stopped on the global queue, and PTZ
 * and talk orders run on a per-window worker. Each result comes back on the main queue through a
 * shared QPointer that reads null once the controller is gone, so late results are dropped. Each
 * Window's flags record where its player is in the make, start, stop and restart cycle, and
 * didMakePlayer and didStopPlayer read and clear them. A status tick writes each player's state
 * into its window's title and restarts windows that failed or gave no response after
 * kReconnectTicks ticks. onWaitStopAll hands the remaining players to stop tasks and detaches the
 * controller from the grid and its keeper.
 */
#include "PlayerController.h"

#include "ConfigParamTool.h"
#include "FilePathManager.h"
#include "KXSPlayer.h"
#include "OpenDisplay.h"
#include "SRAlert.h"
#include "SRLiveBarImages.h"
#include "SRLocalizable.h"
#include "TBX_LOG_Server.h"

#include <QAbstractButton>
#include <QFileInfo>

#include <atomic>
#include <charconv>
#include <string>

namespace {

constexpr const char* kStartLive = "NewPlayerStartLiveNotificatinn";
constexpr const char* kStopLive = "StopChannelLiveNotification";
constexpr const char* kPtz = "ptzcontroller";
constexpr const char* kImageName = "imageName";

using gridplayers::StopUntilDone;

// A number of the user info as int, also when it comes as text; fallback when absent or of
// another kind.
int IntOf(const tbxpf::UserInfo& info, const char* key, int fallback) {
    if (const std::string* s = gridplayers::ValueOf<std::string>(info, key)) {
        int out = fallback;
        // from_chars leaves out unchanged when the text does not start with a number, so "abc"
        // gives the fallback and "12x" gives 12.
        std::from_chars(s->data(), s->data() + s->size(), out);
        return out;
    }
    return gridplayers::IntOf(info, key, fallback);
}

// The live players' delegate: it outlives every player it was given (each stop task holds
// it), so a recording that ends while the controller goes reaches nobody.
class RecordRelay : public KXPlayerDelegate {
  public:
    explicit RecordRelay(gridplayers::SelfRef<PlayerController> self) : self_(std::move(self)) {}
    void playerFeedbackFilishRecord(KXSPlayer* player, const std::string&) override { post(player, 0); }
    void playerFeedbackRecordFailed(KXSPlayer* player, int32_t failure, const std::string&) override {
        post(player, failure);
    }

  private:
    // The report moves to the main queue; the raw player pointer is only compared there against
    // the selected window's player, never dereferenced.
    void post(KXSPlayer* player, int32_t failure) {
        gridplayers::SelfRef<PlayerController> self = self_;
        tbxpf::DispatchQueue::mainQueue().async([self, player, failure] {
            if (!self->isNull()) {
                (*self)->recordingEnded(player, failure);
            }
        });
    }
    gridplayers::SelfRef<PlayerController> self_;
};

} // namespace

struct PlayerController::Window {
    // Set only once the made player is started; reset when its stop finishes or onWaitStopAll lets
    // it go.
    std::shared_ptr<KXSPlayer> player;
    bool making = false;   // a player is being made on the global queue
    bool dropMade = false; // a stop came while making: the player made is not started
    bool stopping = false; // the player's stop runs
    // Set by restartPlayerAtIndex or startAll; didStopPlayer then starts the window again with
    // startedItem.
    bool restartAfterStop = false;
    // Its stream gave no media ("No response"): stopped, it keeps the text and is started again
    // after kReconnectTicks ticks, as a failed window is.
    bool retryNoResponse = false;
    bool started = false; // set at the first start, never cleared
    // The node of the last start, kept across stops so restarts, retries and startAll can reuse
    // it.
    std::shared_ptr<KXSDevNodeItem> startedItem;
    uint32_t reconnect = 0; // consecutive failed ticks
    QString title;
    // PTZ and talk of the window, in order; shared so that the last stop task can end it.
    std::shared_ptr<tbxpf::ConcurrentQueue> worker;
};

// The controller as the main queue's tasks see it: null once it is gone.
using SelfRef = gridplayers::SelfRef<PlayerController>;

PlayerController::PlayerController(QObject* parent)
    : QObject(parent), keeper_(std::make_shared<gridplayers::ViewKeeper>()),
      statusTick_(this, [this] { handlePlayerStatus(); }) {
    for (auto& w : windows_) {
        w = std::make_unique<Window>();
    }
    // self is the shared QPointer copied into the queued tasks; it reads null once the controller
    // is destroyed, which is how their late results are dropped.
    auto self = std::make_shared<QPointer<PlayerController>>(this);
    self_ = self;
    relay_ = std::make_shared<RecordRelay>(self);
    startObserver_ = gridplayers::ObserveOnMain(kStartLive, self, &PlayerController::onStartChannelNotify);
    stopObserver_ = gridplayers::ObserveOnMain(
        kStopLive, self, [](PlayerController& c, const tbxpf::Notification&) { c.onStopOne(); });
    ptzObserver_ = gridplayers::ObserveOnMain(kPtz, self, &PlayerController::onPTZControlNotify);
}

PlayerController::~PlayerController() {
    // The observers go first so no notification starts or stops a player during teardown;
    // onWaitStopAll runs only if it has not run already, since it resets keeper_.
    startObserver_.reset();
    stopObserver_.reset();
    ptzObserver_.reset();
    if (keeper_) {
        onWaitStopAll(nullptr);
    }
}

void PlayerController::setDisplayManager(DisplayManager* grid) {
    grid_ = grid;
}

void PlayerController::onStartChannelNotify(const tbxpf::Notification& n) {
    auto it = n.userInfo.find("deviceNode");
    if (it == n.userInfo.end()) {
        return;
    }
    // Notifications without a non-null shared_ptr<KXSDevNodeItem> under deviceNode are ignored; a
    // missing index becomes -1, the selected window.
    const auto* node = std::any_cast<std::shared_ptr<KXSDevNodeItem>>(&it->second);
    if (node == nullptr || !*node) {
        return;
    }
    startPlayerAtIndex(IntOf(n.userInfo, "index", -1), *node);
}

void PlayerController::startPlayerAtIndex(int index, std::shared_ptr<KXSDevNodeItem> node) {
    if (!keeper_ || !node) {
        return;
    }
    if (index == -1) {
        index = grid_ ? static_cast<int>(grid_->currentSelected()) : 0;
    }
    if (index < 0 || index >= kWindowCount) {
        return;
    }
    Window& w = *windows_[index];
    // A window that has a player or is making one refuses the start, so repeated start
    // notifications make just one player.
    if (w.player || w.making) {
        return;
    }
    statusTick_.start();
    w.retryNoResponse = false;
    w.making = true;
    w.dropMade = false;
    SelfRef self = self_;
    const std::string devId = node->devId();
    // Making the camera may ask the platform: not on the GUI thread.
    tbxpf::DispatchQueue::globalQueue().async([self, index, node, devId] {
        std::shared_ptr<KXSPlayer> player(KXSPlayer::initWithDeviceId(devId).release());
        tbxpf::DispatchQueue::mainQueue().async([self, index, node, player] {
            if (!self->isNull()) {
                (*self)->didMakePlayer(index, node, player);
            }
        });
    });
}

void PlayerController::didMakePlayer(int index, std::shared_ptr<KXSDevNodeItem> node,
                                     std::shared_ptr<KXSPlayer> player) {
    Window& w = *windows_[index];
    const bool drop = w.dropMade;
    w.making = false;
    w.dropMade = false;
    // The made player is dropped when a stop came while it was made, the controller has been shut
    // down, the grid is gone or the window got a player meanwhile; the view is then cleared.
    if (!player || drop || !keeper_ || !grid_ || w.player) {
        clearView(index);
        return;
    }
    player->setItem(node);
    player->setStreamType(-1);
    player->setOpenDisplay(grid_->displayAtChannel(index));
    // The longest local recording is the System pane's setting.
    player->setMaxRecordTime(ConfigParamTool::maxSecondRecord());
    // Only the selected window's player is audible.
    player->setMute(static_cast<uint32_t>(index) != grid_->currentSelected());
    w.started = true;
    w.startedItem = node;
    w.reconnect = 0;
    w.player = player;
    player->setDelegate(relay_.get());
    player->start();
}

void PlayerController::stopPlayerAtIndex(int index) {
    if (index < 0 || index >= kWindowCount) {
        return;
    }
    Window& w = *windows_[index];
    // A stop cancels a pending restart and marks a player still being made to be dropped when it
    // arrives.
    w.restartAfterStop = false;
    if (w.making) {
        w.dropMade = true;
    }
    if (w.retryNoResponse) {
        // A stop asked for while the window waits to retry: it stays empty.
        w.retryNoResponse = false;
        if (!w.player && !w.making) {
            clearView(index);
        }
    }
    // One stop task per player: a second stop while the first runs does nothing.
    if (!w.player || w.stopping || !keeper_) {
        return;
    }
    w.stopping = true;
    std::shared_ptr<KXSPlayer> player = w.player;
    SelfRef self = self_;
    // The task holds the views keeper and the relay so both outlive the blocking stop, even if the
    // controller is destroyed meanwhile.
    std::shared_ptr<gridplayers::ViewKeeper> keeper = keeper_;
    std::shared_ptr<KXPlayerDelegate> relay = relay_;
    tbxpf::DispatchQueue::globalQueue().async(gridplayers::CountedStop([self, keeper, relay, player, index] {
        StopUntilDone(*player);
        tbxpf::DispatchQueue::mainQueue().async([self, player, index] {
            if (!self->isNull()) {
                (*self)->didStopPlayer(index, player);
            }
        });
    }));
}

void PlayerController::didStopPlayer(int index, const std::shared_ptr<KXSPlayer>& player) {
    Window& w = *windows_[index];
    // A result for a player the window no longer holds is ignored, for example after onWaitStopAll
    // has let it go.
    if (w.player != player) {
        return;
    }
    w.player.reset();
    w.stopping = false;
    w.reconnect = 0;
    if (w.restartAfterStop) {
        w.restartAfterStop = false;
        // A restart keeps the window's text (why it restarts) until the new player's state
        // replaces it; the old picture goes.
        if (OpenDisplay* view = grid_ ? grid_->displayAtChannel(index) : nullptr) {
            view->clear();
        }
        startPlayerAtIndex(index, w.startedItem);
        return;
    }
    if (w.retryNoResponse) {
        // It waits black with its text for its retry.
        if (OpenDisplay* view = grid_ ? grid_->displayAtChannel(index) : nullptr) {
            view->clear();
        }
        return;
    }
    clearView(index);
}

void PlayerController::restartPlayerAtIndex(int index) {
    if (index < 0 || index >= kWindowCount) {
        return;
    }
    Window& w = *windows_[index];
    if (!w.player) {
        return;
    }
    // The player's own item is kept when it has one; otherwise the node it was started with stays.
    if (std::shared_ptr<KXSDevNodeItem> item = w.player->item()) {
        w.startedItem = item;
    }
    // Order matters: stopPlayerAtIndex clears restartAfterStop, so the flag is set after it; if a
    // stop is already running, the flag makes that stop restart the window.
    stopPlayerAtIndex(index);
    w.restartAfterStop = true;
}

void PlayerController::startAll() {
    for (int i = 0; i < kWindowCount; ++i) {
        Window& w = *windows_[i];
        if (!w.started || !w.startedItem) {
            continue;
        }
        // A window still stopping is restarted when its stop ends; one making a player or playing
        // is left alone.
        if (w.stopping) {
            w.restartAfterStop = true;
        } else if (!w.player && !w.making) {
            startPlayerAtIndex(i, w.startedItem);
        }
    }
}

void PlayerController::onStopAll() {
    for (int i = 0; i < kWindowCount; ++i) {
        stopPlayerAtIndex(i);
    }
}

void PlayerController::onStopOne() {
    if (grid_) {
        stopPlayerAtIndex(static_cast<int>(grid_->currentSelected()));
    }
}

void PlayerController::onWaitStopAll(QObject* keeper) {
    if (!keeper_) {
        return;
    }
    // One task per window decrements the count, player or not, so it reaches zero once, in the
    // last task to end, which logs the end.
    struct Latch {
        std::atomic<int> left{kWindowCount};
    };
    auto latch = std::make_shared<Latch>();
    std::shared_ptr<gridplayers::ViewKeeper> views = keeper_;
    std::shared_ptr<KXPlayerDelegate> relay = relay_;
    for (int i = 0; i < kWindowCount; ++i) {
        Window& w = *windows_[i];
        // A window already stopping has its own task, which holds the views as well.
        std::shared_ptr<KXSPlayer> player = w.stopping ? nullptr : w.player;
        // Moving the worker out leaves the window without one, so a later workerOf makes a new
        // queue.
        std::shared_ptr<tbxpf::ConcurrentQueue> worker = std::move(w.worker);
        w.player.reset();
        // A player still being made is marked to be dropped; with keeper_ reset below,
        // didMakePlayer discards it anyway.
        w.dropMade = w.making;
        tbxpf::DispatchQueue::globalQueue().async(
            gridplayers::CountedStop([latch, views, relay, player, worker, i]() mutable {
                // The window's PTZ and talk orders first: they were given before the stop.
                worker.reset();
                if (player) {
                    if (player->hasAudioRecorder()) {
                        player->stopPPTTalk();
                    }
                    StopUntilDone(*player);
                    player.reset();
                    TBX_F_LOG_SR_WriteLogF(3, "stop %d", i);
                }
                if (latch->left.fetch_sub(1) == 1) {
                    TBX_F_LOG_SR_WriteLogF(3, "stop all end");
                }
            }));
    }
    // From here keeper_ is null, so starts, stops and a second onWaitStopAll return early; the
    // keeper takes the given object before the controller releases it.
    grid_ = nullptr;
    statusTick_.stop();
    keeper_->object = keeper;
    keeper_.reset();
}

std::shared_ptr<KXSPlayer> PlayerController::playerAtIndex(int index) const {
    if (index < 0 || index >= kWindowCount) {
        return nullptr;
    }
    return windows_[index]->player;
}

std::shared_ptr<KXSPlayer> PlayerController::currentPlayer() const {
    return grid_ ? playerAtIndex(static_cast<int>(grid_->currentSelected())) : nullptr;
}

bool PlayerController::isStopping(int index) const {
    return index >= 0 && index < kWindowCount && windows_[index]->stopping;
}

bool PlayerController::isBusy(int index) const {
    if (index < 0 || index >= kWindowCount) {
        return false;
    }
    const Window& w = *windows_[index];
    // Busy means a player exists, is being made or is stopping.
    return w.player || w.making || w.stopping;
}

bool PlayerController::isStarted(int index) const {
    return index >= 0 && index < kWindowCount && windows_[index]->started;
}

std::shared_ptr<KXSDevNodeItem> PlayerController::startedItem(int index) const {
    return index >= 0 && index < kWindowCount ? windows_[index]->startedItem : nullptr;
}

QString PlayerController::titleAt(int index) const {
    return index >= 0 && index < kWindowCount ? windows_[index]->title : QString();
}

uint32_t PlayerController::reconnectCount(int index) const {
    return index >= 0 && index < kWindowCount ? windows_[index]->reconnect : 0;
}

tbxpf::DispatchQueue& PlayerController::workerOf(int index) {
    Window& w = *windows_[index];
    // Made on first use and kept until onWaitStopAll takes it; the index is not checked, so
    // callers pass a valid window.
    if (!w.worker) {
        w.worker = std::make_shared<tbxpf::ConcurrentQueue>(1);
    }
    return *w.worker;
}

void PlayerController::onPTZControlNotify(const tbxpf::Notification& n) {
    if (!grid_) {
        return;
    }
    const int cmd = IntOf(n.userInfo, "ptzcmd", 0);
    const int speed = IntOf(n.userInfo, "ptzspeed", 0);
    std::shared_ptr<KXSPlayer> player;
    int window = -1;
    // A nonzero command starts a motion on the selected window's player, remembered weakly so the
    // memory does not keep a stopped player alive.
    if (cmd != 0) {
        window = static_cast<int>(grid_->currentSelected());
        player = playerAtIndex(window);
        ptzWindow_ = player ? window : -1;
        ptzPlayer_ = player;
    } else {
        // The stop goes where the press went, even if the selection moved meanwhile.
        player = ptzPlayer_.lock();
        window = ptzWindow_;
        if (!player) {
            window = static_cast<int>(grid_->currentSelected());
            player = playerAtIndex(window);
        }
        // The memory is used once: a later stop without a new press goes to the selected window.
        ptzPlayer_.reset();
        ptzWindow_ = -1;
    }
    if (!player) {
        return;
    }
    workerOf(window).async([player, cmd, speed] { player->ptzControlWithCmdEx(cmd, speed); });
}

void PlayerController::onPPTTalk(int value, std::function<void(int)> done) {
    // value -1 starts talking and any other value stops; done gets -1 at once without a player,
    // otherwise the result on the main queue while the controller exists. grid_ is non-null below
    // because currentPlayer found a player.
    std::shared_ptr<KXSPlayer> player = currentPlayer();
    if (!player) {
        done(-1);
        return;
    }
    SelfRef self = self_;
    workerOf(static_cast<int>(grid_->currentSelected())).async([self, player, value, done] {
        const int result = value == -1 ? player->startPPTTalk() : player->stopPPTTalk();
        tbxpf::DispatchQueue::mainQueue().async([self, done, result] {
            if (!self->isNull()) {
                done(result);
            }
        });
    });
}

void PlayerController::onPhoto() {
    std::shared_ptr<KXSPlayer> player = currentPlayer();
    // Without a player the path is empty and the alert shows an empty file name.
    const std::string path =
        player ? player->savePhotosToPath(FilePathManager::imageFolderPath().toStdString()) : std::string();
    runModalAlert(SRLocalizedString("Image save"), QFileInfo(QString::fromStdString(path)).fileName(),
                  SRLocalizedString("OK"));
}

void PlayerController::onVideo(QAbstractButton* button) {
    // The button is remembered so recordingEnded and selectChangeFrom can switch its image:
    // r11_h.png while recording, r11.png otherwise.
    recButton_ = button;
    std::shared_ptr<KXSPlayer> player = currentPlayer();
    if (!player) {
        return;
    }
    if (player->isRecording()) {
        player->stopRecordToPath();
        setImageName(button, QStringLiteral("r11.png"));
    } else {
        player->startRecordToPath(FilePathManager::videoFolderPath().toStdString());
        setImageName(button, QStringLiteral("r11_h.png"));
    }
}

void PlayerController::recordingEnded(KXSPlayer* player, int32_t failure) {
    // The button follows the selected window's player, whoever ended its recording.
    std::shared_ptr<KXSPlayer> current = currentPlayer();
    if (recButton_ && current.get() == player && !current->isRecording()) {
        setImageName(recButton_, QStringLiteral("r11.png"));
    }
    const QString text = textOfRecordFailure(failure);
    // A recording that simply finished passes 0, which has no text and so no alert.
    if (!text.isEmpty()) {
        showAlert(text);
    }
}

QString PlayerController::textOfRecordFailure(int32_t failure) {
    switch (failure) {
    case KXSRecordFailureCodec:
        return SRLocalizedString(
            "Operating Record Failed: the video of this channel is not H.264 and cannot be "
            "recorded");
    case KXSRecordFailureNoFile:
        return SRLocalizedString("Operating Record Failed: no file can be made in the record folder");
    case KXSRecordFailureWrite:
        return SRLocalizedString("Recording stopped: the record file cannot be written (is the disk full?); "
                                 "what was recorded is kept");
    default:
        return QString();
    }
}

QString PlayerController::titleOfState(int32_t state) {
    switch (state) {
    case KXSPlayerStateFailed:
        return SRLocalizedString("Connect to server fail");
    case KXSPlayerStateConnecting:
        return SRLocalizedString("Connect to server...");
    case KXSPlayerStateConnected:
        return SRLocalizedString("Connect to server successfully");
    case KXSPlayerStateNoResponse:
        return SRLocalizedString("No response");
    // Other states, Playing among them, give an empty title.
    default:
        return QString();
    }
}

void PlayerController::clearView(int index) {
    windows_[index]->title.clear();
    gridplayers::ClearWindow(grid_, index);
}

void PlayerController::handlePlayerStatus() {
    for (int i = 0; i < kWindowCount; ++i) {
        Window& w = *windows_[i];
        if (!w.player) {
            // A window making its player keeps its text: a restart's reason, until the new
            // player reports.
            if (w.making) {
                continue;
            }
            if (w.retryNoResponse) {
                // Its text stays while it waits; then it starts again with its node.
                if (++w.reconnect >= kReconnectTicks) {
                    w.reconnect = 0;
                    startPlayerAtIndex(i, w.startedItem);
                }
                continue;
            }
            // A window with no player, nothing being made and no retry pending is cleared on each
            // tick.
            clearView(i);
            continue;
        }
        if (w.stopping) {
            // Its state is being torn down; the title stays until the stop has finished.
            continue;
        }
        const int32_t state = w.player->playerState();
        if (state == KXSPlayerStatePlaying) {
            w.reconnect = 0;
        } else if (state == KXSPlayerStateFailed) {
            // After kReconnectTicks consecutive Failed ticks the window is restarted; a Playing
            // tick resets the count to 0.
            if (++w.reconnect >= kReconnectTicks) {
                w.reconnect = 0;
                restartPlayerAtIndex(i);
            }
        }
        w.title = titleOfState(state);
        OpenDisplay* view = grid_ ? grid_->displayAtChannel(i) : nullptr;
        if (view != nullptr) {
            view->setTitle(w.title);
            view->_setNeedsDisplay();
        }
        if (state == KXSPlayerStateNoResponse) {
            // The stream has failed: stopped now, started again later like a failed window.
            stopPlayerAtIndex(i);
            // didStopPlayer reads this flag when the stop finishes and keeps the view black with
            // its text instead of clearing it; without a startedItem there is nothing to restart,
            // so the window is cleared.
            w.retryNoResponse = w.startedItem != nullptr;
        }
    }
}

void PlayerController::setStatusTimerEnabled(bool on) {
    statusTick_.setEnabled(on);
}

void PlayerController::selectChangeFrom(int from, int to) {
    // The old window's player is muted and the new one's unmuted, and the record button shows
    // whether the new selection records.
    if (std::shared_ptr<KXSPlayer> old = playerAtIndex(from)) {
        old->setMute(true);
    }
    std::shared_ptr<KXSPlayer> now = playerAtIndex(to);
    if (now) {
        now->setMute(false);
    }
    if (recButton_) {
        setImageName(recButton_,
                     now && now->isRecording() ? QStringLiteral("r11_h.png") : QStringLiteral("r11.png"));
    }
}

void PlayerController::switchChannel(int a, int b) {
    if (a >= 0 && a < kWindowCount && b >= 0 && b < kWindowCount) {
        // The whole window state moves, worker and title included; an index out of range on either
        // side changes nothing.
        std::swap(windows_[a], windows_[b]);
    }
}

QString PlayerController::imageNameOf(const QAbstractButton* button) {
    return button != nullptr ? button->property(kImageName).toString() : QString();
}

void PlayerController::setImageName(QAbstractButton* button, const QString& name) {
    if (button != nullptr) {
        // The name is stored as a dynamic property so imageNameOf can read it back.
        button->setProperty(kImageName, name);
        SRLiveBarApplyImage(button, name);
        button->update();
    }
}
