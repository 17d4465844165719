// The web view's context menu cut down to text editing, on menus built the way
// WebKit builds them for links, media, selections and text fields.

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <vector>

#include "shell/internal.hpp"

namespace {

using Actions = std::vector<WebKitContextMenuAction>;
// Separators carry no stock action, so NO_ACTION stands for a separator both when a menu is built
// and when its items are read back; in `left` a separator shows up as this value.
constexpr WebKitContextMenuAction kSeparator = WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION;

// Each case pairs a menu built for one kind of target with the items expected to remain after
// trimming. An empty expectation also means trim_context_menu must return false.
TEST(ContextMenu, KeepsOnlyTextEditingWithoutStraySeparators) {
  struct Case {
    const char* what;
    Actions menu;
    Actions shown;  // empty: no menu at all
  };
  // A page's navigation items all go. A text field keeps every item, separators included. A link
  // keeps only Copy. In the fourth case, dropping Reload would leave a doubled separator between
  // Copy and Paste, and there are separators at both ends; the result is Copy, one separator,
  // Paste. Media, image and empty menus drop to nothing.
  const Case cases[] = {
      {"the page itself",
       {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD, WEBKIT_CONTEXT_MENU_ACTION_STOP,
        WEBKIT_CONTEXT_MENU_ACTION_RELOAD},
       {}},
      {"a text field",
       {WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_PASTE,
        WEBKIT_CONTEXT_MENU_ACTION_DELETE, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL,
        WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_UNICODE},
       {WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_PASTE,
        WEBKIT_CONTEXT_MENU_ACTION_DELETE, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL,
        WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_UNICODE}},
      {"selected text inside a link",
       {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK, WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD, kSeparator,
        WEBKIT_CONTEXT_MENU_ACTION_COPY, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_GO_BACK,
        WEBKIT_CONTEXT_MENU_ACTION_RELOAD},
       {WEBKIT_CONTEXT_MENU_ACTION_COPY}},
      {"separators at the ends and in a row",
       {kSeparator, WEBKIT_CONTEXT_MENU_ACTION_COPY, kSeparator, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_RELOAD,
        kSeparator, WEBKIT_CONTEXT_MENU_ACTION_PASTE, kSeparator},
       {WEBKIT_CONTEXT_MENU_ACTION_COPY, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_PASTE}},
      {"an audio element",
       {WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW, WEBKIT_CONTEXT_MENU_ACTION_COPY_AUDIO_LINK_TO_CLIPBOARD,
        kSeparator, WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PLAY, WEBKIT_CONTEXT_MENU_ACTION_TOGGLE_MEDIA_CONTROLS,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK},
       {}},
      {"an image", {WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW, WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD}, {}},
      {"nothing", {}, {}},
  };
  for (const Case& c : cases) {
    WebKitContextMenu* menu = webkit_context_menu_new();
    for (WebKitContextMenuAction action : c.menu) {
      // Items are made from stock actions, so the trimmer can judge them only by their stock
      // action; separators need their own constructor.
      webkit_context_menu_append(menu, action == kSeparator ? webkit_context_menu_item_new_separator()
                                                            : webkit_context_menu_item_new_from_stock_action(action));
    }
    // The return value tells whether any menu is to be shown; the trimming itself happens in place
    // on `menu`.
    const bool shown = shell::detail::trim_context_menu(menu);
    Actions left;
    // The menu is walked after trimming, so `left` holds exactly the surviving items, in menu
    // order.
    for (GList* it = webkit_context_menu_get_items(menu); it != nullptr; it = it->next)
      left.push_back(webkit_context_menu_item_get_stock_action(WEBKIT_CONTEXT_MENU_ITEM(it->data)));
    EXPECT_EQ(shown, !c.shown.empty()) << c.what;
    EXPECT_EQ(left, c.shown) << c.what;
    // Drops the reference to the menu made at the top of this case.
    g_object_unref(menu);
  }
}

}  // namespace
