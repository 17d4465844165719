// Start-up without a display: the start-up thread, the data folder rules,
// set-up's outcomes and the compiled-in configuration.

#include <gtest/gtest.h>
#include <pthread.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "app/app.hpp"
#include "support/testing.hpp"

namespace {

namespace fs = std::filesystem;
using kmp::testing::TempDir;

// The body stores its stack size, thread name and whether it ran on a thread other than the
// caller's into captured locals. The checks read them after run_on_startup_thread returns, so they
// expect the body to have finished by then.
TEST(StartupThread, RunsTheBodyOnItsOwnEightMebibyteStack) {
  std::size_t stack_size = 0;
  char name[32] = {};
  bool other_thread = false;
  pthread_t caller = pthread_self();
  app::run_on_startup_thread([&] {
    pthread_attr_t attr;
    // An ASSERT inside the lambda returns from the lambda only; stack_size then stays 0 and the
    // check below fails.
    ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
    pthread_attr_getstacksize(&attr, &stack_size);
    pthread_attr_destroy(&attr);
    // "kmp-app-context" has 15 characters, which fits the 16-byte limit Linux puts on thread
    // names, NUL included.
    pthread_getname_np(pthread_self(), name, sizeof name);
    other_thread = !pthread_equal(caller, pthread_self());
  });
  // 8u * 1024 * 1024 is 8388608 bytes, the 8MiB named in the creation-failure text below.
  EXPECT_EQ(stack_size, 8u * 1024 * 1024);
  EXPECT_STREQ(name, "kmp-app-context");
  EXPECT_TRUE(other_thread);
}

TEST(StartupThreadDeathTest, ABuilderFailureWritesOneLineAndExits101) {
  // The threadsafe style re-executes the test binary for each death check, so the child starts its
  // own threads afresh instead of inheriting a forked copy of this process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The ^ and $ anchors demand exactly one line ending in a newline, so the exception's own text
  // ("bad glob") must not be printed.
  EXPECT_EXIT(app::run_on_startup_thread([] { throw std::invalid_argument("bad glob"); }),
              ::testing::ExitedWithCode(101), "^the generated application context failed during its creation\n$");
}

// Has pthread_create's signature and fails every call with EAGAIN without creating a thread.
int refuse_thread(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) { return EAGAIN; }

TEST(StartupThreadDeathTest, AThreadThatCannotBeCreatedExits101) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // On Linux EAGAIN is 11 and its strerror text is "Resource temporarily unavailable"; the
  // parentheses are escaped because the pattern is a regex.
  EXPECT_EXIT(app::run_on_startup_thread([] {}, &refuse_thread), ::testing::ExitedWithCode(101),
              "^unable to create thread with 8MiB stack: Resource temporarily unavailable \\(os error 11\\)\n$");
}

TEST(DataFolder, FollowsXdgDataHomeThenHome) {
  struct Case {
    const char* xdg;
    const char* home;
    // The cases show the order: an absolute XDG value is used as given; an unset, empty or
    // relative one falls back to HOME/.local/share; with neither usable, no folder resolves.
    const char* folder;  // null: no folder can be resolved
  } cases[] = {
      {"/data", "/home/me", "/data/com.kelvanemusicplayer"},
      {nullptr, "/home/me", "/home/me/.local/share/com.kelvanemusicplayer"},
      {"", "/home/me", "/home/me/.local/share/com.kelvanemusicplayer"},
      {"relative/data", "/home/me", "/home/me/.local/share/com.kelvanemusicplayer"},
      {"/data/", nullptr, "/data/com.kelvanemusicplayer"},
      {nullptr, nullptr, nullptr},
      {"", "", nullptr},
      {"relative", "also/relative", nullptr},
  };
  for (const auto& c : cases) {
    auto folder = app::app_data_dir(c.xdg, c.home);
    if (c.folder == nullptr) {
      // A null char* cannot be streamed, so the unset case prints "(unset)" instead.
      EXPECT_FALSE(folder) << (c.xdg ? c.xdg : "(unset)");
    } else {
      ASSERT_TRUE(folder) << folder.error();
      // lexically_normal makes the trailing-slash case "/data/" compare equal to the expected
      // "/data/com.kelvanemusicplayer".
      EXPECT_EQ(folder->lexically_normal(), fs::path(c.folder)) << (c.xdg ? c.xdg : "(unset)");
    }
  }
}

TEST(Setup, FirstAndLaterStarts) {
  TempDir temp;
  auto base = temp / "deep" / "er";
  // The base "deep/er" does not exist yet, so the first start must create every missing parent as
  // well as the database file.
  auto first = app::setup_app_state(base.c_str(), nullptr);
  ASSERT_TRUE(first) << first.error();
  auto db = base / "com.kelvanemusicplayer" / "music_library.db";
  EXPECT_EQ(first->db_path, db.string());
  EXPECT_TRUE(fs::is_regular_file(db));
  // A second start on the same base must accept the existing folder and file and give the same
  // path.
  auto later = app::setup_app_state(base.c_str(), nullptr);
  ASSERT_TRUE(later) << later.error();
  EXPECT_EQ(later->db_path, first->db_path);
}

TEST(Setup, AFileInPlaceOfTheFolderIsReturnedToTheShell) {
  TempDir temp;
  // A regular file where the folder belongs must give an error that names it, and its contents
  // must stay untouched.
  kmp::testing::write_file(temp / "com.kelvanemusicplayer", "not a folder");
  auto state = app::setup_app_state(temp.path().c_str(), nullptr);
  ASSERT_FALSE(state);
  EXPECT_NE(state.error().find("com.kelvanemusicplayer"), std::string::npos) << state.error();
  EXPECT_EQ(kmp::testing::read_file(temp / "com.kelvanemusicplayer"), "not a folder");
}

TEST(SetupDeathTest, FatalFailuresStopWithTheirTexts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(app::setup_app_state(nullptr, nullptr), ::testing::ExitedWithCode(1),
              "^failed to get app data dir: .+\n$");

  TempDir temp;
  fs::create_directories(temp / "com.kelvanemusicplayer");
  // 4096 bytes of 'x' have no database header, so opening them fails with "file is not a database"
  // and exit code 1.
  kmp::testing::write_file(temp / "com.kelvanemusicplayer" / "music_library.db", std::string(4096, 'x'));
  EXPECT_EXIT(app::setup_app_state(temp.path().c_str(), nullptr), ::testing::ExitedWithCode(1),
              "^failed to initialize database: file is not a database\n$");
}

TEST(Configuration, WindowAndPackage) {
  shell::Context context = app::build_app_context(app::embedded_page_assets());
  EXPECT_EQ(context.window.label, "main");
  EXPECT_EQ(context.window.title, "Kelvane Music Player");
  EXPECT_EQ(context.window.width, 1280);
  EXPECT_EQ(context.window.height, 800);
  EXPECT_EQ(context.window.min_width, 900);
  EXPECT_EQ(context.window.min_height, 600);
  EXPECT_EQ(context.window.start_path, "index.html");
  // 4096 bytes are 32 × 32 pixels of 4 RGBA bytes each; byte 3 is the alpha of pixel (0,0).
  ASSERT_EQ(context.window.icon_rgba.size(), 4096u);
  EXPECT_EQ(context.window.icon_rgba[3], 0);  // the rounded corner is transparent
  // (16 * 32 + 1) * 4 = 2116 is the first byte of the pixel at row 16, column 1; its alpha 0xff
  // means opaque.
  const std::uint8_t* edge = &context.window.icon_rgba[(16 * 32 + 1) * 4];
  EXPECT_EQ((std::vector<int>{edge[0], edge[1], edge[2], edge[3]}), (std::vector<int>{0xf9, 0x73, 0x16, 0xff}));

  auto version = app::parse_version(app::kVersion);
  EXPECT_EQ((std::vector<int>{version.major, version.minor, version.patch}), (std::vector<int>{0, 1, 1}));
  // Only three dot-separated numbers parse; an empty string, two parts, a pre-release or build
  // suffix, letters and an empty part each throw.
  for (const char* bad : {"", "0.1", "0.1.1-beta", "0.1.1+build", "a.b.c", "0..1"}) {
    EXPECT_THROW(app::parse_version(bad), std::invalid_argument) << bad;
  }
}

TEST(Configuration, EmbeddedPage) {
  shell::PageAssets assets = app::embedded_page_assets();
  const shell::AssetEntry* document = assets.table.find("/index.html");
  ASSERT_NE(document, nullptr);
  auto html = shell::decompress_asset(*document);
  ASSERT_TRUE(html) << html.error();
  EXPECT_NE(html->find("<title>Kelvane Music Player</title>"), std::string::npos);
  for (std::size_t i = 1; i < assets.table.entries.size(); ++i) {
    // Keys must rise strictly, so the table holds no duplicate keys.
    EXPECT_LT(assets.table.entries[i - 1].key, assets.table.entries[i].key);
  }
  // A built page has a module script, whose hash is kept in the quoted form.
  if (html->find("type=\"module\"") != std::string::npos) {
    ASSERT_EQ(assets.script_hashes.size(), 1u);
    // 53 characters are "'sha256-" (8), 44 base64 characters for a 32-byte digest, and the closing
    // quote (1).
    EXPECT_EQ(assets.script_hashes[0].size(), 53u);
    EXPECT_TRUE(assets.script_hashes[0].starts_with("'sha256-"));
  }
}

TEST(Configuration, PagePermissions) {
  shell::Permissions permissions = app::page_permissions();
  for (const char* key : {"plugin:dialog|open", "plugin:dialog|message", "plugin:dialog|confirm",
                          "plugin:opener|open_url"}) {
    // Each key is granted only for the "main" window with a true third argument.
    EXPECT_TRUE(permissions.check(key, "main", true)) << key;
    EXPECT_FALSE(permissions.check(key, "main", false)) << key;
    EXPECT_FALSE(permissions.check(key, "other", true)) << key;
  }
  for (const char* key : {"plugin:fs|read_file", "plugin:fs|remove", "plugin:fs|write_file", "plugin:fs|exists",
                          "plugin:dialog|save", "plugin:dialog|ask", "plugin:opener|reveal_item_in_dir",
                          "plugin:opener|open_path", "plugin:window|close", "plugin:webview|internal_toggle_devtools",
                          "plugin:app|version", "plugin:unknown|thing"}) {
    // Every other key, an unknown plugin included, is refused with the exact ACL text.
    auto result = permissions.check(key, "main", true);
    ASSERT_FALSE(result) << key;
    EXPECT_EQ(result.error(), "Command " + std::string(key) + " not allowed by ACL");
  }
}

}  // namespace
