// The playback timeline: a strip 130 high with a percent scale across the top and one
// progress slider per playback window (Window01 to Window04 on their left). The section
// places each knob; the strip itself only draws. A slider the user drags and lets go tells
// its owner through QSlider::sliderReleased.
#pragma once

#include <QPixmap>
#include <QSlider>
#include <QWidget>

#include <array>

class QLabel;

// The percent scale: 00% to 100% over 11 ticks, the first 10 from the left edge.
class SRTimingView : public QWidget {
    Q_OBJECT
  public:
    explicit SRTimingView(const QRect& frame, QWidget* parent = nullptr);
    bool isFlipped() const { return true; }
    float stepWidth() const;
    // The x of tick i (0..10) in the scale.
    float tickX(int i) const { return 10.0f + static_cast<float>(i) * stepWidth(); }

  protected:
    void paintEvent(QPaintEvent* event) override;
};

// The drawing of a timeline slider: a near-black bar over the whole control and the knob
// image, 37 x 16, centred vertically.
class SRSliderCell {
  public:
    static constexpr int kKnobWidth = 37;
    static constexpr int kKnobHeight = 16;

    static QRect barRectFlipped(const QSlider& slider);
    static void drawBarInside(QPainter& painter, const QRect& rect);
    // Horizontal sliders only; a vertical one has its whole bounds and no knob image.
    static QRect knobRectFlipped(const QSlider& slider);
    static void drawKnob(QPainter& painter, const QSlider& slider);
    // The knob image "r15.png".
    static QPixmap knobImage();
};

// A horizontal progress slider drawn by SRSliderCell. A press puts the knob under the
// pointer; sliderReleased comes when the button goes up.
class SRSlider : public QSlider {
    Q_OBJECT
  public:
    explicit SRSlider(QWidget* parent = nullptr);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    void moveKnobTo(int x);
};

class SRTimelineView : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kHeight = 130;
    static constexpr int kLeft = 100;

    // The given frame with its height forced to 130.
    explicit SRTimelineView(const QRect& frame = QRect(), QWidget* parent = nullptr);

    bool isFlipped() const { return true; }
    SRTimingView* timingView() const { return timingView_; }
    SRSlider* slider1() const { return sliders_[0]; }
    SRSlider* slider2() const { return sliders_[1]; }
    SRSlider* slider3() const { return sliders_[2]; }
    SRSlider* slider4() const { return sliders_[3]; }
    // The slider of window 0..3; none beyond.
    SRSlider* sliderAt(int index) const;
    QLabel* labelAt(int index) const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void setUp();

    SRTimingView* timingView_ = nullptr;
    std::array<SRSlider*, 4> sliders_{};
    std::array<QLabel*, 4> labels_{};
};
