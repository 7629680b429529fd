/*
 * Translates between the close behaviour, the three check marks and the item ids, with no GTK
 * involved.
 */
#include "shell/tray_menu.hpp"

namespace pixmarl::shell {

std::array<bool, 3> tray_close_checks(CloseBehavior behavior) {
    return {behavior == CloseBehavior::Ask, behavior == CloseBehavior::Tray,
            behavior == CloseBehavior::Quit};
}

TrayAction tray_menu_action(std::string_view id) {
    using Kind = TrayAction::Kind;
    if (id == kTrayShow.id) return {Kind::ShowWindow};
    if (id == kTrayQuit.id) return {Kind::Quit};
    // Must stay in the order of kTrayCloseChecks: index 1 pairs "close-tray" with Tray.
    constexpr std::array behaviors{CloseBehavior::Ask, CloseBehavior::Tray, CloseBehavior::Quit};
    for (std::size_t i = 0; i < kTrayCloseChecks.size(); ++i) {
        if (id == kTrayCloseChecks[i].id) return {Kind::SetCloseBehavior, behaviors[i]};
    }
    // Ids without an action, the submenu's own among them, end as Kind::None.
    return {};
}

bool tray_click_shows_window(unsigned button, bool released) {
    return button == 1 && released;
}

}  // namespace pixmarl::shell
