// The grant check for page calls of plugin commands.

#include <utility>

#include "shell/shell.hpp"

namespace shell {

// A star matches any run of characters, including none; every other character must match exactly.
// "main*" matches "main" and "main-2".
bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative matcher with one backtrack point: "*" only, no escapes.
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // The star takes one more character: for "*b" on "ab", 'a' fails against 'b', mark moves to
      // 1, and 'b' then matches.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

Permissions::Permissions(std::vector<Grant> grants) : grants_(std::move(grants)) {}

// A call from a non-local origin is always refused; otherwise the first grant with an equal key
// and a matching window label allows it.
kmp::Result<void> Permissions::check(std::string_view key, std::string_view window_label, bool local_origin) const {
  if (local_origin) {
    for (const Grant& grant : grants_) {
      if (grant.key == key && glob_match(grant.window_pattern, window_label)) return {};
    }
  }
  return kmp::make_error("Command " + std::string(key) + " not allowed by ACL");
}

}  // namespace shell
