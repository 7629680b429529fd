// The tray's check logic and menu choices.
#include <gtest/gtest.h>

#include "shell/tray_menu.hpp"

namespace pixmarl::shell {
namespace {

// The positions are ask, tray, quit, the same as in kTrayCloseChecks, so that a mark lands on the
// item it belongs to.
TEST(TrayMenu, ExactlyTheCurrentBehaviourIsChecked) {
    EXPECT_EQ(tray_close_checks(CloseBehavior::Ask), (std::array<bool, 3>{true, false, false}));
    EXPECT_EQ(tray_close_checks(CloseBehavior::Tray), (std::array<bool, 3>{false, true, false}));
    EXPECT_EQ(tray_close_checks(CloseBehavior::Quit), (std::array<bool, 3>{false, false, true}));
}

// Ids are compared as they stand, so a different letter case or a trailing space gives Kind::None
// and not the nearest item.
TEST(TrayMenu, ItemsAreMatchedByExactId) {
    using Kind = TrayAction::Kind;
    const struct {
        const char* id;
        Kind kind;
        CloseBehavior behavior;
    } cases[] = {
        {"tray-show", Kind::ShowWindow, CloseBehavior::Ask},
        {"tray-quit", Kind::Quit, CloseBehavior::Ask},
        {"close-ask", Kind::SetCloseBehavior, CloseBehavior::Ask},
        {"close-tray", Kind::SetCloseBehavior, CloseBehavior::Tray},
        {"close-quit", Kind::SetCloseBehavior, CloseBehavior::Quit},
        {"close-behavior", Kind::None, CloseBehavior::Ask},  // the submenu itself
        {"Tray-Quit", Kind::None, CloseBehavior::Ask},
        {"tray-quit ", Kind::None, CloseBehavior::Ask},
        {"", Kind::None, CloseBehavior::Ask},
    };
    for (const auto& c : cases) {
        const TrayAction action = tray_menu_action(c.id);
        EXPECT_EQ(action.kind, c.kind) << c.id;
        // For the other kinds the behavior column only fills the row and is not compared.
        if (c.kind == Kind::SetCloseBehavior) {
            EXPECT_EQ(action.behavior, c.behavior) << c.id;
        }
    }
}

// Buttons 1, 2 and 3 are left, middle and right. The press of button 1 gives false, so that a full
// click, press and release, shows the window once.
TEST(TrayMenu, OnlyTheReleaseOfTheLeftButtonShowsTheWindow) {
    EXPECT_TRUE(tray_click_shows_window(1, true));
    EXPECT_FALSE(tray_click_shows_window(1, false));
    EXPECT_FALSE(tray_click_shows_window(3, true));
    EXPECT_FALSE(tray_click_shows_window(2, true));
}

// The order matters beyond looks: tray_close_checks and tray_menu_action both rely on the index,
// so a reordered table would tie an item to another item's behaviour.
TEST(TrayMenu, CheckItemsAreInMenuOrderWithTheirTexts) {
    EXPECT_EQ(kTrayCloseChecks[0].id, "close-ask");
    EXPECT_EQ(kTrayCloseChecks[1].label, "最小化到托盘（后台运行）");
    EXPECT_EQ(kTrayCloseChecks[2].label, "直接退出");
}

}  // namespace
}  // namespace pixmarl::shell
