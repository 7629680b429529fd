#include "shell/page_menu.hpp"

#include <array>

namespace pixmarl::shell {

namespace {

struct Edit {
    WebKitContextMenuAction action;
    const char* label;
};

// In the order shown; a line separates the selection's edits from selecting all.
constexpr std::array kEdits{
    Edit{WEBKIT_CONTEXT_MENU_ACTION_CUT, "剪切"},
    Edit{WEBKIT_CONTEXT_MENU_ACTION_COPY, "复制"},
    Edit{WEBKIT_CONTEXT_MENU_ACTION_PASTE, "粘贴"},
    Edit{WEBKIT_CONTEXT_MENU_ACTION_DELETE, "删除"},
    Edit{WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, "全选"},
};

// Whether WebKit's menu offers the edit, and whether it can be done now (nothing selected:
// no cut or copy).
struct Offer {
    bool offered = false;
    bool enabled = false;
};

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                         WebKitHitTestResult* hit, gpointer) {
    if (!webkit_hit_test_result_context_is_editable(hit)) return TRUE;  // no menu
    std::array<Offer, kEdits.size()> offers{};
    for (GList* node = webkit_context_menu_get_items(menu); node != nullptr; node = node->next) {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(node->data);
        const WebKitContextMenuAction action = webkit_context_menu_item_get_stock_action(item);
        for (std::size_t i = 0; i < kEdits.size(); ++i) {
            if (kEdits[i].action != action) continue;
            GAction* state = webkit_context_menu_item_get_gaction(item);
            offers[i] = {true, state == nullptr || g_action_get_enabled(state)};
        }
    }
    webkit_context_menu_remove_all(menu);
    for (std::size_t i = 0; i < kEdits.size(); ++i) {
        if (!offers[i].offered) continue;
        if (kEdits[i].action == WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL &&
            webkit_context_menu_get_n_items(menu) > 0) {
            webkit_context_menu_append(menu, webkit_context_menu_item_new_separator());
        }
        WebKitContextMenuItem* item = webkit_context_menu_item_new_from_stock_action_with_label(
            kEdits[i].action, kEdits[i].label);
        // A new item is enabled; WebKit's own said whether the edit can be done here.
        if (GAction* state = webkit_context_menu_item_get_gaction(item);
            G_IS_SIMPLE_ACTION(state)) {
            g_simple_action_set_enabled(G_SIMPLE_ACTION(state), offers[i].enabled);
        }
        webkit_context_menu_append(menu, item);
    }
    return webkit_context_menu_get_n_items(menu) == 0;  // an empty menu is not shown at all
}

}  // namespace

void limit_context_menu(WebKitWebView* view) {
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
}

}  // namespace pixmarl::shell
