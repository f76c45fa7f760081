/*
 * Gives each cell a head view one head-height tall and keeps the content view pointer.
 */
#include "SRStackView.h"

#include "SRHeadView.h"

SRStackCell::SRStackCell(QWidget* contentView, const QString&, QWidget* parent)
    : QWidget(parent), headView_(new SRHeadView(QRect(0, 0, 0, SRHeadView::headViewHeight()), this)),
      contentView_(contentView) {}
