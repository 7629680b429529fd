// The web view's context menu (right button, Shift+F10, the Menu key). WebKit's own would make the
// window a browser (Back, Forward, Reload, Inspect …, in the system's language); the program shows
// none, except over a text field, which keeps the edits users expect there, in the page's
// language.
#pragma once

#include <webkit2/webkit2.h>

namespace pixmarl::shell {

// Answers the view's context-menu requests from now on.
void limit_context_menu(WebKitWebView* view);

}  // namespace pixmarl::shell
