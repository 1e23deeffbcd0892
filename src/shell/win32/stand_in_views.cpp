// Views for tests without a web engine: each a native child window that draws its label and
// the address it was last asked to show, and writes that address and the scripts it runs to
// the log. Keys pressed in it reach the same handlers as the engine's accelerator-key event.
#include <windows.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/win32.h"
#include "main/config.h"
#include "shell/win32/engine.h"
#include "shell/win32/keys.h"

namespace kesa::shell::win32 {
namespace {

// The views' own window class, whose messages go to StandInView::window_proc.
constexpr wchar_t STAND_IN_CLASS[] = L"KesaStandInView";

// Keeps the handlers the app adds so the view can call them itself. The settings calls succeed
// without changing anything, except the user agent, which is stored and returned.
class StandInController final : public Controller {
 public:
  Result<std::string> user_agent() override { return user_agent_; }
  Result<void> set_user_agent(const std::string& user_agent) override {
    user_agent_ = user_agent;
    return ok();
  }
  Result<void> set_default_context_menus_enabled(bool) override { return ok(); }
  Result<void> set_status_bar_enabled(bool) override { return ok(); }
  Result<void> set_browser_accelerator_keys_enabled(bool) override { return ok(); }
  Result<void> set_pinch_zoom_enabled(bool) override { return ok(); }
  Result<void> set_swipe_navigation_enabled(bool) override { return ok(); }
  Result<void> add_navigation_completed(std::function<void(const NavigationCompleted&)> handler) override {
    navigation_completed.push_back(std::move(handler));
    return ok();
  }
  Result<void> add_accelerator_key_pressed(std::function<void(AcceleratorKeyEvent&)> handler) override {
    keys.push_back(std::move(handler));
    return ok();
  }
  Result<void> add_got_focus(std::function<void()> handler) override {
    got_focus.push_back(std::move(handler));
    return ok();
  }

  // Public so the view's window procedure and its posted tasks can call them. Handlers are only
  // ever added.
  std::vector<std::function<void(const NavigationCompleted&)>> navigation_completed;
  std::vector<std::function<void(AcceleratorKeyEvent&)>> keys;
  std::vector<std::function<void()>> got_focus;

 private:
  std::string user_agent_ = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) StandIn";
};

// Posted tasks hold a weak pointer from enable_shared_from_this, so they do nothing once the view
// is gone.
class StandInView final : public View, public std::enable_shared_from_this<StandInView> {
 public:
  StandInView(std::shared_ptr<MainThread> main, std::function<void(const std::string&)> log, ViewSpec spec)
      : main_(std::move(main)), log_(std::move(log)), spec_(std::move(spec)) {}
  ~StandInView() override {
    // A window can only be destroyed by the thread that made it, so off the main thread the window
    // is left alone.
    if (hwnd_ && main_->is_current()) DestroyWindow(hwnd_);
  }

  // Must run on the main thread, which then owns the window. The view's first address is its local
  // page under the local origin, and its loads are posted as for any navigation.
  Result<void> make(HWND parent, Rect rect) {
    // Made before the window, because WM_ERASEBKGND may need the brush during the first show.
    brush_ = CreateSolidBrush(RGB(spec_.background.r, spec_.background.g, spec_.background.b));
    hwnd_ = CreateWindowExW(0, STAND_IN_CLASS, kesa::win32::to_utf16(spec_.label).c_str(),
                            WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_TABSTOP, rect.x, rect.y,
                            static_cast<int>(rect.width), static_cast<int>(rect.height), parent, nullptr,
                            GetModuleHandleW(nullptr), this);
    if (!hwnd_) return fail(kesa::win32::error_text("couldn't make the stand-in view " + spec_.label));
    log_place();
    show_address(std::string(config::LOCAL_ORIGIN) + "/" + spec_.local_page);
    return ok();
  }

  const std::string& label() const override { return spec_.label; }
  Result<Rect> bounds() override {
    return on_main<Rect>([&]() -> Result<Rect> {
      RECT r;
      GetWindowRect(hwnd_, &r);
      // Converts both corners from screen coordinates to the parent's client coordinates, which is
      // the space set_bounds takes.
      MapWindowPoints(nullptr, GetParent(hwnd_), reinterpret_cast<POINT*>(&r), 2);
      return Rect{r.left, r.top, static_cast<std::uint32_t>(r.right - r.left),
                  static_cast<std::uint32_t>(r.bottom - r.top)};
    });
  }
  Result<void> set_bounds(Rect rect) override {
    return on_main<void>([&]() -> Result<void> {
      MoveWindow(hwnd_, rect.x, rect.y, static_cast<int>(rect.width), static_cast<int>(rect.height), TRUE);
      return ok();
    });
  }
  Result<void> show() override {
    return on_main<void>([&]() -> Result<void> {
      ShowWindow(hwnd_, SW_SHOWNA);
      return ok();
    });
  }
  Result<void> hide() override {
    return on_main<void>([&]() -> Result<void> {
      ShowWindow(hwnd_, SW_HIDE);
      return ok();
    });
  }
  Result<void> focus() override {
    return on_main<void>([&]() -> Result<void> {
      SetFocus(hwnd_);
      return ok();
    });
  }
  Result<void> navigate(const std::string& url) override {
    return on_main<void>([&]() -> Result<void> {
      show_address(url);
      return ok();
    });
  }
  // Logged too: the cards and toasts pushed to a view are all the tests can see of them.
  void eval(std::string script) override {
    // The script only runs later on the main thread, and only if the view still lives. It is
    // logged and kept in scripts_, never run.
    main_->post([self = weak_from_this(), script = std::move(script)] {
      auto view = self.lock();
      if (!view) return;
      if (view->log_) view->log_("stand-in " + view->spec_.label + " ran: " + script);
      view->scripts_.push_back(script);
    });
  }
  Result<std::string> url() override {
    return on_main<std::string>([&]() -> Result<std::string> { return address_; });
  }
  Result<void> with_controller(std::function<void(Controller&)> hook) override {
    return on_main<void>([&]() -> Result<void> {
      hook(controller_);
      return ok();
    });
  }

  static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    // The view pointer is stored at WM_NCCREATE. Messages before that, and after WM_DESTROY clears
    // it, go to DefWindowProcW, as does anything handle() leaves as nullopt.
    if (message == WM_NCCREATE) {
      SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                        reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams));
    }
    auto* self = reinterpret_cast<StandInView*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self) {
      if (auto handled = self->handle(hwnd, message, wparam, lparam)) return *handled;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }

 private:
  // Every public call goes through the main thread and fails with a message once WM_DESTROY has
  // cleared hwnd_.
  template <typename T>
  Result<T> on_main(const std::function<Result<T>()>& f) {
    return main_->call<T>([&]() -> Result<T> {
      if (!hwnd_) return fail("the view " + spec_.label + " is gone");
      return f();
    });
  }

  // Records, logs and repaints at once, then posts the load events. The address check drops a
  // posted load that a later navigation replaced before it ran: navigating to A and then B reports
  // only B.
  void show_address(const std::string& address) {
    address_ = address;
    navigations_.push_back(address);
    if (log_) log_("stand-in " + spec_.label + ": " + address);
    InvalidateRect(hwnd_, nullptr, TRUE);
    // Loaded at once, as far as the app can tell.
    main_->post([self = weak_from_this(), address] {
      auto view = self.lock();
      if (!view || view->address_ != address) return;
      if (view->spec_.on_page_load) {
        view->spec_.on_page_load(PageLoad::Started, address);
        view->spec_.on_page_load(PageLoad::Finished, address);
      }
      const NavigationCompleted done{.is_success = true, .web_error_status = 0, .uri = address};
      for (auto& h : view->controller_.navigation_completed) h(done);
    });
  }

  // Where the view sits in the window, for the tests that read the log; once per change.
  void log_place() {
    RECT r;
    if (!hwnd_ || !GetWindowRect(hwnd_, &r)) return;
    MapWindowPoints(nullptr, GetParent(hwnd_), reinterpret_cast<POINT*>(&r), 2);
    if (EqualRect(&r, &logged_)) return;
    logged_ = r;
    if (!log_) return;
    log_("stand-in " + spec_.label + " at (" + std::to_string(r.left) + ", " + std::to_string(r.top) + ", " +
         std::to_string(r.right - r.left) + ", " + std::to_string(r.bottom - r.top) + ")");
  }

  std::optional<LRESULT> handle(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
      case WM_ERASEBKGND: {
        RECT r;
        GetClientRect(hwnd, &r);
        // Fills with the spec's background brush; returning 1 marks the background as erased.
        FillRect(reinterpret_cast<HDC>(wparam), &r, brush_);
        return 1;
      }
      case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, RGB(0xE6, 0xE8, 0xEE));
        const std::wstring text = kesa::win32::to_utf16(spec_.label + ": " + address_);
        RECT r;
        GetClientRect(hwnd, &r);
        r.left += 8;
        // The label and the current address on one line, vertically centred, with an ellipsis when
        // too wide.
        DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS);
        EndPaint(hwnd, &ps);
        return 0;
      }
      case WM_WINDOWPOSCHANGED:
        // Returning nullopt lets DefWindowProcW still send the usual WM_MOVE and WM_SIZE.
        log_place();
        return std::nullopt;
      case WM_MOUSEACTIVATE:
        // A click focuses the view only when the spec says it takes focus; the activation answer
        // is the same either way.
        if (spec_.takes_focus) SetFocus(hwnd);
        return MA_ACTIVATE;
      case WM_SETFOCUS:
        for (auto& h : controller_.got_focus) h();
        return 0;
      case WM_SYSCHAR:
        // The character of a handled Alt+key would ring the bell.
        if (swallow_char_) {
          swallow_char_ = false;
          return 0;
        }
        return std::nullopt;
      case WM_KEYDOWN: case WM_KEYUP: case WM_SYSKEYDOWN: case WM_SYSKEYUP: {
        auto key = key_message(message, wparam, lparam);
        if (!key) return std::nullopt;
        KeyEvent event(key->kind, key->key, key->status);
        // Copied before walking, so a handler that adds another handler does not change the list
        // being run.
        auto handlers = controller_.keys;
        for (auto& h : handlers) h(event);
        if (!event.handled()) return std::nullopt;
        // Only a handled Alt+key press sets the flag. The WM_SYSCHAR that follows is then eaten,
        // and the next WM_SYSCHAR clears it.
        swallow_char_ = message == WM_SYSKEYDOWN;
        return 0;
      }
      case WM_CHAR:
        // A line typed into the stand-in is what its page's cards would send the app (the
        // tests press "Update now" this way).
        if (wparam == L'\r') {
          if (spec_.on_app_message && !typed_.empty()) spec_.on_app_message(kesa::win32::to_utf8(typed_));
          typed_.clear();
        } else if (wparam >= 0x20) {
          typed_.push_back(static_cast<wchar_t>(wparam));
        }
        return 0;
      case WM_DESTROY:
        // Clearing the pointer and hwnd_ sends later messages to DefWindowProcW and makes later
        // calls fail through on_main. The brush is freed here because nothing paints after this.
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        hwnd_ = nullptr;
        if (brush_) DeleteObject(std::exchange(brush_, nullptr));
        return 0;
      default:
        return std::nullopt;
    }
  }

  std::shared_ptr<MainThread> main_;
  std::function<void(const std::string&)> log_;
  ViewSpec spec_;
  HWND hwnd_ = nullptr;
  HBRUSH brush_ = nullptr;
  StandInController controller_;
  std::string address_;
  std::vector<std::string> navigations_;
  std::vector<std::string> scripts_;
  bool swallow_char_ = false;
  std::wstring typed_;
  RECT logged_{};
};

class StandInEngine final : public Engine {
 public:
  explicit StandInEngine(EngineSetup setup) : setup_(std::move(setup)) {
    // Registered only on the first engine made in the process.
    static const ATOM registered = [] {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof wc;
      wc.lpfnWndProc = &StandInView::window_proc;
      wc.hInstance = GetModuleHandleW(nullptr);
      wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
      wc.lpszClassName = STAND_IN_CLASS;
      return RegisterClassExW(&wc);
    }();
    (void)registered;
  }

  Result<std::shared_ptr<View>> make_view(HWND parent, ViewSpec spec, Rect rect) override {
    // Built as a shared pointer first, so the tasks that make() posts can take weak pointers. A
    // failed make() drops the view and returns its error.
    auto view = std::make_shared<StandInView>(setup_.main, setup_.log, std::move(spec));
    if (auto made = view->make(parent, rect); !made) return std::unexpected(made.error());
    return std::shared_ptr<View>(view);
  }

 private:
  EngineSetup setup_;
};

}  // namespace

Result<std::unique_ptr<Engine>> start_stand_ins(EngineSetup setup) {
  // Every view runs its work through the main thread, so no engine is made without one.
  if (!setup.main) return fail("the stand-in views need the main thread");
  return std::unique_ptr<Engine>(std::make_unique<StandInEngine>(std::move(setup)));
}

}  // namespace kesa::shell::win32
