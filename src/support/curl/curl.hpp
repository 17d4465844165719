#pragma once
// Thin RAII layer over libcurl: move-only owners of the easy and multi handles
// and of header lists, plus the once-per-process library set-up. Nothing here
// decides policy; the callers set their own options.

#include <curl/curl.h>

#include <string>
#include <utility>

#include "support/result/result.hpp"

namespace curl {

// Initialises libcurl once for the process (thread-safe, idempotent) and makes
// SIGPIPE harmless: transfers run with CURLOPT_NOSIGNAL, so a peer that closes
// mid-write must not be able to kill the process. Never undone: transfers may be
// running until the process ends. Any thread.
void global_init();

// libcurl's own short description of a result code.
std::string describe(CURLcode code);

// Owner of one easy handle; cleaned up on destruction. Not thread-safe: one
// thread at a time (a transfer in flight belongs to the I/O thread).
class Easy {
 public:
  // Fails when libcurl cannot allocate a handle.
  static kmp::Result<Easy> create();

  Easy(Easy&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Easy& operator=(Easy&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  Easy(const Easy&) = delete;
  Easy& operator=(const Easy&) = delete;
  ~Easy() { reset(); }

  CURL* get() const noexcept { return handle_; }

  // Sets one option; the error carries libcurl's description.
  template <typename V>
  kmp::Result<void> set(CURLoption option, V value) {
    const CURLcode code = curl_easy_setopt(handle_, option, value);
    if (code != CURLE_OK) return kmp::make_error(describe(code));
    return {};
  }

  // Reads one piece of transfer information (CURLINFO_*); the out value is left
  // unchanged when libcurl does not know it.
  template <typename V>
  bool info(CURLINFO what, V* out) const {
    return curl_easy_getinfo(handle_, what, out) == CURLE_OK;
  }

 private:
  explicit Easy(CURL* handle) noexcept : handle_(handle) {}
  void reset() noexcept {
    if (handle_ != nullptr) curl_easy_cleanup(handle_);
    handle_ = nullptr;
  }
  CURL* handle_ = nullptr;
};

// Owner of one multi handle. Only the thread that drives it may touch it,
// apart from wakeup().
class Multi {
 public:
  static kmp::Result<Multi> create();

  Multi(Multi&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Multi(const Multi&) = delete;
  Multi& operator=(const Multi&) = delete;
  Multi& operator=(Multi&&) = delete;
  ~Multi() {
    if (handle_ != nullptr) curl_multi_cleanup(handle_);
  }

  CURLM* get() const noexcept { return handle_; }

  // Any thread: interrupts a poll() in progress on the driving thread.
  void wakeup() noexcept { curl_multi_wakeup(handle_); }

 private:
  explicit Multi(CURLM* handle) noexcept : handle_(handle) {}
  CURLM* handle_ = nullptr;
};

// Owner of one share object, which can hold a connection cache of its own so
// that connections are kept per owner instead of in the multi handle's common
// pool. Every easy handle using it must be cleaned up before it. One thread at a
// time (no locking callbacks are installed).
class Share {
 public:
  // Fails when libcurl cannot allocate it or does not support connection sharing.
  static kmp::Result<Share> with_own_connections();

  Share(Share&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Share& operator=(Share&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  Share(const Share&) = delete;
  Share& operator=(const Share&) = delete;
  ~Share() { reset(); }

  CURLSH* get() const noexcept { return handle_; }

 private:
  explicit Share(CURLSH* handle) noexcept : handle_(handle) {}
  void reset() noexcept {
    if (handle_ != nullptr) curl_share_cleanup(handle_);  // closes the connections it holds
    handle_ = nullptr;
  }
  CURLSH* handle_ = nullptr;
};

// Owner of a header list (for options such as CURLOPT_CONNECT_TO). Must outlive
// every transfer that uses it.
class StringList {
 public:
  StringList() = default;
  StringList(StringList&& other) noexcept : list_(std::exchange(other.list_, nullptr)) {}
  StringList& operator=(StringList&& other) noexcept {
    if (this != &other) {
      curl_slist_free_all(list_);
      list_ = std::exchange(other.list_, nullptr);
    }
    return *this;
  }
  StringList(const StringList&) = delete;
  StringList& operator=(const StringList&) = delete;
  ~StringList() { curl_slist_free_all(list_); }

  // Fails only when memory runs out.
  kmp::Result<void> append(const std::string& item);
  curl_slist* get() const noexcept { return list_; }

 private:
  curl_slist* list_ = nullptr;
};

}  // namespace curl
