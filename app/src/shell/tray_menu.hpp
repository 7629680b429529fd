// The tray menu's items and what choosing one does: the parts of the tray that need no display.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "shell/close_behavior.hpp"

namespace pixmarl::shell {

struct TrayItemText {
    std::string_view id;
    std::string_view label;
};

inline constexpr std::string_view kTrayIconId = "main-tray";
inline constexpr TrayItemText kTrayShow{"tray-show", "显示主窗口"};
inline constexpr TrayItemText kTrayCloseMenu{"close-behavior", "关闭按钮行为"};
inline constexpr TrayItemText kTrayQuit{"tray-quit", "退出"};

// The three check items of the close-behaviour submenu, in menu order (ask, tray, quit).
inline constexpr std::array<TrayItemText, 3> kTrayCloseChecks{{
    {"close-ask", "每次询问"},
    {"close-tray", "最小化到托盘（后台运行）"},
    {"close-quit", "直接退出"},
}};

// The marks of the three check items for a behaviour: exactly the current one is checked.
std::array<bool, 3> tray_close_checks(CloseBehavior behavior);

// What choosing the item `id` asks for.
struct TrayAction {
    enum class Kind { None, ShowWindow, Quit, SetCloseBehavior };
    Kind kind = Kind::None;
    CloseBehavior behavior = CloseBehavior::Ask;  // for SetCloseBehavior
};
TrayAction tray_menu_action(std::string_view id);

// A click on the icon shows the window when it is the release of the left button.
bool tray_click_shows_window(unsigned button, bool released);

}  // namespace pixmarl::shell
