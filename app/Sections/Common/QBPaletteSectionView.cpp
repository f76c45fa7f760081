/*
 * Hosts one palette section: a head along the top and an optional content view filling the height
 * below it. A click on the head reaches disclosureClicked, which hands a collapsed section to its
 * container's toggleStateFor and then tells the delegate.
 */
#include "QBPaletteSectionView.h"

#include "QBPaletteContainer.h"
#include "SRHeadView.h"

QBPaletteSectionView::QBPaletteSectionView(QWidget* contentView, const QString& title, QWidget* parent)
    : QWidget(parent), headView_(new SRHeadView(QRect(0, 0, 0, SRHeadView::headViewHeight()), this)) {
    headView_->setAction([this] { disclosureClicked(); });
    headView_->setTitle(title);
    setContentView(contentView);
}

QString QBPaletteSectionView::title() const {
    return headView_->title();
}

void QBPaletteSectionView::setTitle(const QString& title) {
    headView_->setTitle(title);
}

void QBPaletteSectionView::setContentView(QWidget* contentView) {
    contentView_ = contentView;
    if (contentView_ != nullptr) {
        contentView_->setParent(this);
        contentView_->show();
    }
    // resizeEvent reads nothing from its event, so calling it with null lays the new content view
    // out at once at the current size.
    resizeEvent(nullptr);
}

void QBPaletteSectionView::disclosureClicked() {
    // An expanded section ignores clicks, so neither container nor delegate hears about them.
    if (state_ == kExpanded) {
        return;
    }
    if (container_ != nullptr) {
        container_->toggleStateFor(this);
    }
    if (delegate_ != nullptr) {
        delegate_->didTouchHeadViewWith(this);
    }
}

int QBPaletteSectionView::compare(const QBPaletteSectionView* other) const {
    if (index_ < other->index_) {
        return -1;
    }
    return index_ > other->index_ ? 1 : 0;
}

void QBPaletteSectionView::resizeEvent(QResizeEvent*) {
    const int head = SRHeadView::headViewHeight();
    headView_->setGeometry(0, 0, width(), head);
    if (contentView_ != nullptr) {
        // qMax keeps the content height at zero or above when the section is shorter than its
        // head.
        contentView_->setGeometry(0, head, width(), qMax(0, height() - head));
    }
}
