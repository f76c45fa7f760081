// The application's tab style "RNTabBar": flat tabs on a dark bar, the selected tab one red
// block, bold white titles, the close button at a tab's right end.
#pragma once

#include "PFTabBarView.h"

#include <QImage>

class RNTabBarStyle : public PFTabBarStyle {
  public:
    static QString styleName() { return QStringLiteral("RNTabBar"); }

    // The images from the tab bar view's resources.
    RNTabBarStyle();
    // From an archive: the images under their field names when the coder is keyed;
    // nothing is read from any other coder.
    explicit RNTabBarStyle(const PFCoder& coder);

    QString name() const override { return styleName(); }
    qreal leftMarginForTabBarView(const PFTabBarView* bar) const override;
    qreal rightMarginForTabBarView(const PFTabBarView* bar) const override;
    qreal topMarginForTabBarView(const PFTabBarView* bar) const override;
    QImage closeButtonImageOfType(int type, const PFTabBarCell& cell) const override;
    void drawBezelOfTabBarView(QPainter& painter, const PFTabBarView* bar, const QRect& dirty) const override;
    void drawBezelOfTabCell(QPainter& painter, const PFTabBarCell& cell, const QRect& frame,
                            const PFTabBarView* bar) const override;
    void drawBezelOfOverflowButton(QPainter& painter, const PFTabBarCell& button, const PFTabBarView* bar,
                                   const QRect& rect) const override;
    PFAttributedString attributedStringValueForTabCell(const PFTabBarCell& cell) const override;
    QRect titleRectForBounds(const QRect& bounds, const PFTabBarCell& cell) const override;
    QRect closeButtonRectForBounds(const QRect& bounds, const PFTabBarCell& cell) const override;
    // The twelve images under their field names, with a keyed coder only.
    void encodeWithCoder(PFCoder& coder) const override;

    // The selected tab's fill.
    static QColor selectedTabColor() { return QColor(221, 28, 41); }

    // A frame drawn as a left part, a stretched centre and a right part (each may be null),
    // turned upside down when flipped.
    static void drawThreePartImage(QPainter& painter, const QRect& frame, const QImage& left,
                                   const QImage& center, const QImage& right, bool flipped);

    QImage aquaTabBg;
    QImage aquaTabBgDown;
    QImage aquaTabBgDownGraphite;
    QImage aquaTabBgDownNonKey;
    QImage aquaDividerDown;
    QImage aquaDivider;
    QImage aquaCloseButton;
    QImage aquaCloseButtonDown;
    QImage aquaCloseButtonOver;
    QImage aquaCloseDirtyButton;
    QImage aquaCloseDirtyButtonDown;
    QImage aquaCloseDirtyButtonOver;

  private:
    struct Field {
        const char* key;
        QImage RNTabBarStyle::*image;
    };
    static const Field kFields[12];
};
