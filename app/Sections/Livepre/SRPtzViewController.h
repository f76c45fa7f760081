// The PTZ pane of the live view: direction buttons that steer the selected window's camera
// while held, and zoom, focus and iris buttons. It never talks to a player: a press posts
// "ptzcontroller" with the button's command and the speed of the settings, the release posts
// the stop (command 0), wherever the mouse is released.
#pragma once

#include <QWidget>

class KXButton;

class SRPtzViewController : public QWidget {
    Q_OBJECT
  public:
    static constexpr const char* kPtzNotification = "ptzcontroller";

    explicit SRPtzViewController(QWidget* parent = nullptr);

    static QString nibName() { return QStringLiteral("SRPtzViewController"); }

    // The button with the command as its tag (21-28 directions, 11-16 zoom, focus, iris);
    // none for another tag.
    KXButton* buttonWithTag(int tag) const;
    // The label with the tag (30 "Zoom", 31 "Iris", 32 "Focus", 33 "Step").
    QWidget* labelWithTag(int tag) const;
    static int tagOf(const QWidget* view);

    void onPtzControl(KXButton* sender);
    void onPTZUpAction(KXButton* sender);
    void comboBoxSelectionDidChange() {}

  private:
    KXButton* makeButton(int tag, const QString& text);
    void awakeFromNib();

    KXButton* _ptzUp = nullptr;
};
