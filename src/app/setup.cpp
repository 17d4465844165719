// One-time set-up: the data folder, the library database, the state.

#include <unistd.h>

#include <cstdio>
#include <system_error>

#include "app/app.hpp"
#include "db/db.hpp"
#include "support/glib/glib.hpp"

namespace app {

namespace {

// Flushes every stdio stream first because _exit skips the usual exit-time flushing and
// destructors, then ends the process with status 1.
[[noreturn]] void fatal(const std::string& message, const std::string& diagnostic) {
  std::fprintf(stderr, "%s: %s\n", message.c_str(), diagnostic.c_str());
  std::fflush(nullptr);
  _exit(1);
}

std::string describe(const std::error_code& error) {
  return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

}  // namespace

kmp::Result<std::filesystem::path> app_data_dir(const char* xdg_data_home, const char* home) {
  std::filesystem::path base;
  // A relative or unset XDG_DATA_HOME is ignored; with only HOME = "/home/u" the folder is
  // /home/u/.local/share followed by kIdentifier.
  if (xdg_data_home != nullptr && std::filesystem::path(xdg_data_home).is_absolute()) {
    base = xdg_data_home;
  } else if (home != nullptr && std::filesystem::path(home).is_absolute()) {
    base = std::filesystem::path(home) / ".local" / "share";
  } else {
    return kmp::make_error("unknown path: neither XDG_DATA_HOME nor HOME is an absolute path");
  }
  return base / kIdentifier;
}

// Failures take two routes: no usable data folder or a failed database initialisation ends the
// process through fatal, while a folder that cannot be created comes back as an error.
kmp::Result<commands::AppState> setup_app_state(const char* xdg_data_home, const char* home) {
  auto folder = app_data_dir(xdg_data_home, home);
  if (!folder) fatal("failed to get app data dir", folder.error());
  std::error_code error;
  // An existing folder is not an error, and the error_code form reports failures here instead of
  // throwing.
  std::filesystem::create_directories(*folder, error);
  if (error) {
    return kmp::make_error("cannot create folder " + folder->string() + ": " + describe(error));
  }
  std::string db_path = kmp::glib::make_valid_utf8((*folder / kDatabaseFileName).string());
  auto initialised = db::init_database(db_path);
  if (!initialised) fatal("failed to initialize database", initialised.error());
  return commands::AppState{db_path};
}

}  // namespace app
