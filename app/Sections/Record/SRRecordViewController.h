// The remote playback section (tag 2): the left column holds an accordion of the record
// search form ("Query") and the result list ("Search Result"), one open at a time; on the
// right a grid of 4 playback windows, the timeline with one slider per window, and the
// pause/play and stop buttons. The section's RecordController does all the playback work.
#pragma once

#include "QBPaletteSectionView.h"
#include "RecordController.h"
#include "SRBaseViewController.h"

class KXDisplayManager;
class QBPaletteContainer;
class QPushButton;
class SRResultViewController;
class SRSearchViewController;
class SRTimelineView;

class SRRecordViewController : public SRBaseViewController,
                               public QBPaletteSectionViewDelegate,
                               public RecordControllerDelegate {
    Q_OBJECT
  public:
    explicit SRRecordViewController(QWidget* parent = nullptr);
    // Hands the players' stops to the background; the grid goes once they have finished.
    ~SRRecordViewController() override;

    // Stops the playback windows; the main window calls it before it deletes the section.
    virtual void stopAll();
    // Button actions: pause/play alternates by the button's tag (1 pauses, 2 plays).
    void onPause();
    void onStop();

    void didTouchHeadViewWith(QBPaletteSectionView* section) override;
    void feedback(int32_t start, int32_t end, int32_t current, int32_t tag) override;

    QWidget* leftSliderView() const { return leftSliderView_; }
    RecordController* recordController() const { return recordController_; }
    SRSearchViewController* searchViewController() const { return searchViewController_; }
    SRResultViewController* resultViewController() const { return resultViewController_; }
    QBPaletteContainer* inspectorPalette() const { return inspectorPalette_; }
    QBPaletteSectionView* sectionView1() const { return sectionView1_; }
    QBPaletteSectionView* sectionView2() const { return sectionView2_; }
    SRTimelineView* timelineView() const { return timelineView_; }
    KXDisplayManager* displayManager() const { return displayManager_; }
    QPushButton* pauseButton() const { return pauseBt_; }
    QPushButton* stopButton() const { return stopBt_; }

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void awakeFromNib();
    void layOut();
    void sliderReleased(int index);

    QWidget* leftSliderView_ = nullptr;
    RecordController* recordController_ = nullptr;
    SRSearchViewController* searchViewController_ = nullptr;
    SRResultViewController* resultViewController_ = nullptr;
    QBPaletteContainer* inspectorPalette_ = nullptr;
    QBPaletteSectionView* sectionView1_ = nullptr;
    QBPaletteSectionView* sectionView2_ = nullptr;
    SRTimelineView* timelineView_ = nullptr;
    KXDisplayManager* displayManager_ = nullptr;
    QWidget* controlBar_ = nullptr;
    QPushButton* pauseBt_ = nullptr;
    QPushButton* stopBt_ = nullptr;
};
