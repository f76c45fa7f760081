// A slider that reports the press and the release around the user's drag: the touch-down
// action when the mouse goes down on it, the touch-up action when it is released. Each
// only when set.
#pragma once

#include <QSlider>

#include <functional>

class KXSlider : public QSlider {
    Q_OBJECT
  public:
    using Action = std::function<void(KXSlider*)>;

    explicit KXSlider(Qt::Orientation orientation = Qt::Horizontal, QWidget* parent = nullptr);

    void setTouchDownAction(Action action) { _touchDownAction = std::move(action); }
    void setTouchUpAction(Action action) { _touchUpAction = std::move(action); }

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    Action _touchDownAction;
    Action _touchUpAction;
    bool tracking_ = false;
};
