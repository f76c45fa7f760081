// The device manager's button that opens the LAN search window (the tree's search action),
// beside the button of the search pane.
#include "DeviceViewController.h"
#include "PFNotificationCenter.h"
#include "SRManagerViewController.h"
#include "qtapp_helper.h"

#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

TEST(ManagerSearchWindow, TheManagersButtonAsksForTheSearchWindow) {
    apptest::FreshHome home;
    int asked = 0;
    tbxpf::ObserverToken token = tbxpf::NotificationCenter::defaultCenter().addObserver(
        DeviceViewController::kShowSearchDeviceWindow, [&](const tbxpf::Notification& n) {
            EXPECT_EQ(n.object, nullptr);
            ++asked;
        });
    SRManagerViewController section;
    section.resize(1180, 700);
    section.show();
    QPushButton* button = section.searchWindowBt();
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->isVisible());
    EXPECT_EQ(button->text(), "Open Search Window");
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(asked, 1);
    // The pane's button still shows the search pane, and asks for no window.
    QTest::mouseClick(section.searchLocalDev(), Qt::LeftButton);
    ASSERT_NE(section.searchDeviceViewController(), nullptr);
    EXPECT_TRUE(section.searchDeviceViewController()->isVisible());
    EXPECT_EQ(asked, 1);
}

} // namespace
