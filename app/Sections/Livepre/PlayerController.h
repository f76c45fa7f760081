// The live view's players: one KXSPlayer per window of the grid. A window is started when the
// device tree asks for a channel, its state is shown as the window's title on a 0.5 s tick, a
// failed window is restarted after 21 failed ticks, one without media ("No response") is
// stopped at once and started again after as many ticks, keeping its text while it is black,
// and PTZ, talk, snapshot and recording go to the player of the selected window.
//
// Threads: the window slots are read and written on the GUI thread only. Making a player and
// stopping one run on the global queue and report back on the main queue; a slot is emptied
// only once its player's stop has said YES (a refused stop is tried again), so no released
// player draws into a window. PTZ and talk wait for the device: they run on one ordered worker
// per window, so the GUI keeps painting and a release never overtakes its press. The grid's
// views are kept alive until every stop begun has finished, also after the controller is gone.
#pragma once

#include "DisplayManager.h"
#include "GridPlayers.h"
#include "KXSItemTypes.h"
#include "PFDispatch.h"
#include "PFNotificationCenter.h"

#include <QObject>
#include <QPointer>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

class KXPlayerDelegate;
class KXSPlayer;
class QAbstractButton;

class PlayerController : public QObject, public DisplayManagerDelegate {
    Q_OBJECT
  public:
    static constexpr int kWindowCount = DisplayManager::kDisplayCount;
    // Failed ticks before a failed window, or one stopped for want of media, is started again.
    static constexpr uint32_t kReconnectTicks = 21;

    explicit PlayerController(QObject* parent = nullptr);
    ~PlayerController() override;

    void setDisplayManager(DisplayManager* grid);
    DisplayManager* displayManager() const { return grid_; }

    // Index -1 is the selected window. Nothing when the window holds or is making a player.
    void startPlayerAtIndex(int index, std::shared_ptr<KXSDevNodeItem> node);
    void stopPlayerAtIndex(int index);
    // Stops the window and, once stopped, starts it again with the same node.
    void restartPlayerAtIndex(int index);
    // Starts every window started since the controller was made with its last node; a
    // window still stopping is started once its stop has finished.
    void startAll();
    void onStopAll();
    void onStopOne();
    // Stops every window in the background and forgets the grid; the keeper (the grid, or a
    // view holding it) is deleted on the GUI thread once every stop has finished.
    void onWaitStopAll(QObject* keeper = nullptr);

    std::shared_ptr<KXSPlayer> currentPlayer() const;
    std::shared_ptr<KXSPlayer> playerAtIndex(int index) const;
    bool isStopping(int index) const;
    // True while the window holds, makes or stops a player.
    bool isBusy(int index) const;
    bool isStarted(int index) const;
    std::shared_ptr<KXSDevNodeItem> startedItem(int index) const;
    uint32_t reconnectCount(int index) const;
    // The title the last tick gave the window.
    QString titleAt(int index) const;

    void onPTZControlNotify(const tbxpf::Notification& notification);
    // Talk on (-1) or off (any other value) for the selected window, on its worker; done gets
    // the result on the GUI thread (-1 without a current player, then at once).
    void onPPTTalk(int value, std::function<void(int)> done);
    void onPhoto();
    void onVideo(QAbstractButton* button);

    // The status tick (every 0.5 s while the timer runs).
    void handlePlayerStatus();
    // Tests drive the tick themselves.
    void setStatusTimerEnabled(bool on);

    // Grid delegate.
    void selectChangeFrom(int from, int to) override;
    void switchChannel(int a, int b) override;

    // The title shown for a player state.
    static QString titleOfState(int32_t state);
    // The alert text of a recording's failure (KXSRecordFailure); empty for none.
    static QString textOfRecordFailure(int32_t failure);
    // A player's recording has ended (failure 0: closed as asked or at its limit): the record
    // button follows, and a failure is told in an alert.
    void recordingEnded(KXSPlayer* player, int32_t failure);
    // The image name a button shows (record and talk buttons). Setting it gives the button
    // that look where the live view's bar draws it (SRLiveBarImages.h).
    static QString imageNameOf(const QAbstractButton* button);
    static void setImageName(QAbstractButton* button, const QString& name);

  private:
    struct Window;

    void onStartChannelNotify(const tbxpf::Notification& notification);
    void clearView(int index);
    void didMakePlayer(int index, std::shared_ptr<KXSDevNodeItem> node, std::shared_ptr<KXSPlayer> player);
    void didStopPlayer(int index, const std::shared_ptr<KXSPlayer>& player);
    tbxpf::DispatchQueue& workerOf(int index);

    QPointer<DisplayManager> grid_;
    QPointer<QAbstractButton> recButton_;
    std::array<std::unique_ptr<Window>, kWindowCount> windows_;
    // Keeps the grid's views until the last task holding it has finished.
    std::shared_ptr<gridplayers::ViewKeeper> keeper_;
    // The players' delegate, kept by every stop task until its player has stopped.
    std::shared_ptr<KXPlayerDelegate> relay_;
    // The controller as the main queue's tasks see it (read on the GUI thread only).
    std::shared_ptr<QPointer<PlayerController>> self_;
    gridplayers::StatusTick statusTick_;
    // The window and player the last PTZ press went to: its release goes there too.
    int ptzWindow_ = -1;
    std::weak_ptr<KXSPlayer> ptzPlayer_;

    tbxpf::ObserverToken startObserver_;
    tbxpf::ObserverToken stopObserver_;
    tbxpf::ObserverToken ptzObserver_;
};
