/*
 * Hands a std::function to the GLib main loop, boxed on the heap and attached to a one-shot idle
 * source, and repairs invalid UTF-8.
 */
#include "support/glib/glib.hpp"

namespace kmp::glib {

namespace {

gboolean run_posted(gpointer data) {
  auto* work = static_cast<std::function<void()>*>(data);
  try {
    (*work)();
  } catch (...) {
  }
  // Returning REMOVE runs the work once; GLib then calls delete_posted, which frees the box.
  return G_SOURCE_REMOVE;
}

void delete_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void post_to_main(std::function<void()> work) {
  auto* boxed = new std::function<void()>(std::move(work));
  GSource* source = g_idle_source_new();
  // The priority is raised from the idle default so the work does not wait behind every pending
  // event.
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_posted, boxed, delete_posted);
  g_source_attach(source, g_main_context_default());
  // The attached context holds its own reference, so dropping ours keeps the source alive until it
  // has run.
  g_source_unref(source);
}

std::string make_valid_utf8(std::string_view bytes) {
  CharPtr valid(g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size())));
  return std::string(valid.get());
}

}  // namespace kmp::glib
