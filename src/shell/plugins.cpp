// The opener, dialog and file-system plugins.

#include <nlohmann/json.hpp>

#include <array>
#include <utility>

#include "shell/shell.hpp"

namespace shell {

namespace {

using nlohmann::json;

// Writes compact one-line JSON, and invalid UTF-8 inside strings is replaced rather than thrown
// on, so a path with odd bytes still yields a reply.
std::string json_text(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

kmp::Result<json> parse_args(const std::string& args_json) {
  // Parsing without exceptions gives a discarded value on bad text instead of throwing.
  json args = json::parse(args_json, nullptr, false);
  // Arrays, numbers and other non-objects are refused the same way as text that does not parse.
  if (args.is_discarded() || !args.is_object()) return kmp::make_error("invalid args: expected an object");
  return args;
}

kmp::Error invalid_arg(std::string_view key, std::string_view command, std::string_view why) {
  // For example, key "url", command "open_url" and why "expected a string" give "invalid args
  // `url` for command `open_url`: expected a string".
  return kmp::make_error("invalid args `" + std::string(key) + "` for command `" + std::string(command) +
                         "`: " + std::string(why));
}

kmp::Result<std::string> read_string(const json& args, std::string_view key, std::string_view command) {
  auto it = args.find(key);
  // A null value counts as missing, so {"url":null} gets the missing-key error.
  if (it == args.end() || it->is_null()) return invalid_arg(key, command, "missing required key");
  if (!it->is_string()) return invalid_arg(key, command, "expected a string");
  return it->get<std::string>();
}

// ---- opener

void handle_opener(Launcher& launcher, PluginCall call) {
  if (call.command != "open_url") {
    // Any other command, e.g. "open_path", answers "Command plugin:opener|open_path not found".
    call.respond({false, "Command plugin:opener|" + call.command + " not found"});
    return;
  }
  auto args = parse_args(call.args_json);
  if (!args) return call.respond({false, args.error()});
  auto url = read_string(*args, "url", "open_url");
  if (!url) return call.respond({false, url.error()});
  // The address is checked against the allowed patterns before the launcher sees it, so a "file:"
  // address is refused here.
  if (!opener_allows(*url)) return call.respond({false, "Not allowed to open url " + *url});
  auto opened = launcher.open_url(*url);
  // Success answers with the JSON text null.
  call.respond(opened ? Reply{true, "null"} : Reply{false, opened.error()});
}

// ---- dialog

kmp::Result<FileDialogRequest> read_open_options(const json& args) {
  FileDialogRequest request;
  auto options = args.find("options");
  // Absent or null options give the defaults: no title, one file, not a directory.
  if (options == args.end() || options->is_null()) return request;
  if (!options->is_object()) return invalid_arg("options", "open", "expected an object");
  // Returns false only for a present, non-null value that is not a boolean; an absent key leaves
  // `out` unchanged.
  auto flag = [&](const char* key, bool& out) -> bool {
    auto it = options->find(key);
    if (it == options->end() || it->is_null()) return true;
    if (!it->is_boolean()) return false;
    out = it->get<bool>();
    return true;
  };
  if (!flag("directory", request.directory) || !flag("multiple", request.multiple)) {
    return invalid_arg("options", "open", "expected booleans for directory and multiple");
  }
  auto title = options->find("title");
  // A title that is not a string is ignored, not reported as an error.
  if (title != options->end() && title->is_string()) request.title = title->get<std::string>();
  return request;
}

void handle_dialog(const std::shared_ptr<Dialogs>& dialogs, PluginCall call) {
  auto args = parse_args(call.args_json);
  if (!args) return call.respond({false, args.error()});
  // The responder is moved out once so each branch, and each callback that copies it, answers
  // exactly once through `respond`; `call.respond` is empty after this.
  Responder respond = std::move(call.respond);
  if (call.command == "open") {
    auto request = read_open_options(*args);
    if (!request) return respond({false, request.error()});
    // Copied out because `request` is gone by the time the dialog calls back.
    bool multiple = request->multiple;
    dialogs->open(call.window, *request, [respond, multiple](std::optional<std::vector<std::string>> chosen) {
      // Cancelling and choosing nothing both answer null; otherwise a multiple dialog answers an
      // array of paths and a single one answers only the first path as a string.
      if (!chosen || chosen->empty()) return respond({true, "null"});
      if (multiple) return respond({true, json_text(json(*chosen))});
      respond({true, json_text(json(chosen->front()))});
    });
  } else if (call.command == "message") {
    auto text = read_string(*args, "message", "message");
    if (!text) return respond({false, text.error()});
    dialogs->message(call.window, *text, [respond] { respond({true, "null"}); });
  } else if (call.command == "confirm") {
    auto text = read_string(*args, "message", "confirm");
    if (!text) return respond({false, text.error()});
    // Answers the JSON text true or false.
    dialogs->confirm(call.window, *text, [respond](bool yes) { respond({true, yes ? "true" : "false"}); });
  } else {
    respond({false, "Command plugin:dialog|" + call.command + " not found"});
  }
}

}  // namespace

bool opener_allows(std::string_view url) {
  static constexpr std::array<std::string_view, 4> kPatterns = {"mailto:*", "tel:*", "http://*", "https://*"};
  for (auto pattern : kPatterns) {
    if (glob_match(pattern, url)) return true;
  }
  return false;
}

Plugin opener_plugin(std::shared_ptr<Launcher> launcher) {
  return Plugin{"opener", std::string(opener_page_script()),
                [launcher](PluginCall call) { handle_opener(*launcher, std::move(call)); }};
}

Plugin dialog_plugin(std::shared_ptr<Dialogs> dialogs) {
  return Plugin{"dialog", std::string(dialog_page_script()),
                [dialogs](PluginCall call) { handle_dialog(dialogs, std::move(call)); }};
}

Plugin fs_plugin() {
  // Registered so its commands have a home; no grant reaches them and its
  // scope holds no path, so every call ends here without touching a file.
  return Plugin{"fs", "", [](PluginCall call) {
                  // Every fs command, whatever its arguments, gets this error.
                  call.respond({false, "forbidden path: the file-system scope allows no path"});
                }};
}

}  // namespace shell
