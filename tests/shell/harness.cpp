// kesa-shell-harness: the GTK adapter without the app. It builds the shell from a JSON
// configuration (the file named by KESA_HARNESS_CONFIG), takes one JSON command per line on
// stdin and prints every event of the shell as one JSON line on stdout. The shell tests drive
// it; its command line is the shell's own (a later copy hands it over).
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "base/thread.h"
#include "shell/gtk/build.h"

namespace {

using nlohmann::json;
using namespace kesa;
using namespace kesa::shell;

// Guards stdout, so lines printed from the command thread, from callbacks and from the main thread
// never interleave.
std::mutex out_mu;

// std::endl flushes each line, so a test reading the pipe sees every event as soon as it is
// printed.
void print(const json& line) {
  std::lock_guard lock(out_mu);
  std::cout << line.dump() << std::endl;
}

// Test pages, read once and kept for the life of the process, as the shell needs.
class Pages {
 public:
  explicit Pages(std::string dir) : dir_(std::move(dir)) {}
  // A path under report/ is an event, not a file: the rest of it is printed as JSON, or as a
  // string when it doesn't parse, and an empty view comes back. Other paths are printed, then
  // served from the cache or read once from dir_ and cached. The view points into the map, which
  // never drops an entry, so it stays valid for as long as the Pages does.
  std::string_view lookup(std::string_view path) {
    // Pages report what they saw by asking for report/<json>.
    if (path.starts_with("report/")) {
      auto data = json::parse(path.substr(7), nullptr, false);
      print({{"event", "report"}, {"data", data.is_discarded() ? json(std::string(path.substr(7))) : data}});
      return {};
    }
    print({{"event", "local_request"}, {"path", std::string(path)}});
    // The lock covers both the find and the emplace, so asks from different threads don't race on
    // the map.
    std::lock_guard lock(mu_);
    auto it = cache_.find(std::string(path));
    if (it == cache_.end()) {
      std::ifstream in(dir_ + "/" + std::string(path), std::ios::binary);
      // A file that won't open, or any path containing "..", gets an empty answer and is not
      // cached, so each later ask tries again.
      if (!in || path.find("..") != std::string_view::npos) return {};
      std::stringstream text;
      text << in.rdbuf();
      it = cache_.emplace(std::string(path), text.str()).first;
    }
    return it->second;
  }

 private:
  std::string dir_;
  std::mutex mu_;
  std::map<std::string, std::string> cache_;
};

// The names used in the key event's kind field; "?" for any value outside the four.
const char* kind_name(KeyEventKind kind) {
  switch (kind) {
    case KeyEventKind::KeyDown: return "key_down";
    case KeyEventKind::KeyUp: return "key_up";
    case KeyEventKind::SystemKeyDown: return "system_key_down";
    case KeyEventKind::SystemKeyUp: return "system_key_up";
  }
  return "?";
}

// Turns a shell result into reply fields: ok, plus error on failure. The second form adds value on
// success.
json result_json(const Result<void>& r) { return r ? json{{"ok", true}} : json{{"ok", false}, {"error", r.error()}}; }
template <typename T>
json result_json(const Result<T>& r, json value) {
  return r ? json{{"ok", true}, {"value", value}} : json{{"ok", false}, {"error", r.error()}};
}

// Reads a JSON array [x, y, width, height]; at() throws if an element is missing.
Rect rect_of(const json& r) {
  return {r.at(0).get<std::int32_t>(), r.at(1).get<std::int32_t>(), r.at(2).get<std::uint32_t>(),
          r.at(3).get<std::uint32_t>()};
}

// The app's own key rule: F11, and Alt+Enter, are taken; everything else goes to the page.
void hook(App& app, const std::string& label) {
  // Does nothing for a label that names no view.
  auto view = app.view(label);
  if (!view) return;
  (void)view->with_controller([label](Controller& c) {
    (void)c.add_navigation_completed([label](const NavigationCompleted& args) {
      print({{"event", "navigation_completed"}, {"view", label}, {"success", args.is_success},
             {"status", args.web_error_status}, {"uri", args.uri}});
    });
    (void)c.add_accelerator_key_pressed([label](AcceleratorKeyEvent& e) {
      // The key is taken only for F11 down, or Enter down while the menu (Alt) key is held. Every
      // key press is still printed, along with whether it was taken.
      const auto kind = e.kind().value();
      const auto key = e.virtual_key().value();
      const auto status = e.physical_key_status().value();
      const bool ours = (kind == KeyEventKind::KeyDown && key == VK_F11) ||
                        (kind == KeyEventKind::SystemKeyDown && key == VK_RETURN && status.is_menu_key_down);
      if (ours) e.set_handled(true);
      print({{"event", "key"}, {"view", label}, {"kind", kind_name(kind)}, {"vk", key},
             {"was_down", status.was_key_down}, {"menu", status.is_menu_key_down},
             {"released", status.is_key_released}, {"handled", ours}});
    });
    (void)c.add_got_focus([label] { print({{"event", "got_focus"}, {"view", label}}); });
    // Each setter is called here with false, and the line records whether it succeeded, next to
    // the user agent (empty when none comes back).
    json settings = {{"user_agent", c.user_agent().value_or("")},
                     {"context_menus_off", c.set_default_context_menus_enabled(false).has_value()},
                     {"status_bar_off", c.set_status_bar_enabled(false).has_value()},
                     {"accelerator_keys_off", c.set_browser_accelerator_keys_enabled(false).has_value()},
                     {"pinch_zoom_off", c.set_pinch_zoom_enabled(false).has_value()},
                     {"swipe_off", c.set_swipe_navigation_enabled(false).has_value()}};
    // hooked is printed last, after every handler is added, so a test waiting for it knows the
    // view's events will be reported from then on.
    print({{"event", "hooked"}, {"view", label}, {"settings", settings}});
  });
}

// Runs one command and always ends with one result line carrying the command's id (0 when absent).
// Optional fields take the defaults shown, while a missing required field such as label, page,
// rect, url or op makes at() throw.
void command(App& app, const json& cmd, const json& config) {
  const std::string name = cmd.value("cmd", "");
  json out{{"event", "result"}, {"id", cmd.value("id", 0)}};
  if (name == "make_window") {
    WindowAttributes attributes{.label = cmd.value("label", "main"),
                                .title = cmd.value("title", "Kesa Test"),
                                .inner_size = {cmd.value("width", 800.0), cmd.value("height", 600.0)},
                                .min_inner_size = {cmd.value("min_width", 400.0), cmd.value("min_height", 300.0)},
                                .background = {0x0B, 0x0C, 0x0F, 0xFF}};
    if (cmd.contains("strip")) attributes.stand_in_strip = cmd.at("strip").get<std::uint32_t>();
    auto window = app.make_window(attributes);
    if (window) {
      // The event handler keeps only a weak pointer, so it does not hold the window alive; a
      // resized line gets its size only while the window still exists.
      std::weak_ptr<Window> weak = *window;
      (void)(*window)->on_event([label = attributes.label, weak](const WindowEvent& e) {
        // Any kind other than the two named is printed as focused, together with its focused flag.
        const char* kind = e.kind == WindowEvent::Kind::Resized            ? "resized"
                           : e.kind == WindowEvent::Kind::ScaleFactorChanged ? "scale_factor_changed"
                                                                             : "focused";
        json line{{"event", "window"}, {"window", label}, {"kind", kind}};
        if (e.kind == WindowEvent::Kind::Focused) line["focused"] = e.focused;
        if (auto w = weak.lock(); w && e.kind == WindowEvent::Kind::Resized) {
          if (auto size = w->inner_size()) line["size"] = {size->width, size->height};
        }
        print(line);
      });
      // Windows are shown unless the command says "show": false.
      if (cmd.value("show", true)) (void)(*window)->show();
    }
    out.update(window ? json{{"ok", true}} : json{{"ok", false}, {"error", window.error()}});
  } else if (name == "add_view") {
    auto window = app.window(cmd.value("window", "main"));
    if (!window) {
      out.update({{"ok", false}, {"error", "no window"}});
    } else {
      const std::string label = cmd.at("label");
      // Words from the configuration: a navigation whose URL contains any refuse word is denied,
      // and a catch word denies a frame navigation the same way. Either kind is printed with its
      // verdict.
      auto refuse = config.value("refuse", json::array());
      ViewSpec spec{.label = label,
                    .local_page = cmd.at("page"),
                    .background = {0x0B, 0x0C, 0x0F, 0xFF},
                    .takes_focus = cmd.value("focus", true)};
      if (cmd.contains("init_script")) spec.init_script = cmd.at("init_script").get<std::string>();
      if (cmd.value("world", "") == "app") spec.script_world = ScriptWorld::App;
      spec.on_navigation = [label, refuse](const std::string& url) {
        bool allowed = true;
        for (const auto& word : refuse) {
          if (url.find(word.get<std::string>()) != std::string::npos) allowed = false;
        }
        print({{"event", "navigation"}, {"view", label}, {"url", url}, {"allowed", allowed}});
        return allowed;
      };
      // The frame stage's stand-in for caught commands and refused addresses: a "catch" word.
      auto caught = config.value("catch", json::array());
      spec.on_frame_navigation = [label, caught](const std::string& url, bool user_gesture) {
        bool allowed = true;
        for (const auto& word : caught) {
          if (url.find(word.get<std::string>()) != std::string::npos) allowed = false;
        }
        print({{"event", "frame_navigation"}, {"view", label}, {"url", url}, {"gesture", user_gesture},
               {"allowed", allowed}});
        return allowed;
      };
      spec.on_new_window = [label](const std::string& url) {
        print({{"event", "new_window"}, {"view", label}, {"url", url}});
      };
      spec.on_page_load = [label](PageLoad load, const std::string& url) {
        print({{"event", "page_load"}, {"view", label}, {"kind", load == PageLoad::Started ? "started" : "finished"},
               {"url", url}});
      };
      auto view = window->add_view(std::move(spec), rect_of(cmd.at("rect")));
      out.update(view ? json{{"ok", true}} : json{{"ok", false}, {"error", view.error()}});
      // Hooking goes through the view's controller, so it runs only once the view was added, and
      // only when hook isn't false.
      if (view && cmd.value("hook", true)) hook(app, label);
    }
  } else if (name == "navigate" || name == "eval" || name == "view") {
    // navigate, eval and view all act on the view named by "view", "site" by default.
    auto view = app.view(cmd.value("view", "site"));
    if (!view) {
      out.update({{"ok", false}, {"error", "no view"}});
    } else if (name == "navigate") {
      out.update(result_json(view->navigate(cmd.at("url"))));
    } else if (name == "eval") {
      // eval reports ok at once; the script's result is not waited for.
      view->eval(cmd.at("script"));
      out.update({{"ok", true}});
    } else {
      // An op not listed below leaves the result line with only its event and id.
      const std::string op = cmd.at("op");
      if (op == "url") {
        auto url = view->url();
        out.update(result_json(url, url.value_or("")));
      } else if (op == "focus") {
        out.update(result_json(view->focus()));
      } else if (op == "hide") {
        out.update(result_json(view->hide()));
      } else if (op == "show") {
        out.update(result_json(view->show()));
      } else if (op == "set_bounds") {
        out.update(result_json(view->set_bounds(rect_of(cmd.at("rect")))));
      } else if (op == "bounds") {
        auto r = view->bounds();
        out.update(result_json(r, r ? json::array({r->x, r->y, r->width, r->height}) : json()));
      }
    }
  } else if (name == "window") {
    auto window = app.window(cmd.value("window", "main"));
    const std::string op = cmd.at("op");
    if (!window) {
      out.update({{"ok", false}, {"error", "no window"}});
    } else if (op == "is_maximized") {
      auto r = window->is_maximized();
      out.update(result_json(r, r.value_or(false)));
    } else if (op == "is_full_screen") {
      auto r = window->is_full_screen();
      out.update(result_json(r, r.value_or(false)));
    } else if (op == "is_minimized") {
      auto r = window->is_minimized();
      out.update(result_json(r, r.value_or(false)));
    } else if (op == "inner_size") {
      auto r = window->inner_size();
      out.update(result_json(r, r ? json::array({r->width, r->height}) : json()));
    } else if (op == "scale_factor") {
      auto r = window->scale_factor();
      out.update(result_json(r, r.value_or(0.0)));
    } else if (op == "set_full_screen") {
      out.update(result_json(window->set_full_screen(cmd.at("on"))));
    } else if (op == "toggle_maximize") {
      out.update(result_json(window->toggle_maximize()));
    } else if (op == "minimize") {
      out.update(result_json(window->minimize()));
    } else if (op == "unminimize") {
      out.update(result_json(window->unminimize()));
    } else if (op == "focus") {
      out.update(result_json(window->focus()));
    } else if (op == "close") {
      out.update(result_json(window->close()));
    } else if (op == "set_decorations") {
      out.update(result_json(window->set_decorations(cmd.at("on"))));
    }
  } else if (name == "register_deep_link") {
    // Each batch of links that arrives afterwards is printed as one deep_link event.
    app.on_deep_link([](const std::vector<std::string>& links) { print({{"event", "deep_link"}, {"links", links}}); });
    out.update({{"ok", true}});
  } else if (name == "launch_link") {
    auto link = app.launch_deep_link();
    // value is null when the shell was started without a deep link.
    out.update({{"ok", true}, {"value", link ? json(*link) : json()}});
  } else if (name == "open_url") {
    out.update(result_json(app.open_url(cmd.at("url"))));
  } else if (name == "exit") {
    app.exit(cmd.value("code", 0));
    out.update({{"ok", true}});
  } else {
    out.update({{"ok", false}, {"error", "unknown command"}});
  }
  print(out);
}

}  // namespace

int main(int argc, char** argv) {
  // A missing or unparsable configuration becomes an empty object, so every setting takes its
  // default.
  const char* path = std::getenv("KESA_HARNESS_CONFIG");
  json config = json::object();
  if (path != nullptr) {
    std::ifstream in(path);
    config = json::parse(in, nullptr, false);
    if (config.is_discarded()) config = json::object();
  }
  // Static, so the pages outlive the app and the views the lookup hands out stay valid; the
  // local_files lambda can use it without a capture.
  static Pages pages(config.value("pages", "."));

  Assembly assembly;
  // The harness's whole command line is handed to the shell as its own.
  assembly.args.assign(argv, argv + argc);
  assembly.app_id = config.value("app_id", "test.kesa.shell");
  assembly.deep_link_schemes = {"kesa"};
  if (config.contains("data_folder")) assembly.data_folder = config.at("data_folder").get<std::string>();
  assembly.local_files = [](std::string_view p) { return pages.lookup(p); };
  // 30 s unless the configuration sets navigation_timeout_ms.
  assembly.navigation_timeout = std::chrono::milliseconds(config.value("navigation_timeout_ms", 30000));
  assembly.log = [](const std::string& line) { print({{"event", "log"}, {"line", line}}); };
  assembly.on_second_instance = [](const std::vector<std::string>& args, const std::string& cwd) {
    print({{"event", "second_instance"}, {"args", args}, {"cwd", cwd}});
  };
  // Runs once the app is built: prints ready with the launch link or null, then starts the thread
  // that reads commands.
  assembly.set_up = [config](App& app) -> Result<void> {
    print({{"event", "ready"}, {"launch_link", app.launch_deep_link() ? json(*app.launch_deep_link()) : json()}});
    // Commands come from another thread, as the app's own threads call the shell.
    kesa::spawn([&app, config] {
      std::string line;
      while (std::getline(std::cin, line)) {
        auto cmd = json::parse(line, nullptr, false);
        if (!cmd.is_discarded()) command(app, cmd, config);
      }
      app.exit(0);
    });
    return ok();
  };
  assembly.on_run_event = [](App&, RunEvent e) {
    // Any run event other than Ready and Exit is printed as exit_requested.
    print({{"event", "run_event"}, {"kind", e == RunEvent::Ready ? "ready" : e == RunEvent::Exit ? "exit" : "exit_requested"}});
  };

  auto app = gtk::build(std::move(assembly));
  if (!app) {
    print({{"event", "build_failed"}, {"error", app.error()}});
    // A failed build prints its error and returns 3 without running anything.
    return 3;
  }
  // run returns once the app exits; its code is printed, then returned as the process's own.
  const int code = (*app)->run();
  print({{"event", "exited"}, {"code", code}});
  return code;
}
