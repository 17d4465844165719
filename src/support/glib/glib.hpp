#pragma once
// Ownership of GLib values as typed smart pointers, and the one way to hand
// work to the GLib main loop from any thread.

#include <glib-object.h>
#include <glib.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace kmp::glib {

struct ObjectUnref {
  void operator()(gpointer object) const noexcept {
    if (object != nullptr) g_object_unref(object);
  }
};
struct ErrorFree {
  void operator()(GError* error) const noexcept {
    if (error != nullptr) g_error_free(error);
  }
};
struct Free {
  void operator()(gpointer memory) const noexcept { g_free(memory); }
};
struct StrvFree {
  void operator()(gchar** strv) const noexcept { g_strfreev(strv); }
};

// Owns one reference of a GObject-derived instance.
template <typename T>
using Object = std::unique_ptr<T, ObjectUnref>;
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
using CharPtr = std::unique_ptr<gchar, Free>;
using StrvPtr = std::unique_ptr<gchar*, StrvFree>;

// Takes a new reference (for instances we only borrow).
template <typename T>
Object<T> ref(T* object) {
  return Object<T>(object != nullptr ? static_cast<T*>(g_object_ref(object)) : nullptr);
}

// Queues `work` on the default main context; it runs on the thread that runs
// the main loop, after the current event. Any thread may call this, the main
// thread included (the work is still queued, never run inline). Exceptions
// leaving `work` are swallowed so nothing unwinds through the loop.
void post_to_main(std::function<void()> work);

// Turns bytes into UTF-8 text, each invalid sequence becoming U+FFFD.
std::string make_valid_utf8(std::string_view bytes);

}  // namespace kmp::glib
