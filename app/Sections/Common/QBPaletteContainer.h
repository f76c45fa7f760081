// The accordion palette: sections stacked top to bottom, each an expanded section (its
// head and its view) or a collapsed one (its head only). Expanded sections share the
// height left after every section's head.
#pragma once

#include <QColor>
#include <QScrollArea>

#include <cstdint>
#include <set>
#include <vector>

class QBPaletteSectionView;

// Plain views with top-left origin (the toolkit's own).
class QBFlippedClipView : public QWidget {
    Q_OBJECT
  public:
    using QWidget::QWidget;
};

class QBPaletteBaseView : public QWidget {
    Q_OBJECT
  public:
    using QWidget::QWidget;
};

class QBPaletteContainer : public QScrollArea {
    Q_OBJECT
  public:
    explicit QBPaletteContainer(const QRect& frame = QRect(), QWidget* parent = nullptr);

    // Takes the sections in this order (position i gets index i) and lays them out.
    void setSectionViews(const std::vector<QBPaletteSectionView*>& sections);
    const std::vector<QBPaletteSectionView*>& sectionViews() const { return contentSectionViews_; }

    QRect frameForSectionAtIndex(size_t index) const;
    QRect boundsForContent() const;
    void layout();
    void layoutSubviewsAnimated(bool animated);

    void expandSectionView(QBPaletteSectionView* section);
    void collapseSectionView(QBPaletteSectionView* section);
    // Returns the section's new state.
    uint64_t toggleStateFor(QBPaletteSectionView* section);
    void setStateForSection(uint64_t state, QBPaletteSectionView* section, bool animated);
    void setStateForSections(uint64_t state, const std::set<size_t>& positions, bool animated);

    bool useAnimations() const { return useAnimations_; }
    void setUseAnimations(bool on) { useAnimations_ = on; }
    bool isFlipped() const { return true; }

    QBFlippedClipView* documentView() const { return contentView_; }

    QColor sectionHeaderDashColor() const { return sectionHeaderDashColor_; }
    void setSectionHeaderDashColor(const QColor& c) { sectionHeaderDashColor_ = c; }
    QColor sectionHeaderGradientStartColor() const { return sectionHeaderGradientStartColor_; }
    void setSectionHeaderGradientStartColor(const QColor& c) { sectionHeaderGradientStartColor_ = c; }
    QColor sectionHeaderGradientEndColor() const { return sectionHeaderGradientEndColor_; }
    void setSectionHeaderGradientEndColor(const QColor& c) { sectionHeaderGradientEndColor_ = c; }

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    QBFlippedClipView* contentView_;
    std::vector<QBPaletteSectionView*> contentSectionViews_;
    bool useAnimations_ = false;
    QColor sectionHeaderDashColor_;
    QColor sectionHeaderGradientStartColor_;
    QColor sectionHeaderGradientEndColor_;
};
