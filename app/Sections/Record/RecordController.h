// The remote playback section's controller: it searches a device's recordings on a player of
// its own and plays one record file per window of a 4-window grid, one KXSPlayer each. Pause,
// play, stop and seek act on the selected window; the timeline hears the selected window's
// start, end and current time.
//
// Threads: the windows (file, position, player), the found list and the device node are read
// and written on the GUI thread only. Searches run one after another on a serial worker and
// hand their list to the GUI thread before "kKXSSearchRecordFileFinish" is posted; stops run
// on the global queue and report back on the main queue; pause, play and seek wait for the
// device on a serial worker of their own, so they reach it in the order given.
//
// Each controller takes only the postings of the panes it was given (a section with its
// panes, the local record window with its own).
#pragma once

#include "AVMovieView.h"
#include "DisplayManager.h"
#include "GridPlayers.h"
#include "KXSItemTypes.h"
#include "KXSPlayer.h"
#include "LocalFileInfo.h"
#include "PFDispatch.h"
#include "PFNotificationCenter.h"

#include <QObject>
#include <QPointer>

#include <array>
#include <cstdint>
#include <memory>

class RecordControllerDelegate {
  public:
    virtual ~RecordControllerDelegate() = default;
    // Start, end and current time of the selected window's file (seconds of the day) and
    // the window's index.
    virtual void feedback(int32_t start, int32_t end, int32_t current, int32_t tag) = 0;
};

class RecordController : public QObject, public KXPlayerDelegate, public DisplayManagerDelegate {
    Q_OBJECT
  public:
    static constexpr int kWindowCount = 4;
    static constexpr const char* kSearchRecordFile = "kKXSSearchRecordFile";
    static constexpr const char* kSearchRecordFileFinish = "kKXSSearchRecordFileFinish";
    static constexpr const char* kStartRemoteRecord = "StartRemoteRecordNotificaiton";
    static constexpr const char* kStartLocalRecord = "StartLocalRecordNotification";

    explicit RecordController(QObject* parent = nullptr);
    // Stops every window and the search player in the background.
    ~RecordController() override;

    void setDisplayManager(DisplayManager* grid) { grid_ = grid; }
    DisplayManager* displayManager() const { return grid_; }
    void setDelegate(RecordControllerDelegate* delegate) { delegate_ = delegate; }
    RecordControllerDelegate* delegate() const { return delegate_; }
    // The panes whose requests this controller takes: the search form's searches and the
    // result list's file choices (postings of any other object are someone else's).
    void setPanes(const void* searchForm, const void* resultList);
    // The pane whose local recordings this controller plays (none: it plays none).
    void setLocalPane(const void* pane) { localPane_ = pane; }
    AVMovieView* movieView() const { return movieView_; }
    // The grid (or a view holding it) is deleted on the GUI thread once every stop begun
    // has finished, so no player draws into a deleted view.
    void keepViewsUntilStopped(QObject* keeper);

    std::shared_ptr<const KXSRecFileList> searchRecFiles() const { return searchRecFiles_; }
    void setSearchRecFiles(std::shared_ptr<const KXSRecFileList> files) {
        searchRecFiles_ = std::move(files);
    }
    std::shared_ptr<KXSDevNodeItem> deviceNodeItem() const { return deviceNodeItem_; }
    void setDeviceNodeItem(std::shared_ptr<KXSDevNodeItem> node) { deviceNodeItem_ = std::move(node); }

    // Actions on the selected window.
    void onPlay();
    void onPause();
    void onStop();
    // t: the target in seconds of the day, on the day of the window's file start.
    void onSeek(int32_t t);
    // Seeks window index to the fraction (0..1) of its file.
    void seekWindowToFraction(int index, double fraction);
    void stopAll();

    void startPlayerAtIndex(int index, std::shared_ptr<KXSDevNodeItem> node,
                            std::shared_ptr<const KXSRecFile> file);
    void stopPlayerAtIndex(int index);

    // The status tick (every 0.5 s once a window has started).
    void handlePlayerStatus();
    void setStatusTimerEnabled(bool on);
    // Sends the selected window's times to the delegate.
    void setcontrolValue();

    std::shared_ptr<KXSPlayer> playerAtIndex(int index) const;
    std::shared_ptr<const KXSRecFile> fileAtIndex(int index) const;
    // Seconds from the file's start.
    int32_t positionAtIndex(int index) const;
    bool isStopping(int index) const;

    // hour x 3600 + minute x 60 + second.
    static int32_t time2Second(const KXSDateTime& t);

    // Grid delegate.
    void selectChangeFrom(int from, int to) override;
    void switchChannel(int a, int b) override;
    // Player delegate, on the GUI thread (the players' own delegate hands it over): the
    // position in seconds from the file's start.
    void playerFeedbackPts(KXSPlayer* player, uint64_t pts) override;

  protected:
    // A local recording ("recordfile", a LocalFileInfo) of the local pane plays in the movie
    // view over the grid, made on first use and kept.
    virtual void startPlayLocalRecord(const tbxpf::Notification& n);

  signals:
    // A local recording was given to the movie view.
    void localRecordStarted(const LocalFileInfo& info);

  private:
    struct Window {
        std::shared_ptr<KXSPlayer> player;
        std::shared_ptr<const KXSRecFile> file;
        int32_t position = 0;
        bool stopping = false;
        bool retryStop = false; // the last stop was refused: the next tick tries again
        // The file to start once the window's player has stopped.
        std::shared_ptr<const KXSRecFile> nextFile;
        std::shared_ptr<KXSDevNodeItem> nextNode;
    };

    void searchRecordNotification(const tbxpf::Notification& n);
    void startPlaybackNotification(const tbxpf::Notification& n);
    void didSearch(std::shared_ptr<const KXSRecFileList> files);
    void didStopPlayer(const std::shared_ptr<KXSPlayer>& player, bool stopped);
    void clearView(int index);
    void control(int index, int what, const KXSDateTime& target);
    void seekWindowTo(int index, int32_t t, int day);
    int selected() const;
    bool valid(int index) const { return index >= 0 && index < kWindowCount; }

    QPointer<DisplayManager> grid_;
    RecordControllerDelegate* delegate_ = nullptr;
    const void* searchForm_ = nullptr;
    const void* resultList_ = nullptr;
    std::array<Window, kWindowCount> windows_;
    std::shared_ptr<const KXSRecFileList> searchRecFiles_;
    std::shared_ptr<KXSDevNodeItem> deviceNodeItem_;

    // The search player, touched on the search worker only.
    struct SearchState {
        std::shared_ptr<KXSPlayer> player;
    };
    std::shared_ptr<SearchState> search_;
    std::shared_ptr<tbxpf::ConcurrentQueue> searchQueue_;
    std::shared_ptr<tbxpf::ConcurrentQueue> controlQueue_;
    std::shared_ptr<QPointer<RecordController>> self_;
    // Keeps the grid's views until the last stop holding it has finished.
    std::shared_ptr<gridplayers::ViewKeeper> keeper_;
    gridplayers::StatusTick statusTick_;
    std::shared_ptr<KXPlayerDelegate> relay_;
    tbxpf::ObserverToken searchObserver_;
    tbxpf::ObserverToken startObserver_;
    const void* localPane_ = nullptr;
    QPointer<AVMovieView> movieView_;
    tbxpf::ObserverToken localObserver_;
};
