// The looks of the live view's control bar buttons, drawn here by image name: the record
// button's "r11.png" (not recording) and "r11_h.png" (recording), the talk button's "1.png"
// (no talk) and "2.png" (talking), and the paging arrows. A look that shows something running
// ("r11_h.png", "2.png") also colours the whole button, so it is seen at a glance.
#pragma once

#include <QIcon>
#include <QString>

class QAbstractButton;

// The paging buttons' images.
inline constexpr const char* kPreviousPageImage = "page_previous.png";
inline constexpr const char* kNextPageImage = "page_next.png";

// The icon of an image name; none for a name that is not drawn here.
QIcon SRLiveBarImageNamed(const QString& name);
// True for the looks of something running (the button is coloured).
bool SRLiveBarImageIsActive(const QString& name);
// Gives the button the look of the name: its icon and, for a running look, its colour. A name
// that is not drawn here leaves the button as it is.
void SRLiveBarApplyImage(QAbstractButton* button, const QString& name);
