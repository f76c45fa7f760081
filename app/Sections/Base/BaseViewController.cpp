/*
 * Subscribes each instance to the window-resize notification for as long as it lives, and passes
 * each notification to the overridable _windowDidResize.
 */
#include "BaseViewController.h"

BaseViewController::BaseViewController(QWidget* parent) : QWidget(parent) {
    resizeObserver_ = tbxpf::NotificationCenter::defaultCenter().addObserver(
        "WindowDidResizeNotification", [this](const tbxpf::Notification& n) { _windowDidResize(n); });
}

BaseViewController::~BaseViewController() {
    // No call may reach a half-destroyed subclass.
    resizeObserver_.reset();
}

// The base does nothing with the notification.
void BaseViewController::_windowDidResize(const tbxpf::Notification&) {}
