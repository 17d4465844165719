/*
 * Builds the owning wrappers declared in the header. Every factory first runs global_init, then
 * turns a null handle from libcurl into an error result instead of an object.
 */
#include "support/curl/curl.hpp"

#include <csignal>
#include <mutex>

namespace curl {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    struct sigaction current {};
    // SIGPIPE is ignored only while its handler is still the default, so a handler the program
    // installed itself is left in place.
    if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
      struct sigaction ignore {};
      ignore.sa_handler = SIG_IGN;
      sigemptyset(&ignore.sa_mask);
      sigaction(SIGPIPE, &ignore, nullptr);
    }
  });
}

std::string describe(CURLcode code) { return curl_easy_strerror(code); }

kmp::Result<Easy> Easy::create() {
  global_init();
  CURL* handle = curl_easy_init();
  if (handle == nullptr) return kmp::make_error("curl_easy_init failed");
  return Easy{handle};
}

kmp::Result<Multi> Multi::create() {
  global_init();
  CURLM* handle = curl_multi_init();
  if (handle == nullptr) return kmp::make_error("curl_multi_init failed");
  return Multi{handle};
}

kmp::Result<Share> Share::with_own_connections() {
  global_init();
  CURLSH* handle = curl_share_init();
  if (handle == nullptr) return kmp::make_error("curl_share_init failed");
  // The handle is wrapped before the option is set, so an early error return still cleans it up.
  Share share{handle};
  const CURLSHcode code = curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  if (code != CURLSHE_OK) return kmp::make_error(curl_share_strerror(code));
  return share;
}

kmp::Result<void> StringList::append(const std::string& item) {
  curl_slist* grown = curl_slist_append(list_, item.c_str());
  if (grown == nullptr) return kmp::make_error("out of memory");
  // list_ changes only on success, so a failed append leaves the earlier list owned and intact.
  list_ = grown;
  return {};
}

}  // namespace curl
