// The command services bound to the real modules. A module that is not part
// of this build answers its commands with an error instead.

#include "app/app.hpp"

#ifdef KMP_HAVE_SCANNER
#include "scanner/scanner.hpp"
#endif
#ifdef KMP_HAVE_AUDIO
#include "audio/audio.hpp"
#endif
#ifdef KMP_HAVE_ARTIST_META
#include "artist_meta/artist_meta.hpp"
#endif

namespace app {

commands::Services real_services(std::function<const commands::AppState*()> state) {
  commands::Services services;
#ifdef KMP_HAVE_SCANNER
  services.scan_folder = &scanner::scan_folder;
#else
  services.scan_folder = [](const commands::AppState&, const std::string&) -> kmp::Result<std::uint64_t> {
    return kmp::make_error("The library scanner is not part of this build");
  };
#endif
#ifdef KMP_HAVE_AUDIO
  services.prepare_audio = &audio::prepare_audio;
#else
  services.prepare_audio = [](const std::string&) -> kmp::Result<std::string> {
    return kmp::make_error("Audio preparation is not part of this build");
  };
#endif
#ifdef KMP_HAVE_ARTIST_META
  services.spawn_command_task = artist_meta::make_spawner(std::move(state));
#else
  (void)state;
  services.spawn_command_task = [](commands::AsyncRequest request) {
    request.respond({false, "Artist information is not part of this build"});
  };
#endif
  return services;
}

void discard_unfinished_work() {
#ifdef KMP_HAVE_AUDIO
  audio::discard_unfinished_copies();
#endif
}

}  // namespace app
