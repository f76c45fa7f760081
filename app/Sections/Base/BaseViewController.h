// A view controller that hears "WindowDidResizeNotification" from its making until it is
// deleted; subclasses replace _windowDidResize.
#pragma once

#include "PFNotificationCenter.h"

#include <QWidget>

class BaseViewController : public QWidget {
    Q_OBJECT
  public:
    explicit BaseViewController(QWidget* parent = nullptr);
    ~BaseViewController() override;

  protected:
    virtual void _windowDidResize(const tbxpf::Notification& notification);

  private:
    tbxpf::ObserverToken resizeObserver_;
};
