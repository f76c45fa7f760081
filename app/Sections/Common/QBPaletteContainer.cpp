/*
 * Stacks collapsible palette sections vertically inside a scroll area that shows no scroll bars.
 * The sections are kept in contentSectionViews_, reparented into the content view, and placed by
 * frameForSectionAtIndex. layoutSubviewsAnimated sorts them, moves each one to its frame and then
 * sizes the content view to fit all the sections. Expanding or collapsing a single section goes
 * through setStateForSection with animation. A resize lays the sections out again without
 * animation.
 */
#include "QBPaletteContainer.h"

#include "QBPaletteSectionView.h"
#include "SRHeadView.h"

#include <QParallelAnimationGroup>
#include <QPropertyAnimation>

#include <algorithm>

namespace {

// A collapsed section's height: its head and two border lines.
constexpr int kCollapsedHeight = 34;

} // namespace

QBPaletteContainer::QBPaletteContainer(const QRect& frame, QWidget* parent)
    : QScrollArea(parent), contentView_(new QBFlippedClipView) {
    setFrameShape(QFrame::NoFrame);
    setGeometry(frame);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Not widget-resizable: the content view's size is set by hand from the sections' bounds.
    setWidgetResizable(false);
    contentView_->setGeometry(QRect(QPoint(0, 0), frame.size()));
    setWidget(contentView_);
    sectionHeaderDashColor_ = QColor::fromRgbF(0.502f, 0.502f, 0.502f, 0.5f);
    sectionHeaderGradientStartColor_ = QColor::fromRgbF(0.922f, 0.925f, 0.976f, 1.0f);
    sectionHeaderGradientEndColor_ = QColor::fromRgbF(0.741f, 0.749f, 0.831f, 1.0f);
}

void QBPaletteContainer::setSectionViews(const std::vector<QBPaletteSectionView*>& sections) {
    for (QBPaletteSectionView* old : contentSectionViews_) {
        // Sections missing from the new list are unparented, so they leave the view and are no
        // longer deleted with it.
        if (std::find(sections.begin(), sections.end(), old) == sections.end()) {
            old->setParent(nullptr);
        }
    }
    contentSectionViews_ = sections;
    for (size_t i = 0; i < contentSectionViews_.size(); ++i) {
        QBPaletteSectionView* section = contentSectionViews_[i];
        section->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        section->setContainer(this);
        // The index is the section's position in the list as passed in.
        section->setIndex(i);
        section->setParent(contentView_);
        section->show();
    }
    layoutSubviewsAnimated(false);
}

QRect QBPaletteContainer::frameForSectionAtIndex(size_t index) const {
    const int h = height();
    const int w = width();
    const int k = static_cast<int>(contentSectionViews_.size());
    // An expanded section gets the full height minus one head view height per section and one
    // collapsed height. For example, h=600, a head height of 30 and k=3 give 600 - 90 - 34 = 476.
    const int expanded = h - SRHeadView::headViewHeight() * k - kCollapsedHeight;
    int y = 0;
    for (size_t i = 0; i < contentSectionViews_.size(); ++i) {
        const bool isExpanded = contentSectionViews_[i]->state() == QBPaletteSectionView::kExpanded;
        const int sectionHeight = isExpanded ? expanded : kCollapsedHeight;
        if (i == index) {
            return QRect(0, y, w, sectionHeight);
        }
        // A collapsed section's bottom border is its follower's top border.
        y += isExpanded ? sectionHeight : sectionHeight - 1;
    }
    // An index past the end gives an empty rectangle.
    return QRect();
}

QRect QBPaletteContainer::boundsForContent() const {
    if (contentSectionViews_.empty()) {
        return QRect(0, 0, 0, 0);
    }
    const QRect last = frameForSectionAtIndex(contentSectionViews_.size() - 1);
    // The content ends at the last section's bottom; in the three-section example, 66 + 34 = 100.
    return QRect(0, 0, last.width(), last.y() + last.height());
}

void QBPaletteContainer::layout() {
    layoutSubviewsAnimated(false);
}

void QBPaletteContainer::layoutSubviewsAnimated(bool animated) {
    // stable_sort keeps sections that compare equal in the order they were given.
    std::stable_sort(
        contentSectionViews_.begin(), contentSectionViews_.end(),
        [](const QBPaletteSectionView* a, const QBPaletteSectionView* b) { return a->compare(b) < 0; });
    QParallelAnimationGroup* group = nullptr;
    if (animated) {
        // The content view first grows to the whole container, so sections moving outside its old
        // bounds are not clipped during the animation.
        contentView_->setGeometry(QRect(QPoint(0, 0), size()));
        group = new QParallelAnimationGroup(this);
    }
    for (size_t i = 0; i < contentSectionViews_.size(); ++i) {
        QBPaletteSectionView* section = contentSectionViews_[i];
        const QRect frame = frameForSectionAtIndex(i);
        if (group != nullptr) {
            auto* move = new QPropertyAnimation(section, "geometry", group);
            // Each move lasts 100 ms, and all of them run together in the group.
            move->setDuration(100);
            move->setEndValue(frame);
            group->addAnimation(move);
        } else {
            section->setGeometry(frame);
        }
    }
    if (group != nullptr) {
        connect(group, &QParallelAnimationGroup::finished, this,
                [this] { contentView_->setGeometry(boundsForContent()); });
        // The group deletes itself when it stops. Each move is its child, so the moves go with it.
        group->start(QAbstractAnimation::DeleteWhenStopped);
    } else {
        contentView_->setGeometry(boundsForContent());
    }
}

void QBPaletteContainer::expandSectionView(QBPaletteSectionView* section) {
    setStateForSection(QBPaletteSectionView::kExpanded, section, useAnimations_);
}

void QBPaletteContainer::collapseSectionView(QBPaletteSectionView* section) {
    setStateForSection(QBPaletteSectionView::kCollapsed, section, useAnimations_);
}

uint64_t QBPaletteContainer::toggleStateFor(QBPaletteSectionView* section) {
    const uint64_t state = section->state() == QBPaletteSectionView::kExpanded
                               ? QBPaletteSectionView::kCollapsed
                               : QBPaletteSectionView::kExpanded;
    setStateForSection(state, section, useAnimations_);
    return section->state();
}

void QBPaletteContainer::setStateForSection(uint64_t state, QBPaletteSectionView* section, bool) {
    const auto it = std::find(contentSectionViews_.begin(), contentSectionViews_.end(), section);
    // A section that is not in the list changes nothing.
    if (it == contentSectionViews_.end()) {
        return;
    }
    // One section's change always moves the others smoothly.
    setStateForSections(state, {static_cast<size_t>(it - contentSectionViews_.begin())}, true);
}

void QBPaletteContainer::setStateForSections(uint64_t state, const std::set<size_t>& positions,
                                             bool animated) {
    for (size_t i = 0; i < contentSectionViews_.size(); ++i) {
        if (positions.count(i) != 0) {
            // Positions outside the list are ignored. The other sections keep their state, so
            // several can be expanded at once.
            contentSectionViews_[i]->setState(state);
        }
    }
    layoutSubviewsAnimated(animated);
}

void QBPaletteContainer::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    // A resize relays the sections out without animation.
    layout();
}
