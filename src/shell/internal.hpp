#pragma once
// Pieces shared by the shell's own sources; not part of its interface.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "shell/shell.hpp"

typedef struct _WebKitContextMenu WebKitContextMenu;

namespace shell::detail {

// Leaves only the text-editing items of a context menu WebKit built (cut,
// copy, paste, select all, input methods, spelling and the like), with no
// stray separators. False when nothing is left: then no menu is shown.
bool trim_context_menu(WebKitContextMenu* menu);

// One page message: the command name and the raw text of its argument object
// ("{}" when the message has none).
struct Message {
  std::string cmd;
  std::string args_json;
};

// Reads `{"cmd": "...", "args": {...}}` without re-writing the arguments, so
// numbers reach the command readers exactly as the page wrote them.
kmp::Result<Message> split_message(std::string_view text);

// Runs posted jobs one at a time, in the order posted, on its own thread.
class CommandThread {
 public:
  CommandThread();
  ~CommandThread();
  CommandThread(const CommandThread&) = delete;
  CommandThread& operator=(const CommandThread&) = delete;

  // Any thread.
  void post(std::function<void()> job);

 private:
  void loop();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace shell::detail
