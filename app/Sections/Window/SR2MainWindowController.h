// The main window: a tab bar over the page of the chosen tab. The first tab is the control
// panel, a page of large buttons, one per section; each button opens its section in a new
// tab. Exactly one section view controller exists at a time: choosing a tab makes that
// tab's section anew, after stopping and deleting the one shown before.
#pragma once

#include "PFTabBarView.h"

#include <QMainWindow>
#include <QPushButton>

class QLabel;
class SRBaseViewController;

class SR2MainWindowController : public QMainWindow, public PFTabBarViewDelegate {
    Q_OBJECT
  public:
    // A section of the window, by tag (the control panel tab has tag -1).
    struct Section {
        int tag;
        const char* className;
        const char* title; // string-table key
    };
    static const Section* sectionForTag(int tag);

    explicit SR2MainWindowController(QWidget* parent = nullptr);
    ~SR2MainWindowController() override;

    static QString windowNibName() { return QStringLiteral("SR2MainWindowController"); }

    // Action of every control panel button: a new tab for the button's section.
    void onMenuAction(QAbstractButton* sender);
    // Adds and selects a new tab for the section (another one also when the section has
    // one already).
    void addNewTabWithTag(int tag);
    void didSelectedTagWithTag(int tag);
    void addChildViewControllerWithClassName(const QString& className);
    // Stops and deletes the section on show, if any.
    void removeChildViewController();

    SRBaseViewController* currentViewController() const { return currentViewController_; }
    QWidget* mainLayoutView() const { return mainLayoutView_; }
    QWidget* bottomLayoutView() const { return bottomLayoutView_; }
    QLabel* userName() const { return userName_; }
    PFTabBarView* tabBar() const { return tabBar_; }
    QWidget* mainView() const { return mainView_; }

    // The control panel buttons.
    QPushButton* _realPlay = nullptr;
    QPushButton* _deviceManagerBt = nullptr;
    QPushButton* _remotePlaybackbt = nullptr;
    QPushButton* _logBt = nullptr; // user management
    QPushButton* _systermConfigeBt = nullptr;

    // Tab bar view delegate.
    void tabViewDidSelectTabViewItem(PFTabBarView* bar, RNTabBarItem* item) override;
    void tabViewWillCloseTabViewItem(PFTabBarView* bar, RNTabBarItem* item) override;
    void tabViewCloseWindowForLastTabViewItem(PFTabBarView* bar, RNTabBarItem* item) override;
    QString toolTipForTabViewItem(PFTabBarView* bar, RNTabBarItem* item) override;
    QString accessibilityStringForObjectCount(PFTabBarView* bar, int64_t count) override;

  protected:
    // Posts "WindowDidResizeNotification".
    void resizeEvent(QResizeEvent* event) override;

  private:
    void windowDidLoad();
    void layOutControlPanel();

    QWidget* mainLayoutView_ = nullptr;
    QWidget* bottomLayoutView_ = nullptr;
    QLabel* userName_ = nullptr;
    PFTabBarView* tabBar_ = nullptr;
    QWidget* mainView_ = nullptr;
    SRBaseViewController* currentViewController_ = nullptr;
};

// A control panel button: its section's picture on the left, a title and a description.
class SRControlPanelButton : public QPushButton {
    Q_OBJECT
  public:
    SRControlPanelButton(int tag, QWidget* parent = nullptr);
    int tag() const { return tag_; }
    // The title field and the description view, made by the window.
    QLabel* titleField = nullptr;
    QWidget* descriptionView = nullptr;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    int tag_;
};
