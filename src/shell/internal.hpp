#pragma once
// Pieces shared by the shell's own sources; not part of its interface.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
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

// True when there are graphics devices and each of them is a software
// renderer, given each device's EGL extension list.
bool only_software_devices(std::span<const std::string_view> device_extensions);

// The same for this machine's devices, as EGL lists them; false when EGL
// cannot list them.
bool graphics_in_software_only();

// One page message: the command name and the raw text of its argument object
// ("{}" when the message has none).
struct Message {
  std::string cmd;
  std::string args_json;
};

// Reads `{"cmd": "...", "args": {...}}` without re-writing the arguments, so
// numbers reach the command readers exactly as the page wrote them.
kmp::Result<Message> split_message(std::string_view text);

// Replies longer than this travel as a response of the app scheme instead of
// one script value: making a JavaScript string of megabytes and carrying it to
// the web process would hold the main thread, and the page would have to parse
// it in one go.
inline constexpr std::size_t kInlineReplyLimit = 64 * 1024;

// Where the page fetches a reply kept for it: app://localhost/reply/<id>,
// packed (pack_reply).
inline constexpr std::string_view kReplyPathPrefix = "/reply/";

// A reply envelope packed for the page to read in slices (its reader is
// ui/src/platform/packed.ts). One byte of kind, the number of blocks (32 bits,
// little-endian), then the blocks; each block is its packed size and its text
// size (32 bits each, little-endian), then its text as one LZ4 block. The
// texts are the envelope's own, with every character beyond ASCII written as
// a \u escape (the value stays the same), but for the second texts of 'S'.
//   'S': a list reply {"ok":[...]} whose elements are all objects with the
//        same plain keys in the same order: the first text is the keys
//        ("id","title",...). Then each run of elements comes as two texts,
//        their values element after element and each in key order:
//        - codes, ASCII and kept values, joined by newlines. One code for
//          each value: 'z', 't', 'f' for null, true, false; 'n' and a length
//          for an integer of at most 15 digits, whose text stands next in the
//          ASCII part; 'a' and a length for a string of ASCII without escapes
//          or control characters, whose characters stand next in the ASCII
//          part;
//          'u' and a length in UTF-16 units for any other string of
//          well-formed UTF-8 without escapes or control characters, whose
//          characters stand next in the second text; 'r' and a place for a
//          string equal to an 'a' or 'u' one before it in the run, the place
//          counting those strings from 0; 'k' for any other value, whose JSON
//          text stands next in the kept part, as in a list.
//        - the characters of the 'u' strings, one string after another, as
//          UTF-8 (no escapes).
//        So "a2zn3u1r0\nab-12\n" and "é" are "ab",null,-12,"é","ab". The page takes
//        most values as pieces of a text or reads them digit by digit, which
//        costs it far less than parsing JSON.
//   'L': any other list reply: each text is a run of whole elements, as the
//        list has them; the list is their lists laid end to end.
//   'W': any other envelope: the texts laid end to end are the envelope.
// The page gets it as about a seventh of the bytes, and reads each block in
// a few milliseconds. Any thread; throws when a block cannot be packed (one
// text of 2 GB or more).
std::string pack_reply(std::string_view envelope);

// About this much text goes into one block: the page reads a block in a few
// milliseconds, and fewer, larger blocks cost it less than many small ones.
inline constexpr std::size_t kPackedBlockText = 256 * 1024;

// Where the JSON string that opens at `quote` ends (its closing quote), or npos.
std::size_t string_end(std::string_view text, std::size_t quote);

// Where the JSON value that starts at `at` ends: at the first comma or closing
// bracket outside it, or at the end of `text`; npos when a string in it does
// not close or a bracket in it is never closed.
std::size_t value_end(std::string_view text, std::size_t at);

// The small envelope that names a kept reply: {"fetch":"<id>"}.
std::string fetch_envelope(std::string_view id);

// Replies kept until the page fetches them, each served once. Entries belong
// to the page that asked; when that page goes (a new page is committed, the
// web process ends), whatever it never fetched is dropped. Main thread only.
class ReplyStore {
 public:
  // The page now shown; replies meant for an earlier one are not kept.
  std::uint64_t page() const { return page_; }
  // Forgets every reply kept for the page that went, and starts a new page.
  void page_changed();
  // Keeps `bytes` for `page` under a fresh unguessable id; nullopt when that
  // page is gone already.
  std::optional<std::string> keep(std::uint64_t page, std::string bytes);
  // The reply kept under `id`, removed from the store; nullopt when unknown.
  std::optional<std::string> take(std::string_view id);
  std::size_t size() const { return replies_.size(); }

 private:
  std::uint64_t page_ = 0;
  std::map<std::string, std::string, std::less<>> replies_;
};

// The store of the running shell (tests look at it too). Main thread only.
ReplyStore& reply_store();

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
