// The window "main", its web view, the app:// scheme and the page bridge.

#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <iostream>

#include "shell/internal.hpp"
#include "support/glib/glib.hpp"

namespace shell {

namespace {

using kmp::glib::post_to_main;

// Set once by Builder::start, before the loop runs; read on the main thread.
std::function<void()> before_exit_hook;
std::function<void()> page_started_hook;

// The process ends here, from the main thread, without unwinding: the command
// thread may be in the middle of a command.
[[noreturn]] void end_process(int status) {
  if (before_exit_hook) {
    try {
      before_exit_hook();
    } catch (...) {
    }
  }
  std::fflush(nullptr);
  std::cerr.flush();
  _exit(status);
}

bool is_app_address(std::string_view uri) {
  return uri.starts_with(kAppOrigin) || uri == kAppOrigin.substr(0, kAppOrigin.size() - 1);
}

// Owns the answer to one page message. Answered once; a request dropped
// without an answer is rejected rather than left hanging. The WebKit objects
// are touched on the main thread only.
//
// The envelope is written (and a big one laid out and compressed) on the
// answering thread; the main thread only wraps a small text in a script value.
// A big envelope is kept for the page to fetch, and the script reply names it.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))),
        page_(detail::reply_store().page()) {}
  ~PendingReply() {
    if (!answered_.exchange(true)) send({false, "Internal error"});
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void answer(Reply reply) {
    if (!answered_.exchange(true)) send(std::move(reply));
  }

 private:
  void send(Reply reply) {
    WebKitScriptMessageReply* target = reply_;
    JSCContext* context = context_;
    reply_ = nullptr;
    context_ = nullptr;
    std::string envelope = reply_envelope(std::move(reply));
    bool kept = envelope.size() > detail::kInlineReplyLimit;
    if (kept) {
      try {
        envelope = detail::pack_reply(envelope);
      } catch (...) {
        kept = false;
        envelope = reply_envelope({false, "Internal error"});
      }
    }
    post_to_main([target, context, kept, page = page_, envelope = std::move(envelope)]() mutable {
      if (kept) {
        std::optional<std::string> id;
        try {
          id = detail::reply_store().keep(page, std::move(envelope));
        } catch (...) {
        }
        // Without an id the page that asked is gone (what it gets is dropped),
        // or the reply could not be kept.
        envelope = id ? detail::fetch_envelope(*id) : reply_envelope({false, "Internal error"});
      }
      kmp::glib::Object<JSCValue> value(jsc_value_new_string(context, envelope.c_str()));
      webkit_script_message_reply_return_value(target, value.get());
      webkit_script_message_reply_unref(target);
      g_object_unref(context);
    });
  }

  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  const std::uint64_t page_;
  std::atomic<bool> answered_{false};
};

Responder responder_for(std::shared_ptr<PendingReply> pending) {
  return [pending = std::move(pending)](Reply reply) { pending->answer(std::move(reply)); };
}

std::vector<std::string> preferred_languages() {
  std::vector<std::string> languages;
  for (const gchar* const* name = g_get_language_names(); *name != nullptr; ++name) {
    std::string lang(*name);
    if (lang == "C" || lang == "POSIX" || lang.find_first_of(".@") != std::string::npos) continue;
    std::replace(lang.begin(), lang.end(), '_', '-');
    if (std::find(languages.begin(), languages.end(), lang) == languages.end()) languages.push_back(lang);
  }
  // The C and POSIX locales name no language; the page would then see "c" and
  // lose digit grouping and collation. English is what those locales print in.
  if (languages.empty()) languages.push_back("en-US");
  return languages;
}

// `no_store`: the response is read once and must not stay in any cache.
void finish_with_bytes(WebKitURISchemeRequest* request, std::string bytes, const std::string& content_type,
                       bool no_store = false) {
  auto size = static_cast<gint64>(bytes.size());
  auto* owned = new std::string(std::move(bytes));
  GBytes* data = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                            [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  kmp::glib::Object<GInputStream> stream(g_memory_input_stream_new_from_bytes(data));
  g_bytes_unref(data);
  kmp::glib::Object<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
  // WebKitGTK treats the page's CORS-mode loads on its own custom scheme (the
  // module script carries crossorigin) as cross-origin: without this header
  // the page's script never runs. Only the app's own origin is named.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "app://localhost");
  if (no_store) soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void finish_not_found(WebKitURISchemeRequest* request, const std::string& text) {
  kmp::glib::ErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, text.c_str()));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

class ShellImpl final : public Shell {
 public:
  ShellImpl(Context context, std::vector<Plugin> plugins, SetupHook setup, CommandHandler handler,
            CoverSource covers, std::string automation)
      : context_(std::move(context)),
        plugins_(std::move(plugins)),
        setup_(std::move(setup)),
        handler_(std::move(handler)),
        covers_(std::move(covers)),
        automation_(std::move(automation)) {}

  GtkWindow* window() override { return window_; }
  WebKitWebView* web_view() override { return view_; }

  // The loop's first event: the window, then the set-up hook.
  void first_event() {
    create_window();
    if (!setup_) return;
    kmp::Result<void> done = kmp::make_error("unknown failure");
    try {
      done = setup_(*this);
    } catch (const std::exception& error) {
      done = kmp::make_error(error.what());
    } catch (...) {
    }
    // Without its state the program cannot answer a single command.
    if (!done) {
      std::cerr << kSetupFailedText << done.error() << '\n';
      end_process(1);
    }
  }

 private:
  WebKitWebContext* create_web_context() {
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
    WebKitWebContext* web = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    // With the sandbox on, the media engine cannot read the file:// addresses
    // the page plays.
    webkit_web_context_set_sandbox_enabled(web, FALSE);
    auto languages = preferred_languages();
    std::vector<const gchar*> names;
    for (const auto& lang : languages) names.push_back(lang.c_str());
    names.push_back(nullptr);
    if (names.size() > 1) webkit_web_context_set_preferred_languages(web, names.data());
    webkit_web_context_register_uri_scheme(
        web, "app", [](WebKitURISchemeRequest* request, gpointer self) { static_cast<ShellImpl*>(self)->serve(request); },
        this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
    // Local, so the page may load file:// audio; secure and CORS-enabled so
    // module scripts and fetches behave as on https.
    webkit_security_manager_register_uri_scheme_as_local(security, "app");
    webkit_security_manager_register_uri_scheme_as_secure(security, "app");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");
    if (!automation_.empty()) allow_automation(web);
    return web;
  }

  // A WebDriver session drives the one existing web view; it never gets a
  // window of its own.
  void allow_automation(WebKitWebContext* web) {
    webkit_web_context_set_automation_allowed(web, TRUE);
    g_signal_connect(web, "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                       auto* shell = static_cast<ShellImpl*>(self);
                       WebKitApplicationInfo* info = webkit_application_info_new();
                       webkit_application_info_set_name(info, shell->automation_.c_str());
                       webkit_application_info_set_version(info, 0, 1, 1);
                       webkit_automation_session_set_application_info(session, info);
                       webkit_application_info_unref(info);
                       g_signal_connect(session, "create-web-view",
                                        G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) -> WebKitWebView* {
                                          return static_cast<ShellImpl*>(self)->view_;
                                        }),
                                        self);
                     }),
                     this);
  }

  WebKitUserContentManager* create_content_manager() {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    for (const Plugin& plugin : plugins_) {
      if (plugin.page_script.empty()) continue;
      WebKitUserScript* script =
          webkit_user_script_new(plugin.page_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(content, script);
      webkit_user_script_unref(script);
    }
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "ipc", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::ipc",
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer self) -> gboolean {
                       static_cast<ShellImpl*>(self)->on_message(value, reply);
                       return TRUE;
                     }),
                     this);
    return content;
  }

  void create_window() {
    WebKitWebContext* web = create_web_context();
    WebKitUserContentManager* content = create_content_manager();
    WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager", content,
                                         "website-policies", policies, "is-controlled-by-automation",
                                         automation_.empty() ? FALSE : TRUE, nullptr));
    g_object_unref(policies);
    g_object_unref(content);
    g_object_unref(web);

    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
    if (detail::graphics_in_software_only()) {
      webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
#ifndef NDEBUG
    webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif
    g_signal_connect(view_, "decide-policy", G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision,
                                                            WebKitPolicyDecisionType type, gpointer) -> gboolean {
                       return decide_policy(decision, type);
                     }),
                     nullptr);
    g_signal_connect(view_, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                       return nullptr;
                     }),
                     nullptr);
    g_signal_connect(view_, "context-menu",
                     G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                                    gpointer) -> gboolean { return !detail::trim_context_menu(menu); }),
                     nullptr);
    g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                       if (event == WEBKIT_LOAD_STARTED && page_started_hook) page_started_hook();
                       // Replies kept for the page that went are never fetched now.
                       if (event == WEBKIT_LOAD_COMMITTED) detail::reply_store().page_changed();
                     }),
                     nullptr);
    g_signal_connect(view_, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
                       static_cast<ShellImpl*>(self)->on_web_process_ended(reason);
                     }),
                     this);

    const WindowConfig& config = context_.window;
    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window_, config.title.c_str());
    gtk_window_set_default_size(window_, config.width, config.height);
    gtk_window_set_resizable(window_, TRUE);
    gtk_window_set_position(window_, GTK_WIN_POS_NONE);
    GdkGeometry hints{};
    hints.min_width = config.min_width;
    hints.min_height = config.min_height;
    gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
    if (config.icon_rgba.size() == 32 * 32 * 4) {
      kmp::glib::Object<GdkPixbuf> icon(gdk_pixbuf_new_from_data(config.icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                                 32, 32, 32 * 4, nullptr, nullptr));
      gtk_window_set_icon(window_, icon.get());
    }
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    // Closing the window ends the process; only the before-exit hook runs.
    g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { end_process(0); }), nullptr);
    gtk_widget_show_all(GTK_WIDGET(window_));
    load_page();
  }

  void load_page() {
    std::string start = std::string(kAppOrigin) + context_.window.start_path;
    webkit_web_view_load_uri(view_, start.c_str());
  }

  // Without its web process the window would keep its last picture and
  // ignore every click. A fresh page starts as at start-up (no queue, no
  // sound); replies still owed to the old page are dropped by WebKit.
  void on_web_process_ended(WebKitWebProcessTerminationReason reason) {
    const char* cause = "ended";
    switch (reason) {
      case WEBKIT_WEB_PROCESS_CRASHED:
        cause = "crashed";
        break;
      case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
        cause = "exceeded its memory limit";
        break;
      case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
        cause = "was terminated through the API";
        break;
    }
    std::cerr << "The page's web process " << cause << "; loading the page again" << std::endl;
    detail::reply_store().page_changed();
    load_page();
  }

  // The window never leaves the app origin: links, dropped files and scripts
  // cannot navigate it elsewhere, and it opens no second window.
  static gboolean decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri != nullptr && is_app_address(uri)) {
      webkit_policy_decision_use(decision);
    } else {
      webkit_policy_decision_ignore(decision);
    }
    return TRUE;
  }

  bool page_is_local() const {
    const gchar* uri = view_ != nullptr ? webkit_web_view_get_uri(view_) : nullptr;
    return uri != nullptr && is_app_address(uri);
  }

  // A C callback: nothing may unwind out of it. A request whose handling
  // throws is answered by its PendingReply when the last holder lets go.
  void on_message(JSCValue* value, WebKitScriptMessageReply* reply) {
    try {
      handle_message(value, std::make_shared<PendingReply>(reply, jsc_value_get_context(value)));
    } catch (...) {
    }
  }

  void handle_message(JSCValue* value, std::shared_ptr<PendingReply> pending) {
    Responder respond = responder_for(std::move(pending));
    if (!jsc_value_is_string(value)) return respond({false, "invalid message: expected a JSON text"});
    kmp::glib::CharPtr text(jsc_value_to_string(value));
    auto message = detail::split_message(text.get());
    if (!message) return respond({false, message.error()});
    bool local = page_is_local();
    if (message->cmd.starts_with("plugin:")) return call_plugin(*message, local, std::move(respond));
    if (!local) return respond({false, "Command " + message->cmd + " not allowed from this page"});
    commands_.post([this, message = std::move(*message), respond = std::move(respond)]() mutable {
      handler_(message.cmd, message.args_json, std::move(respond));
    });
  }

  void call_plugin(detail::Message& message, bool local, Responder respond) {
    auto allowed = context_.permissions.check(message.cmd, context_.window.label, local);
    if (!allowed) return respond({false, allowed.error()});
    std::string_view key = std::string_view(message.cmd).substr(std::string_view("plugin:").size());
    auto bar = key.find('|');
    std::string_view module = key.substr(0, bar);
    for (Plugin& plugin : plugins_) {
      if (bar != std::string_view::npos && plugin.name == module) {
        plugin.handle(PluginCall{std::string(key.substr(bar + 1)), std::move(message.args_json), window_,
                                 std::move(respond)});
        return;
      }
    }
    respond({false, "Command " + message.cmd + " not found"});
  }

  // A C callback: a failure to answer becomes a load error, never an
  // exception through WebKit.
  void serve(WebKitURISchemeRequest* request) {
    try {
      serve_request(request);
    } catch (const std::exception& error) {
      finish_not_found(request, error.what());
    } catch (...) {
      finish_not_found(request, "cannot serve the request");
    }
  }

  void serve_request(WebKitURISchemeRequest* request) {
    const gchar* raw_path = webkit_uri_scheme_request_get_path(request);
    std::string_view path = raw_path != nullptr ? raw_path : "";
    static constexpr std::string_view kCoverPrefix = "/cover/";
    if (path.starts_with(kCoverPrefix)) return serve_cover(request, std::string(path.substr(kCoverPrefix.size())));
    if (path.starts_with(detail::kReplyPathPrefix)) return serve_reply(request, path.substr(detail::kReplyPathPrefix.size()));
    auto file = serve_asset(context_.assets.table, path);
    if (!file) return finish_not_found(request, file.error());
    finish_with_bytes(request, std::move(file->bytes), file->content_type);
  }

  // A kept reply, once; the web view reads it from the stream in pieces, so
  // the main thread never copies or converts it whole.
  static void serve_reply(WebKitURISchemeRequest* request, std::string_view id) {
    auto bytes = detail::reply_store().take(id);
    if (!bytes) return finish_not_found(request, "no such reply");
    finish_with_bytes(request, std::move(*bytes), "application/octet-stream", true);
  }

  // Pictures come from the database off the main thread; the request is
  // finished back on the main loop.
  void serve_cover(WebKitURISchemeRequest* request, std::string id_text) {
    if (!covers_) return finish_not_found(request, "no cover source");
    if (covers_pool_ == nullptr) {
      covers_pool_ = g_thread_pool_new(
          [](gpointer job, gpointer) {
            std::unique_ptr<std::function<void()>> run(static_cast<std::function<void()>*>(job));
            (*run)();
          },
          nullptr, 4, FALSE, nullptr);
    }
    g_object_ref(request);
    auto* job = new std::function<void()>([this, request, id_text = std::move(id_text)] {
      kmp::Result<std::optional<Cover>> cover = kmp::make_error("cannot read the cover");
      try {
        cover = covers_(id_text);
      } catch (...) {
        // A pool thread must not unwind; the request still gets its answer.
      }
      post_to_main([request, cover = std::move(cover)]() mutable {
        if (!cover) {
          finish_not_found(request, cover.error());
        } else if (!cover->has_value()) {
          finish_not_found(request, "no cover");
        } else {
          finish_with_bytes(request, std::move((*cover)->bytes), (*cover)->mime_type);
        }
        g_object_unref(request);
      });
    });
    g_thread_pool_push(covers_pool_, job, nullptr);
  }

  Context context_;
  std::vector<Plugin> plugins_;
  SetupHook setup_;
  CommandHandler handler_;
  CoverSource covers_;
  std::string automation_;
  detail::CommandThread commands_;
  GThreadPool* covers_pool_ = nullptr;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

}  // namespace

Builder& Builder::plugin(Plugin plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

Builder& Builder::command_handler(CommandHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

Builder& Builder::cover_source(CoverSource source) {
  cover_source_ = std::move(source);
  return *this;
}

Builder& Builder::before_exit(std::function<void()> hook) {
  before_exit_ = std::move(hook);
  return *this;
}

Builder& Builder::page_started(std::function<void()> hook) {
  page_started_ = std::move(hook);
  return *this;
}

Builder& Builder::automation(std::string browser_name) {
  automation_ = std::move(browser_name);
  return *this;
}

kmp::Result<Shell*> Builder::start(Context context) {
  if (!gtk_init_check(nullptr, nullptr)) return kmp::make_error("cannot open display");
  before_exit_hook = std::move(before_exit_);
  page_started_hook = std::move(page_started_);
  // The shell lives as long as the process: it is never destroyed, because the
  // process ends from inside the loop.
  auto* shell = new ShellImpl(std::move(context), std::move(plugins_), std::move(setup_), std::move(handler_),
                              std::move(cover_source_), std::move(automation_));
  post_to_main([shell] { shell->first_event(); });
  return static_cast<Shell*>(shell);
}

void run_main_loop() {
  gtk_main();
  end_process(0);
}

}  // namespace shell
