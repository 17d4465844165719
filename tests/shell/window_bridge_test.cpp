// The bridge in a real web view: a reply of tens of megabytes reaches the page
// whole without holding the main loop, and a page that goes while a reply is
// on its way leaves nothing kept behind.

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <time.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "../app/window_driver.hpp"
#include "shell/internal.hpp"
#include "unpack.hpp"

namespace {

using kmp::testing::unpack;
using kmp::testing::Unpacked;

using kmp::testing::loop_until;
using kmp::testing::page_eval;

std::string brotli(const std::string& bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 64, '\0');
  std::size_t size = out.size();
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                        reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                        reinterpret_cast<std::uint8_t*>(out.data()));
  out.resize(size);
  return out;
}

// A list reply of `count` records, each with text the writer escapes and text
// outside ASCII, about 400 bytes a record.
std::string big_list(int count) {
  std::string text = "[";
  for (int i = 0; i < count; ++i) {
    if (i != 0) text += ',';
    text += "{\"id\":" + std::to_string(i) + ",\"title\":\"Caf\xC3\xA9 \\\"" + std::to_string(i) +
            "\\\" \xE5\x9D\x82\\n\",\"file_path\":\"/home/listener/Music/" + std::string(300, 'a' + i % 26) +
            ".flac\",\"duration_secs\":" + std::to_string(i) + ".5,\"cover_art\":null}";
  }
  return text + "]";
}

constexpr int kBigCount = 120'000;  // about 48 MB

std::string from_base64(const std::string& text) {
  gsize size = 0;
  guchar* bytes = g_base64_decode(text.c_str(), &size);
  std::string out(reinterpret_cast<const char*>(bytes), size);
  g_free(bytes);
  return out;
}

// The main thread's processor time, which a loaded machine does not inflate as
// it does the time on the clock.
double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Records, while it lives, the longest stretch of main-thread processor time
// between two turns of a timer that asks for a turn every millisecond: the
// longest the loop was busy with one thing.
class LoopWatch {
 public:
  LoopWatch() : last_(thread_cpu_ms()) {
    source_ = g_timeout_add(1, +[](gpointer self) -> gboolean {
      static_cast<LoopWatch*>(self)->tick();
      return G_SOURCE_CONTINUE;
    }, this);
  }
  ~LoopWatch() { g_source_remove(source_); }
  double longest_ms() const { return longest_; }

 private:
  void tick() {
    double now = thread_cpu_ms();
    longest_ = std::max(longest_, now - last_);
    last_ = now;
  }
  guint source_;
  double last_;
  double longest_ = 0;
};

// One shell per test process (CTest runs each test in its own): a page of its
// own and three commands.
struct Bridge {
  std::atomic<bool> hold{false};
  std::atomic<int> held_calls{0};
  std::atomic<int> answers{0};
  int starts = 0;  // the page's loads begun, on the main thread
  std::string page_file = brotli("<!doctype html><title>bridge</title><p>bridge");
  std::vector<shell::AssetEntry> entries;
  shell::Shell* shell = nullptr;
  std::string big = big_list(kBigCount);

  Bridge() {
    entries.push_back({"/index.html", reinterpret_cast<const unsigned char*>(page_file.data()), page_file.size()});
    shell::Context context;
    context.window = {"main", "bridge", 800, 600, 400, 300, "index.html", {}};
    context.assets.table = shell::AssetTable{entries};
    shell::Builder builder;
    builder.command_handler([this](std::string_view name, std::string_view, shell::Responder respond) {
      ++answers;
      if (name == "small") return respond({true, "[1,2]"});
      if (name == "held") {
        ++held_calls;
        while (hold) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      respond({true, big});
    });
    builder.page_started([this] { ++starts; });
    auto started = builder.start(std::move(context));
    if (!started) throw std::runtime_error(started.error());
    shell = *started;
    bool loaded = loop_until([&] {
      WebKitWebView* view = shell->web_view();
      return view != nullptr && !webkit_web_view_is_loading(view) && webkit_web_view_get_uri(view) != nullptr;
    });
    if (!loaded) throw std::runtime_error("the page did not load");
  }

  WebKitWebView* view() { return shell->web_view(); }

  // Runs `body` after the page's bridge helpers; yields its JSON.
  std::string eval(const std::string& body) {
    return page_eval(view(), R"(
      const post = (cmd) => window.webkit.messageHandlers.ipc.postMessage(JSON.stringify({cmd, args: {}}));
      // The fetched body, in base64 (the test takes it apart).
      const read = async (id) => {
        const response = await fetch("app://localhost/reply/" + id);
        if (!response.ok) return "status " + response.status;
        const bytes = new Uint8Array(await response.arrayBuffer());
        let text = "";
        for (let at = 0; at < bytes.length; at += 32768) text += String.fromCharCode(...bytes.subarray(at, at + 32768));
        return btoa(text);
      };
      const fails = (id) => read(id).then((body) => "read " + body.length, (e) => "failed: " + String(e));
    )" + body);
  }

  // Waits for the page to be loaded again after `go` sends it away.
  void reload_with(const std::function<void()>& go) {
    int finished = 0;
    gulong handler = g_signal_connect(view(), "load-changed",
                                      G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer count) {
                                        if (event == WEBKIT_LOAD_FINISHED) ++*static_cast<int*>(count);
                                      }),
                                      &finished);
    go();
    EXPECT_TRUE(loop_until([&] { return finished > 0; })) << "the page did not come back";
    g_signal_handler_disconnect(view(), handler);
  }
};

Bridge& bridge() {
  static Bridge* one = new Bridge;  // lives as long as the process, as the shell does
  return *one;
}

TEST(BridgeWindow, ABigReplyReachesThePageWholeWithoutHoldingTheLoop) {
  Bridge& b = bridge();
  std::string reply;
  double longest = 0;
  {
    LoopWatch watch;
    reply = b.eval(R"(
      const envelope = await post("big");
      const id = JSON.parse(envelope).fetch;
      return [envelope.length, await read(id), await fails(id)];
    )");
    longest = watch.longest_ms();
  }
  const auto result = nlohmann::json::parse(reply);
  ASSERT_EQ(result.size(), 3u) << reply.substr(0, 200);
  EXPECT_EQ(result[0], 44);
  EXPECT_EQ(result[2], "failed: TypeError: Load failed");
  // The blocks' rows are the list, element for element.
  const Unpacked packed = unpack(from_base64(result[1]));
  EXPECT_EQ(packed.kind, 'S');
  EXPECT_EQ(kmp::testing::unpacked_list(packed), nlohmann::ordered_json::parse(b.big));
  EXPECT_EQ(shell::detail::reply_store().size(), 0u);
  // Making one script string of this reply and handing it over held the main
  // thread for about 1.5 s of processor time; read out of the scheme's stream
  // it costs a little at a time. The bound is loose so that a busy machine passes.
  EXPECT_LT(longest, 250.0) << "the main loop was held for " << longest << " ms of processor time";
  // A small reply still comes in the script reply itself.
  EXPECT_EQ(b.eval("return await post('small');"), R"("{\"ok\":[1,2]}")");
}

// A reply owed to a page that went is answered (WebKit drops it) and never
// kept; a reply kept but never fetched goes with its page; the page that comes
// next is served as before, and its start is told like the first one's.
TEST(BridgeWindow, APageThatGoesMidReplyLeavesNothingKept) {
  Bridge& b = bridge();
  EXPECT_EQ(b.starts, 1);
  struct Case {
    const char* what;
    std::function<void(WebKitWebView*)> go;
  } cases[] = {
      {"reload", [](WebKitWebView* view) { webkit_web_view_reload(view); }},
      {"web process ended", [](WebKitWebView* view) { webkit_web_view_terminate_web_process(view); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // One reply kept and not fetched, one command still running.
    std::string kept = b.eval("return JSON.parse(await post('big')).fetch;");
    ASSERT_EQ(kept.size(), 34u) << kept;
    EXPECT_EQ(shell::detail::reply_store().size(), 1u);
    b.hold = true;
    const int held = b.held_calls;
    ASSERT_EQ(b.eval("post('held'); return 1;"), "1");
    ASSERT_TRUE(loop_until([&] { return b.held_calls > held; }));
    const int answers = b.answers;
    const int starts = b.starts;

    b.reload_with([&] { c.go(b.view()); });
    EXPECT_EQ(b.starts, starts + 1);
    EXPECT_EQ(shell::detail::reply_store().size(), 0u);
    b.hold = false;
    // The held reply comes back on the loop after its command ends.
    loop_until([] { return false; }, std::chrono::milliseconds(500));
    EXPECT_EQ(b.answers, answers);
    EXPECT_EQ(shell::detail::reply_store().size(), 0u);
    EXPECT_EQ(b.eval("return await fails(" + kept + ");"), "\"failed: TypeError: Load failed\"");
    EXPECT_EQ(unpack(from_base64(nlohmann::json::parse(b.eval("return await read(JSON.parse(await post('big')).fetch);"))))
                  .texts.size(),
              unpack(shell::detail::pack_reply(shell::reply_envelope({true, b.big}))).texts.size());
    EXPECT_EQ(shell::detail::reply_store().size(), 0u);
  }
}

}  // namespace
