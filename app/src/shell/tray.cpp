/*
 * Builds a GTK menu and a status icon and turns their signals into calls of the three handlers
 * given to build. A chosen item is recognised by the id stored on it, which tray_menu_action
 * translates into the action handed on. Marks set by sync_checks raise the same signal as a user's
 * choice, so a flag holds those back. The signals carry a plain pointer to the Tray, which
 * therefore has to stay at one address once built.
 */
#include "shell/tray.hpp"

#include "core/app_identity.hpp"
#include "pixmarl/error.hpp"

namespace pixmarl::shell {

namespace {

constexpr const char* kItemIdKey = "pixmarl-tray-id";

// Stores the id's pointer on the item, not a copy, and on_item_activate reads it back as a C
// string. The text must therefore outlive the item and end in a zero byte, which the literals
// behind the kTray constants do. The null check here covers the widget calls made in the argument.
GtkWidget* labelled_item(GtkWidget* item, const TrayItemText& text) {
    if (item == nullptr) throw Error("cannot create the tray menu item " + std::string(text.id));
    g_object_set_data(G_OBJECT(item), kItemIdKey, const_cast<char*>(text.id.data()));
    return item;
}

GtkWidget* separator() {
    GtkWidget* item = gtk_separator_menu_item_new();
    if (item == nullptr) throw Error("cannot create a tray menu separator");
    return item;
}

}  // namespace

Tray::~Tray() {
    if (icon_ != nullptr) g_object_unref(icon_);  // the icon owns the menu
}

void Tray::build(CloseBehavior behavior, const std::string& icon_file, MenuHandler on_menu,
                 ClickHandler on_left_click, HostHandler on_host_change) {
    // The handlers are stored before any signal is connected, so that a callback does not meet an
    // empty one.
    on_menu_ = std::move(on_menu);
    on_left_click_ = std::move(on_left_click);
    on_host_change_ = std::move(on_host_change);

    GtkWidget* show =
        labelled_item(gtk_menu_item_new_with_label(kTrayShow.label.data()), kTrayShow);
    GtkWidget* first_separator = separator();
    const std::array<bool, 3> marks = tray_close_checks(behavior);
    std::array<GtkWidget*, 3> checks{};
    for (std::size_t i = 0; i < checks.size(); ++i) {
        checks[i] =
            labelled_item(gtk_check_menu_item_new_with_label(kTrayCloseChecks[i].label.data()),
                          kTrayCloseChecks[i]);
        // The first marks are set before "activate" is connected below, so they do not reach
        // on_menu_ as if the user had chosen them.
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(checks[i]), marks[i]);
    }
    GtkWidget* submenu = gtk_menu_new();
    GtkWidget* close_menu =
        labelled_item(gtk_menu_item_new_with_label(kTrayCloseMenu.label.data()), kTrayCloseMenu);
    if (submenu == nullptr) throw Error("cannot create the tray submenu");
    for (GtkWidget* check : checks) gtk_menu_shell_append(GTK_MENU_SHELL(submenu), check);
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(close_menu), submenu);
    GtkWidget* second_separator = separator();
    GtkWidget* quit =
        labelled_item(gtk_menu_item_new_with_label(kTrayQuit.label.data()), kTrayQuit);

    menu_ = gtk_menu_new();
    if (menu_ == nullptr) throw Error("cannot create the tray menu");
    for (GtkWidget* item : {show, first_separator, close_menu, second_separator, quit}) {
        gtk_menu_shell_append(GTK_MENU_SHELL(menu_), item);
    }
    // The parent of the submenu is left out: choosing it only opens the submenu.
    for (GtkWidget* item : {show, checks[0], checks[1], checks[2], quit}) {
        g_signal_connect(item, "activate", G_CALLBACK(on_item_activate), this);
    }
    gtk_widget_show_all(menu_);
    for (std::size_t i = 0; i < checks.size(); ++i) {
        close_checks_[i] = GTK_CHECK_MENU_ITEM(checks[i]);
    }

    icon_ = xapp_status_icon_new();
    if (icon_ == nullptr) throw Error("cannot create the tray icon");
    xapp_status_icon_set_name(icon_, kTrayIconId.data());
    xapp_status_icon_set_tooltip_text(icon_, app::kAppIdentity.product_name);
    if (!icon_file.empty()) xapp_status_icon_set_icon_name(icon_, icon_file.c_str());
    // The right button opens the menu; the left one only shows the window.
    xapp_status_icon_set_secondary_menu(icon_, GTK_MENU(menu_));
    g_signal_connect(icon_, "button-release-event", G_CALLBACK(on_button_release), this);
    // The icon looks for a host by itself, now and whenever one comes or goes, and reports it.
    g_signal_connect(icon_, "state-changed", G_CALLBACK(on_state_changed), this);
    // Takes the state at this moment as the starting point; on_state_changed then reports only
    // departures from it.
    has_host_ = xapp_status_icon_get_state(icon_) != XAPP_STATUS_ICON_STATE_NO_SUPPORT;
    xapp_status_icon_set_visible(icon_, TRUE);
    // Set last, so that sync_checks still does nothing if a step above threw and close_checks_ may
    // be unfilled.
    built_ = true;
}

void Tray::sync_checks(CloseBehavior behavior) {
    if (!built_) return;
    const std::array<bool, 3> marks = tray_close_checks(behavior);
    // Changing a mark emits "activate" at once, inside the call. Going from Ask to Quit changes
    // the first and third items, and without the flag on_menu_ would hear "close-ask" and then
    // "close-quit".
    syncing_ = true;
    for (std::size_t i = 0; i < marks.size(); ++i) {
        gtk_check_menu_item_set_active(close_checks_[i], marks[i]);
    }
    syncing_ = false;
}

void Tray::on_item_activate(GtkMenuItem* item, Tray* self) {
    if (self->syncing_) return;
    const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kItemIdKey));
    if (id == nullptr) return;
    // GTK has already flipped the mark of a chosen check item by now, so choosing the current
    // behaviour clears its mark until sync_checks sets all three again.
    self->on_menu_(tray_menu_action(id));
}

void Tray::on_state_changed(XAppStatusIcon*, XAppStatusIconState state, Tray* self) {
    const bool has_host = state != XAPP_STATUS_ICON_STATE_NO_SUPPORT;
    // Several states count as having a host, so a move between two of them changes nothing and is
    // not reported.
    if (has_host == self->has_host_) return;
    // Updated before the handler runs, so that has_host() already gives the new answer inside it.
    self->has_host_ = has_host;
    if (self->on_host_change_) self->on_host_change_(has_host);
}

void Tray::on_button_release(XAppStatusIcon*, int, int, unsigned button, unsigned, int,
                             Tray* self) {
    // The signal is itself the release, hence the fixed true; the right button gets false here and
    // is left to the icon's own menu.
    if (tray_click_shows_window(button, true)) self->on_left_click_();
}

}  // namespace pixmarl::shell
