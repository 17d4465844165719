// The web view's context menu, cut down to text editing.

#include <webkit2/webkit2.h>

#include <vector>

#include "shell/internal.hpp"

namespace shell::detail {

namespace {

// What a text field (or selected text) offers. Everything else WebKit puts in
// its menu is browser business: Back, Forward, Stop and Reload (a reload
// throws the queue away and stops the music), opening or saving links,
// pictures and media, media controls.
bool is_editing_action(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
    case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
    // Only present when developer extras are on (debug builds).
    case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool trim_context_menu(WebKitContextMenu* menu) {
  // Copies of the item pointers: removing an item changes the menu's list.
  std::vector<WebKitContextMenuItem*> items;
  for (GList* it = webkit_context_menu_get_items(menu); it != nullptr; it = it->next)
    items.push_back(WEBKIT_CONTEXT_MENU_ITEM(it->data));

  // Separators stay only between two kept items.
  bool kept_any = false;
  WebKitContextMenuItem* pending_separator = nullptr;
  for (WebKitContextMenuItem* item : items) {
    if (webkit_context_menu_item_is_separator(item)) {
      if (pending_separator != nullptr || !kept_any) {
        webkit_context_menu_remove(menu, item);
      } else {
        pending_separator = item;
      }
    } else if (is_editing_action(webkit_context_menu_item_get_stock_action(item))) {
      kept_any = true;
      pending_separator = nullptr;
    } else {
      webkit_context_menu_remove(menu, item);
    }
  }
  if (pending_separator != nullptr) webkit_context_menu_remove(menu, pending_separator);
  return kept_any;
}

}  // namespace shell::detail
