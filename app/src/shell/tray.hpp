// The tray icon and its menu (XAppStatusIcon; it falls back to an XEmbed tray by itself), and
// whether anything shows the icon at all: a desktop may have no tray host.
#pragma once

#include <array>
#include <functional>
#include <string>

#include <gtk/gtk.h>
#include <libxapp/xapp-status-icon.h>

#include "shell/close_behavior.hpp"
#include "shell/tray_menu.hpp"

namespace pixmarl::shell {

class Tray {
  public:
    using MenuHandler = std::function<void(const TrayAction& action)>;
    using ClickHandler = std::function<void()>;
    using HostHandler = std::function<void(bool has_host)>;

    Tray() = default;
    ~Tray();
    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;

    // Builds the menu and the icon with the marks of `behavior`. Throws pixmarl::Error naming the
    // part that could not be made. `icon_file` is a picture file for the icon (empty: none).
    // `on_host_change` hears a tray host take the icon or let it go.
    void build(CloseBehavior behavior, const std::string& icon_file, MenuHandler on_menu,
               ClickHandler on_left_click, HostHandler on_host_change);

    // Whether a tray host (a StatusNotifier applet or an XEmbed tray) shows the icon now. None
    // does until the icon has found one, a moment after build.
    bool has_host() const { return has_host_; }

    // Sets the three check marks from the behaviour (nothing before build).
    void sync_checks(CloseBehavior behavior);

  private:
    static void on_item_activate(GtkMenuItem* item, Tray* self);
    static void on_button_release(XAppStatusIcon*, int x, int y, unsigned button, unsigned time,
                                  int panel_position, Tray* self);
    static void on_state_changed(XAppStatusIcon*, XAppStatusIconState state, Tray* self);

    MenuHandler on_menu_;
    ClickHandler on_left_click_;
    HostHandler on_host_change_;
    GtkWidget* menu_ = nullptr;
    XAppStatusIcon* icon_ = nullptr;
    std::array<GtkCheckMenuItem*, 3> close_checks_{};
    bool built_ = false;
    bool has_host_ = false;
    bool syncing_ = false;  // setting a mark activates the item; those are not the user's choices
};

}  // namespace pixmarl::shell
