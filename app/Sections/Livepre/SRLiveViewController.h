// The live view section (tag 0): the device tree and the PTZ pane in the left column, the
// 16-window grid and its control bar (layouts, the previous and next page of windows (one
// window at a time in single-window mode), talk, snapshot, local recording, start all, stop
// all, full screen). A double click on a camera in the tree plays it in the selected
// window (the tree's notice reaches the player controller).
#pragma once

#include "PFNotificationCenter.h"
#include "SRBaseViewController.h"

#include <QPointer>

class DeviceViewController;
class KXDisplayManager;
class PlayerController;
class QAbstractButton;
class QLabel;
class QPushButton;
class SRPtzViewController;

class SRLiveViewController : public SRBaseViewController {
    Q_OBJECT
  public:
    explicit SRLiveViewController(QWidget* parent = nullptr);
    // Hands the players' stops to the background; the grid goes once they have finished.
    ~SRLiveViewController() override;

    // Stops the players of all 16 windows; the main window calls it before it deletes the
    // section.
    virtual void onStopAll();

    // Actions of the control bar.
    void onTalk();
    void onCapImage();
    void onLocalRecord();
    void onStartAll();
    void onScreem(QAbstractButton* sender);
    void onFullScreen();
    void onViewImage();
    void onViewRecord();
    void onShowOrHideLeftSlide() {}

    // Lays the control bar out (the tag-6 view is where its buttons start).
    void resizeControlBar();

    QWidget* leftSlider() const { return leftSlider_; }
    QWidget* ptzView() const { return ptzView_; }
    QWidget* deviceView() const { return deviceView_; }
    PlayerController* playerController() const { return playerController_; }
    KXDisplayManager* displayManager() const { return displayManager_; }
    SRPtzViewController* ptzController() const { return ptzController_; }
    DeviceViewController* deviceController() const { return deviceController_; }
    QWidget* controlBar() const { return controlBar_; }
    QPushButton* talkButton() const { return talkButton_; }
    QPushButton* recordButton() const { return recordButton_; }
    QPushButton* capImageButton() const { return capImageButton_; }
    QPushButton* startAllButton() const { return startAllButton_; }
    QPushButton* stopAllButton() const { return stopAllButton_; }
    QPushButton* fullScreenButton() const { return fullScreenButton_; }
    QPushButton* viewImageButton() const { return viewImageButton_; }
    QPushButton* viewRecordButton() const { return viewRecordButton_; }
    QPushButton* previousGroupButton() const { return previousGroupButton_; }
    QPushButton* nextGroupButton() const { return nextGroupButton_; }
    // The layout button of a window count (1, 4, 6, 8, 9, 16).
    QPushButton* layoutButton(int windows) const;
    QLabel* deviceListLabel() const { return deviceListLabel_; }
    QLabel* ptzLabel() const { return ptzLabel_; }

    // The process-wide full-screen flag of the live views.
    static bool isFullScreenFlag();

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void awakeFromNib();
    void layOut();
    QPushButton* makeBarButton(const char* text, int tag);

    QWidget* leftSlider_ = nullptr;
    QWidget* ptzView_ = nullptr;
    QWidget* deviceView_ = nullptr;
    QLabel* deviceListLabel_ = nullptr;
    QLabel* ptzLabel_ = nullptr;
    PlayerController* playerController_ = nullptr;
    KXDisplayManager* displayManager_ = nullptr;
    SRPtzViewController* ptzController_ = nullptr;
    DeviceViewController* deviceController_ = nullptr;
    QWidget* controlBar_ = nullptr;
    QWidget* controlAnchor_ = nullptr; // tag 6
    QPushButton* talkButton_ = nullptr;
    QPushButton* recordButton_ = nullptr;
    QPushButton* capImageButton_ = nullptr;
    QPushButton* startAllButton_ = nullptr;
    QPushButton* stopAllButton_ = nullptr;
    QPushButton* fullScreenButton_ = nullptr;
    QPushButton* viewImageButton_ = nullptr;
    QPushButton* viewRecordButton_ = nullptr;
    QPushButton* previousGroupButton_ = nullptr;
    QPushButton* nextGroupButton_ = nullptr;
    QPushButton* layoutButtons_[6] = {};
    tbxpf::ObserverToken resizeObserver_;
    std::shared_ptr<QPointer<SRLiveViewController>> self_;
};
