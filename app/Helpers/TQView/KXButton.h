// A button that reports the press and the release separately (the PTZ buttons move while
// held): the touch-down action when the mouse goes down on it, the touch-up action when
// the mouse is released, wherever that is. Each only when set.
#pragma once

#include <QPushButton>

#include <functional>

class KXButton : public QPushButton {
    Q_OBJECT
  public:
    using Action = std::function<void(KXButton*)>;

    explicit KXButton(QWidget* parent = nullptr);
    explicit KXButton(const QString& text, QWidget* parent = nullptr);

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
