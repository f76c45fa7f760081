/*
 * Plays device recordings in a grid of windows and keeps a timeline in step with the selected one.
 * Notifications from the panes this controller was given start a search or a playback. Searches
 * run on a search player of their own on a serial worker, and the result list comes back to the
 * main queue. Each window holds one KXSPlayer. A stop runs on the global queue and reports to
 * didStopPlayer, which may start a file that was queued meanwhile. Pause, resume and seek go in
 * order through a second serial worker. A status tick retries stops that were refused and stops
 * players that report no response. Tasks hold self_, a shared QPointer, and check it, so work that
 * finishes after the controller is gone touches nothing.
 */
#include "RecordController.h"

#include "AVMovieView.h"
#include "ConfigParamTool.h"
#include "LocalFileInfo.h"
#include "OpenDisplay.h"
#include "SRAlert.h"
#include "SRLocalizable.h"
#include "TBX_LOG_Server.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

// Values of control's `what`: pause and resume need a playing player, while seek is sent in any
// state.
enum : int { kPause = 1, kResume = 2, kSeek = 3 };

using gridplayers::IntOf;
using gridplayers::StopUntilDone;
using gridplayers::ValueOf;

// A record file posted under "recordfile" is taken whether it was stored as a const or a mutable
// shared pointer. If neither is present the result is null and the posting is ignored.
std::shared_ptr<const KXSRecFile> FileOf(const tbxpf::UserInfo& info) {
    if (const auto* f = ValueOf<std::shared_ptr<KXSRecFile>>(info, "recordfile")) {
        return *f;
    }
    if (const auto* f = ValueOf<std::shared_ptr<const KXSRecFile>>(info, "recordfile")) {
        return *f;
    }
    return nullptr;
}

using SelfRef = gridplayers::SelfRef<RecordController>;

// The players' delegate: it outlives every player it was given (each stop task holds it),
// so a picture shown while the controller goes reaches nobody.
class PositionRelay : public KXPlayerDelegate {
  public:
    explicit PositionRelay(SelfRef self) : self_(std::move(self)) {}
    void playerFeedbackPts(KXSPlayer* player, uint64_t pts) override {
        SelfRef self = self_;
        // The player's report is handed to the main queue, because the windows it is matched
        // against are only touched there.
        tbxpf::DispatchQueue::mainQueue().async([self, player, pts] {
            if (!self->isNull()) {
                (*self)->playerFeedbackPts(player, pts);
            }
        });
    }

  private:
    SelfRef self_;
};

} // namespace

// Both queues are built with a width of 1, so their tasks run one at a time in the order queued.
RecordController::RecordController(QObject* parent)
    : QObject(parent), search_(std::make_shared<SearchState>()),
      searchQueue_(std::make_shared<tbxpf::ConcurrentQueue>(1)),
      controlQueue_(std::make_shared<tbxpf::ConcurrentQueue>(1)),
      self_(std::make_shared<QPointer<RecordController>>(this)),
      keeper_(std::make_shared<gridplayers::ViewKeeper>()),
      statusTick_(this, [this] { handlePlayerStatus(); }) {
    // The relay and the observers get self_, not `this`, so each of their later calls first checks
    // that the controller still exists.
    relay_ = std::make_shared<PositionRelay>(self_);
    searchObserver_ =
        gridplayers::ObserveOnMain(kSearchRecordFile, self_, &RecordController::searchRecordNotification);
    startObserver_ =
        gridplayers::ObserveOnMain(kStartRemoteRecord, self_, &RecordController::startPlaybackNotification);
    localObserver_ =
        gridplayers::ObserveOnMain(kStartLocalRecord, self_, &RecordController::startPlayLocalRecord);
}

// Observers go first so that no new posting arrives during teardown, and the tick is stopped
// before the windows are walked. keeper_ is moved out, so the stop tasks below hold the last
// references to the views and to the relay until each player has stopped.
RecordController::~RecordController() {
    searchObserver_.reset();
    startObserver_.reset();
    localObserver_.reset();
    statusTick_.stop();
    std::shared_ptr<gridplayers::ViewKeeper> keeper = std::move(keeper_);
    std::shared_ptr<KXPlayerDelegate> relay = relay_;
    for (Window& w : windows_) {
        // A window already stopping has its own task, which holds the views as well.
        std::shared_ptr<KXSPlayer> player = w.stopping ? nullptr : std::move(w.player);
        if (player) {
            tbxpf::DispatchQueue::globalQueue().async(
                gridplayers::CountedStop([keeper, relay, player] { StopUntilDone(*player); }));
        }
    }
    std::shared_ptr<SearchState> search = search_;
    // Queued behind any pending search on the same serial worker, so the search player is stopped
    // only after a running search ends.
    searchQueue_->async(gridplayers::CountedStop([search] {
        if (search->player) {
            StopUntilDone(*search->player);
            search->player.reset();
        }
    }));
    // The workers finish what they hold off the GUI thread.
    auto searchQueue = std::move(searchQueue_);
    auto controlQueue = std::move(controlQueue_);
    tbxpf::DispatchQueue::globalQueue().async([searchQueue, controlQueue]() mutable {
        searchQueue.reset();
        controlQueue.reset();
    });
}

void RecordController::setPanes(const void* searchForm, const void* resultList) {
    searchForm_ = searchForm;
    resultList_ = resultList;
}

// Does nothing once the destructor has moved keeper_ out.
void RecordController::keepViewsUntilStopped(QObject* keeper) {
    if (keeper_) {
        keeper_->object = keeper;
    }
}

int RecordController::selected() const {
    // Without a grid the selected window counts as window 0.
    return grid_ ? static_cast<int>(grid_->currentSelected()) : 0;
}

// Seconds of the day, with the date ignored: 01:02:03 gives 3723. Valid times fall in 0..86399.
int32_t RecordController::time2Second(const KXSDateTime& t) {
    return static_cast<int32_t>(t.hour) * 3600 + static_cast<int32_t>(t.minute) * 60 +
           static_cast<int32_t>(t.second);
}

// ---- Search ------------------------------------------------------------------------------

void RecordController::searchRecordNotification(const tbxpf::Notification& n) {
    // Only postings from the search form set by setPanes are taken. A null form takes none.
    if (searchForm_ == nullptr || n.object != searchForm_) {
        return;
    }
    const auto* node = ValueOf<std::shared_ptr<KXSDevNodeItem>>(n.userInfo, "devicenode");
    const auto* start = ValueOf<KXSDateTime>(n.userInfo, "starttime");
    const auto* end = ValueOf<KXSDateTime>(n.userInfo, "endtime");
    if (node == nullptr || !*node || start == nullptr || end == nullptr) {
        return;
    }
    // A posting without "filetype" searches with type 255.
    const uint32_t type = static_cast<uint32_t>(IntOf(n.userInfo, "filetype", 255));
    // The device node is recorded on the GUI thread before the search starts, so it is set even if
    // the search fails.
    deviceNodeItem_ = *node;
    const std::string devId = (*node)->devId();
    std::shared_ptr<SearchState> search = search_;
    SelfRef self = self_;
    const KXSDateTime from = *start;
    const KXSDateTime to = *end;
    // Everything the worker needs is copied into the task, and the controller is reached only
    // through self.
    searchQueue_->async([search, self, devId, from, to, type] {
        // The last search's player goes before the next one is made.
        if (search->player) {
            StopUntilDone(*search->player);
            search->player.reset();
        }
        search->player = std::shared_ptr<KXSPlayer>(KXSPlayer::initWithDeviceId(devId).release());
        // If the search player could not be made, the result is -1 and the search goes down the
        // failure path.
        const int32_t result = search->player ? search->player->searchRecoreFile(from, to, type) : -1;
        if (result != 0) {
            TBX_F_LOG_SR_WriteLogF(2, "record search fail %d", result);
            showAlert(SRLocalizedString("Search Fail:"));
            return;
        }
        std::shared_ptr<const KXSRecFileList> files = search->player->recordFiles();
        // An empty list stands in for a missing one, so didSearch always stores a non-null list.
        if (!files) {
            files = std::make_shared<const KXSRecFileList>();
        }
        tbxpf::DispatchQueue::mainQueue().async([self, files] {
            if (!self->isNull()) {
                (*self)->didSearch(files);
            }
        });
    });
}

void RecordController::startPlayLocalRecord(const tbxpf::Notification& n) {
    const auto* info = ValueOf<LocalFileInfo>(n.userInfo, "recordfile");
    // Only the local pane's postings are taken, and a grid is needed to show the movie in.
    if (localPane_ == nullptr || n.object != localPane_ || info == nullptr || !grid_) {
        return;
    }
    // The movie view from the last call is given back so that it is reused. It is null on the
    // first use.
    movieView_ = AVMovieView::showInGrid(grid_, movieView_, info->path());
    emit localRecordStarted(*info);
}

void RecordController::didSearch(std::shared_ptr<const KXSRecFileList> files) {
    // The list is stored before the finish notification is posted, so observers that read
    // searchRecFiles() see the new list.
    searchRecFiles_ = std::move(files);
    tbxpf::NotificationCenter::defaultCenter().postNotification(kSearchRecordFileFinish, this);
}

// ---- Windows -----------------------------------------------------------------------------

void RecordController::startPlaybackNotification(const tbxpf::Notification& n) {
    // Only postings from the result list set by setPanes are taken.
    if (resultList_ == nullptr || n.object != resultList_) {
        return;
    }
    std::shared_ptr<const KXSRecFile> file = FileOf(n.userInfo);
    if (!file) {
        return;
    }
    const auto* node = ValueOf<std::shared_ptr<KXSDevNodeItem>>(n.userInfo, "devicenode");
    std::shared_ptr<KXSDevNodeItem> item = node != nullptr ? *node : nullptr;
    // The file always goes to the grid's selected window.
    const int index = selected();
    if (!valid(index)) {
        return;
    }
    deviceNodeItem_ = item;
    Window& w = windows_[index];
    // A busy window is not replaced at once: the file waits in nextFile until didStopPlayer sees
    // the old player stopped. A second request made before then overwrites the first, so only the
    // latest file starts.
    if (w.player) {
        // The new file starts once the old player has stopped.
        w.nextFile = file;
        w.nextNode = item;
        stopPlayerAtIndex(index);
        return;
    }
    startPlayerAtIndex(index, item, file);
}

void RecordController::startPlayerAtIndex(int index, std::shared_ptr<KXSDevNodeItem>,
                                          std::shared_ptr<const KXSRecFile> file) {
    if (!valid(index) || !file || !grid_) {
        return;
    }
    Window& w = windows_[index];
    // A window that is still playing is left alone, so callers must stop it first.
    if (w.player) {
        return;
    }
    // The file is set before the player exists, so setcontrolValue shows the new file's times at
    // position 0.
    w.file = file;
    w.position = 0;
    std::shared_ptr<KXSPlayer> player(KXSPlayer::initWithDeviceId(file->devId()).release());
    if (!player) {
        TBX_F_LOG_SR_WriteLogF(2, "record player %d not made", index);
        // On failure the file is cleared again, so the timeline falls back to zeros.
        w.file.reset();
        setcontrolValue();
        return;
    }
    setcontrolValue();
    player->setOpenDisplay(grid_->displayAtChannel(index));
    // The player keeps a raw pointer. relay_ lives as long as the controller and is also captured
    // by every stop task.
    player->setDelegate(relay_.get());
    // Only the selected window plays sound, and selectChangeFrom moves the sound when the
    // selection changes.
    player->setMute(index != selected());
    // Smooth mode is on only when the configured priority is 1.
    player->setSmooth(ConfigParamTool::priority() == 1);
    player->playRecord(*file);
    w.player = player;
    // The tick starts with the first playing window.
    statusTick_.start();
}

void RecordController::stopPlayerAtIndex(int index) {
    if (!valid(index) || !keeper_) {
        return;
    }
    Window& w = windows_[index];
    // Each call clears a pending retry, and didStopPlayer sets it again if this stop is also
    // refused.
    w.retryStop = false;
    // A window that is empty or already stopping ignores the call, so repeated stops make a single
    // task.
    if (!w.player || w.stopping) {
        return;
    }
    // While this flag is set, control() and the status tick leave the window alone.
    w.stopping = true;
    std::shared_ptr<KXSPlayer> player = w.player;
    std::shared_ptr<gridplayers::ViewKeeper> keeper = keeper_;
    std::shared_ptr<KXPlayerDelegate> relay = relay_;
    SelfRef self = self_;
    // keeper and relay ride along, so the views and the delegate outlive the player's stop even if
    // the controller goes first.
    tbxpf::DispatchQueue::globalQueue().async(gridplayers::CountedStop([self, keeper, relay, player] {
        // Refused while another stop of the player runs, or not yet stopped for good.
        const bool stopped = player->stopUntilDone() && player->storedState() == KXSPlayerStateStopped;
        tbxpf::DispatchQueue::mainQueue().async([self, keeper, relay, player, stopped]() mutable {
            if (!self->isNull()) {
                (*self)->didStopPlayer(player, stopped);
            } else if (!stopped) {
                // The controller is gone: the stop is finished here.
                tbxpf::DispatchQueue::globalQueue().async(
                    gridplayers::CountedStop([keeper, relay, player] { StopUntilDone(*player); }));
            }
        });
    }));
}

// The result is matched to a window by player, so a window moved by switchChannel while its stop
// ran is still found. Nothing is done if no window holds the player.
void RecordController::didStopPlayer(const std::shared_ptr<KXSPlayer>& player, bool stopped) {
    // The window may have been swapped meanwhile: found by its player.
    int index = -1;
    for (int i = 0; i < kWindowCount; ++i) {
        if (windows_[i].player == player) {
            index = i;
        }
    }
    if (index < 0) {
        return;
    }
    Window& w = windows_[index];
    w.stopping = false;
    // A refused stop keeps the player and leaves the retry to the next status tick.
    if (!stopped) {
        w.retryStop = true;
        return;
    }
    w.player.reset();
    w.file.reset();
    w.position = 0;
    clearView(index);
    // startPlayerAtIndex refreshes the timeline itself. Otherwise only the selected window's
    // timeline is cleared.
    if (w.nextFile) {
        std::shared_ptr<const KXSRecFile> file = std::move(w.nextFile);
        std::shared_ptr<KXSDevNodeItem> node = std::move(w.nextNode);
        startPlayerAtIndex(index, node, file);
    } else if (index == selected()) {
        setcontrolValue();
    }
}

void RecordController::clearView(int index) {
    gridplayers::ClearWindow(grid_, index);
}

void RecordController::onStop() {
    const int index = selected();
    if (valid(index)) {
        // Dropping the queued file means a stop made by the user does not start the file that was
        // waiting.
        windows_[index].nextFile.reset();
        stopPlayerAtIndex(index);
    }
}

void RecordController::stopAll() {
    for (int i = 0; i < kWindowCount; ++i) {
        windows_[i].nextFile.reset();
        stopPlayerAtIndex(i);
    }
}

// Runs on each tick. The walk ends at the first channel without a display, so windows past it are
// not checked.
void RecordController::handlePlayerStatus() {
    for (int i = 0; i < kWindowCount; ++i) {
        if (!grid_ || grid_->displayAtChannel(i) == nullptr) {
            break;
        }
        Window& w = windows_[i];
        if (!w.player) {
            // Empty windows are cleared on every tick.
            clearView(i);
            continue;
        }
        if (w.stopping) {
            continue;
        }
        if (w.retryStop) {
            stopPlayerAtIndex(i);
            continue;
        }
        // No pictures from the device: stopped as the live view does.
        if (w.player->playerState() == KXSPlayerStateNoResponse) {
            stopPlayerAtIndex(i);
        }
    }
}

void RecordController::setStatusTimerEnabled(bool on) {
    statusTick_.setEnabled(on);
}

// ---- Controls ----------------------------------------------------------------------------

void RecordController::control(int index, int what, const KXSDateTime& target) {
    if (!valid(index)) {
        return;
    }
    // A copy of the pointer keeps the player alive until the queued call has finished, even if the
    // window drops it.
    std::shared_ptr<KXSPlayer> player = windows_[index].player;
    if (!player || windows_[index].stopping) {
        return;
    }
    // Pause and resume are dropped unless the player reports Playing. A window that is stopping
    // accepts no control at all.
    if (what != kSeek && player->playerState() != KXSPlayerStatePlaying) {
        return;
    }
    // The device answers each control: off the GUI thread, in the order given.
    controlQueue_->async([player, what, target] {
        int32_t result = 0;
        if (what == kPause) {
            result = player->pause();
        } else if (what == kResume) {
            result = player->resume();
        } else {
            result = player->seek(target);
        }
        if (result != 0) {
            TBX_F_LOG_SR_WriteLogF(2, "record control %d fail %d", what, result);
        }
    });
}

void RecordController::onPause() {
    control(selected(), kPause, KXSDateTime{});
}

void RecordController::onPlay() {
    control(selected(), kResume, KXSDateTime{});
}

void RecordController::onSeek(int32_t t) {
    const int index = selected();
    // A window without a file has nothing to seek within.
    if (!valid(index) || !windows_[index].file) {
        return;
    }
    seekWindowTo(index, t, windows_[index].file->startTime().day);
}

// Builds a time with no year or month. For example, t = 3723 gives 01:02:03 on the given day. It
// gives correct fields only for t in 0..86399.
void RecordController::seekWindowTo(int index, int32_t t, int day) {
    KXSDateTime at;
    at.year = 0;
    at.month = 0;
    at.day = static_cast<uint8_t>(day);
    at.hour = static_cast<uint8_t>(t / 3600);
    at.minute = static_cast<uint8_t>((t % 3600) / 60);
    at.second = static_cast<uint8_t>(t % 60);
    at.minsecond = 0;
    control(index, kSeek, at);
}

// A file that ends before it starts is taken to run past midnight. For example, a file from
// 23:00:00 (82800) to 01:00:00 (3600) has a length of 3600 - 82800 + 86400 = 7200. A fraction of
// 0.75 gives 82800 + 5400 = 88200, which wraps to 1800 (00:30:00) on the end day.
void RecordController::seekWindowToFraction(int index, double fraction) {
    if (!valid(index) || !windows_[index].file) {
        return;
    }
    const KXSRecFile& file = *windows_[index].file;
    const int32_t start = time2Second(file.startTime());
    int32_t length = time2Second(file.endTime()) - start;
    if (length < 0) {
        length += 86400; // ends after midnight
    }
    // Fractions outside 0..1 are pinned to the file's start or end.
    fraction = std::clamp(fraction, 0.0, 1.0);
    int32_t t = start + static_cast<int32_t>(std::lround(fraction * length));
    int day = file.startTime().day;
    if (t >= 86400) {
        t -= 86400;
        day = file.endTime().day;
    }
    seekWindowTo(index, t, day);
}

// ---- Timeline ----------------------------------------------------------------------------

void RecordController::setcontrolValue() {
    // The delegate gets start, end and current as seconds of the day. For example, a file starting
    // at 36000 with a position of 90 gives a current of 36090. A window without a file sends 0, 0
    // and its position.
    const int i = selected();
    if (!valid(i) || delegate_ == nullptr) {
        return;
    }
    const Window& w = windows_[i];
    const int32_t start = w.file ? time2Second(w.file->startTime()) : 0;
    const int32_t end = w.file ? time2Second(w.file->endTime()) : 0;
    delegate_->feedback(start, end, w.position + start, i);
}

void RecordController::playerFeedbackPts(KXSPlayer* player, uint64_t pts) {
    if (!tbxpf::isMainThread()) {
        return; // only the relay's main-queue call counts
    }
    // Reports from a player that is no longer in any window, because it was stopped or replaced,
    // match nothing and are dropped.
    for (int i = 0; i < kWindowCount; ++i) {
        Window& w = windows_[i];
        if (w.player.get() != player) {
            continue;
        }
        // Seconds from the file's start, as the playback reports them.
        const int32_t position =
            pts > static_cast<uint64_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(pts);
        // The delegate is called only when the whole-second value changes.
        if (position != w.position) {
            w.position = position;
            setcontrolValue();
        }
        return;
    }
}

void RecordController::selectChangeFrom(int from, int to) {
    // Sound follows the selection: the old window is muted and the new one unmuted.
    if (valid(from) && windows_[from].player) {
        windows_[from].player->setMute(true);
    }
    if (valid(to) && windows_[to].player) {
        windows_[to].player->setMute(false);
    }
    setcontrolValue();
}

void RecordController::switchChannel(int a, int b) {
    if (valid(a) && valid(b)) {
        // The whole window moves, including its pending file and its stopping flag.
        std::swap(windows_[a], windows_[b]);
        setcontrolValue();
    }
}

// An out-of-range index gives null, null, 0 and false from these accessors.
std::shared_ptr<KXSPlayer> RecordController::playerAtIndex(int index) const {
    return valid(index) ? windows_[index].player : nullptr;
}

std::shared_ptr<const KXSRecFile> RecordController::fileAtIndex(int index) const {
    return valid(index) ? windows_[index].file : nullptr;
}

int32_t RecordController::positionAtIndex(int index) const {
    return valid(index) ? windows_[index].position : 0;
}

bool RecordController::isStopping(int index) const {
    return valid(index) && windows_[index].stopping;
}
