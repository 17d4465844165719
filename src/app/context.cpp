// The configuration compiled into the program: package information, the
// window "main", its icon and the page's permission grants.

#include <array>
#include <charconv>
#include <stdexcept>

#include "app/app.hpp"

namespace app {

namespace {

// Side length in pixels; the icon is kIconSize by kIconSize RGBA, four bytes per pixel, rows from
// top to bottom.
constexpr int kIconSize = 32;

// An orange rounded square with a light sound-wave mark of rounded bars.
constexpr std::array<std::uint8_t, kIconSize * kIconSize * 4> make_icon() {
  std::array<std::uint8_t, kIconSize * kIconSize * 4> pixels{};
  constexpr int radius = 7;
  constexpr int bar_heights[] = {8, 14, 20, 14, 8};
  constexpr int bar_width = 3, bar_gap = 2;
  // Centres the five bars: 5 bars of 3 plus 4 gaps of 2 take 23 columns, so (32 - 23) / 2 = 4, and
  // the bars start at x = 4, 9, 14, 19 and 24.
  constexpr int bars_left = (kIconSize - (5 * bar_width + 4 * bar_gap)) / 2;
  auto inside_rounded = [](int x, int y, int left, int top, int right, int bottom, int r) {
    if (x < left || x > right || y < top || y > bottom) return false;
    // Clamps the point to the rectangle shrunk by r, so only near a corner can the distance test
    // fail; with r = 1 a bar loses just its four corner pixels, as dx = dy = 1 gives 2 > 1.
    int cx = x < left + r ? left + r : (x > right - r ? right - r : x);
    int cy = y < top + r ? top + r : (y > bottom - r ? bottom - r : y);
    int dx = x - cx, dy = y - cy;
    return dx * dx + dy * dy <= r * r;
  };
  for (int y = 0; y < kIconSize; ++y) {
    for (int x = 0; x < kIconSize; ++x) {
      auto* px = &pixels[(y * kIconSize + x) * 4];
      // Pixels outside the outer rounded square keep the array's zero initialiser, so the corners
      // stay fully transparent.
      if (!inside_rounded(x, y, 0, 0, kIconSize - 1, kIconSize - 1, radius)) continue;
      px[0] = 0xf9, px[1] = 0x73, px[2] = 0x16, px[3] = 0xff;  // orange
      for (int bar = 0; bar < 5; ++bar) {
        int left = bars_left + bar * (bar_width + bar_gap);
        // Bars are centred vertically: heights 8, 14 and 20 give tops 12, 9 and 6.
        int top = (kIconSize - bar_heights[bar]) / 2;
        if (inside_rounded(x, y, left, top, left + bar_width - 1, top + bar_heights[bar] - 1, 1)) {
          px[0] = 0xff, px[1] = 0xf7, px[2] = 0xed;  // light
        }
      }
    }
  }
  return pixels;
}

// Computed at compile time, so the pixels sit in static storage and the span from window_icon_rgba
// stays valid for the whole run.
constexpr auto kIcon = make_icon();

}  // namespace

Version parse_version(std::string_view text) {
  Version version;
  int* parts[] = {&version.major, &version.minor, &version.patch};
  const char* at = text.data();
  const char* end = text.data() + text.size();
  for (std::size_t i = 0; i < 3; ++i) {
    auto [next, ec] = std::from_chars(at, end, *parts[i]);
    // The first two numbers must be followed by a dot and the third must end the text: "1.2.3"
    // parses, while "1.2" fails for want of a dot after the second number.
    bool separator_ok = i < 2 ? (next < end && *next == '.') : next == end;
    if (ec != std::errc() || next == at || !separator_ok) {
      throw std::invalid_argument("invalid version " + std::string(text));
    }
    at = next + 1;
  }
  return version;
}

std::span<const std::uint8_t> window_icon_rgba() { return kIcon; }

shell::Permissions page_permissions() {
  return shell::Permissions({
      {"plugin:dialog|open", "main"},
      {"plugin:dialog|message", "main"},
      {"plugin:dialog|confirm", "main"},
      {"plugin:opener|open_url", "main"},
  });
}

shell::Context build_app_context(shell::PageAssets assets) {
  // Called only for its check: a malformed kVersion throws invalid_argument here, before any part
  // of the context is built.
  parse_version(kVersion);
  shell::Context context;
  context.window = shell::WindowConfig{
      .label = "main",
      .title = std::string(kProductName),
      .width = 1280,
      .height = 800,
      .min_width = 900,
      .min_height = 600,
      .start_path = "index.html",
      .icon_rgba = window_icon_rgba(),
  };
  context.assets = std::move(assets);
  context.permissions = page_permissions();
  return context;
}

shell::Context run_context_builder(shell::PageAssets assets) { return build_app_context(std::move(assets)); }

}  // namespace app
