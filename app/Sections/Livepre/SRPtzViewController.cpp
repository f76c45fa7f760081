/*
 * Builds the pan-tilt-zoom pane and turns its button presses into notifications. The constructor
 * lays out a 3x3 direction grid from kPad and a lens grid of label, "+" and "-" rows from kLens,
 * plus a lone "Step" label, and stores each widget's integer tag in the dynamic "tag" property.
 * awakeFromNib then finds the widgets through that property, gives the buttons press and release
 * actions and the labels localized text. A press posts the button's tag as "ptzcmd" and a release
 * posts 0, each with the current speed.
 */
#include "SRPtzViewController.h"

#include "KXButton.h"
#include "PFNotificationCenter.h"
#include "SRLocalizable.h"
#include "SRServerInfo.h"
#include "TQLabel.h"

#include <QGridLayout>
#include <QVBoxLayout>

#include <string>

namespace {

// The property that carries a view's tag.
constexpr const char* kTag = "tag";

// The tag is the command that gets posted; row and column place the button in the 3x3 pad, and the
// centre cell (1,1) stays empty.
struct PadButton {
    int tag;
    const char* text;
    int row;
    int column;
};
// The direction pad: up, down, left, right, left-up, right-up, left-down, right-down.
constexpr PadButton kPad[] = {
    {21, "\u25B2", 0, 1}, {22, "\u25BC", 2, 1}, {23, "\u25C0", 1, 0}, {24, "\u25B6", 1, 2},
    {25, "\u25E4", 0, 0}, {26, "\u25E5", 0, 2}, {27, "\u25E3", 2, 0}, {28, "\u25E2", 2, 2},
};

// The label tags (30-32) fall in the range that awakeFromNib localizes, and the plus and minus
// tags fall in its 11-16 command range.
struct LensRow {
    int labelTag;
    const char* label;
    int plusTag;
    int minusTag;
};
// Zoom in and out, focus far and near, iris open and close.
constexpr LensRow kLens[] = {{30, "Zoom", 11, 12}, {32, "Focus", 13, 14}, {31, "Iris", 15, 16}};

} // namespace

// Every widget must exist before awakeFromNib runs, because it reaches them only through
// findChildren; a widget added afterwards gets no action and no text.
SRPtzViewController::SRPtzViewController(QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(6, 6, 6, 6);
    auto* pad = new QGridLayout;
    for (const PadButton& b : kPad) {
        pad->addWidget(makeButton(b.tag, QString::fromUtf8(b.text)), b.row, b.column);
    }
    column->addLayout(pad);
    auto* lens = new QGridLayout;
    int row = 0;
    for (const LensRow& r : kLens) {
        auto* label = new TQLabel(this);
        // The object name set next is the localization key ("Zoom", "Focus", "Iris").
        label->setProperty(kTag, r.labelTag);
        label->setObjectName(QString::fromLatin1(r.label));
        lens->addWidget(label, row, 0);
        lens->addWidget(makeButton(r.plusTag, QStringLiteral("+")), row, 1);
        lens->addWidget(makeButton(r.minusTag, QStringLiteral("-")), row, 2);
        ++row;
    }
    // Tag 33 sits alone in the row after the lens rows, with no buttons beside it.
    auto* step = new TQLabel(this);
    step->setProperty(kTag, 33);
    step->setObjectName(QStringLiteral("Step"));
    lens->addWidget(step, row, 0);
    column->addLayout(lens);
    column->addStretch(1);
    // Works only after the pad is built, since the lookup walks the existing children.
    _ptzUp = buttonWithTag(21);
    awakeFromNib();
}

KXButton* SRPtzViewController::makeButton(int tag, const QString& text) {
    auto* button = new KXButton(text, this);
    button->setProperty(kTag, tag);
    // The button can be clicked without taking keyboard focus away from other widgets.
    button->setFocusPolicy(Qt::NoFocus);
    button->setMinimumSize(28, 24);
    return button;
}

void SRPtzViewController::awakeFromNib() {
    for (KXButton* button : findChildren<KXButton*>()) {
        const int tag = tagOf(button);
        // Only direction (21-28) and lens (11-16) buttons get actions; any other KXButton child is
        // left without them.
        if ((tag >= 21 && tag <= 28) || (tag >= 11 && tag <= 16)) {
            button->setTouchDownAction([this](KXButton* b) { onPtzControl(b); });
            button->setTouchUpAction([this](KXButton* b) { onPTZUpAction(b); });
        }
    }
    for (TQLabel* label : findChildren<TQLabel*>()) {
        const int tag = tagOf(label);
        // Labels tagged 30 to 33 get the translation of their object name as text.
        if (tag >= 30 && tag <= 33) {
            label->setText(SRLocalizedString(label->objectName()));
            label->adjustSize();
        }
    }
}

// Returns 0 for a null view, for a widget without the property, and for a value that does not
// convert to a number.
int SRPtzViewController::tagOf(const QWidget* view) {
    const QVariant tag = view != nullptr ? view->property(kTag) : QVariant();
    return tag.isValid() ? tag.toInt() : 0;
}

// Linear search in findChildren order that returns the first match.
KXButton* SRPtzViewController::buttonWithTag(int tag) const {
    for (KXButton* button : findChildren<KXButton*>()) {
        if (tagOf(button) == tag) {
            return button;
        }
    }
    return nullptr;
}

QWidget* SRPtzViewController::labelWithTag(int tag) const {
    for (TQLabel* label : findChildren<TQLabel*>()) {
        if (tagOf(label) == tag) {
            return label;
        }
    }
    return nullptr;
}

// The speed is read at every press and release, so a changed setting counts at once.
void SRPtzViewController::onPtzControl(KXButton* sender) {
    // The tag becomes the command; pressing the right button (24) at speed 5 posts ptzcmd 24 with
    // ptzspeed "5".
    tbxpf::NotificationCenter::defaultCenter().postNotification(
        kPtzNotification, this,
        {{"ptzcmd", tagOf(sender)}, {"ptzspeed", std::to_string(SRServerInfo::ptzSpeed())}});
}

// The sender is ignored, so a single stop (0) serves both the direction buttons and the lens
// buttons.
void SRPtzViewController::onPTZUpAction(KXButton*) {
    tbxpf::NotificationCenter::defaultCenter().postNotification(
        kPtzNotification, this, {{"ptzcmd", 0}, {"ptzspeed", std::to_string(SRServerInfo::ptzSpeed())}});
}
