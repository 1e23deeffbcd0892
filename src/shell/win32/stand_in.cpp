/*
 * Builds and runs the window's native title strip: a child of the parent window that paints one
 * line of text over the app's background and holds a Reload button and three window buttons. The
 * constructor registers the strip's class once per process and makes the strip with its buttons.
 * place() picks a font for the scale and lays the buttons out, and show() and hide() switch
 * between the plain and the failed strip. The window procedure turns button presses, Enter and
 * double clicks into command strings for the callback. stand_in_message() must be called from the
 * message loop so Tab, Enter and Space move between and press the buttons.
 */
#include "shell/win32/stand_in.h"

#include <algorithm>
#include <cmath>

namespace kesa::shell::win32 {
namespace {

constexpr int RELOAD_ID = 1;
// The window buttons take ids 2, 3 and 4. Their offset from this id picks the entry in
// WINDOW_COMMANDS, WINDOW_BUTTON_NAMES and buttons_, so all three keep the same order.
constexpr int FIRST_WINDOW_BUTTON_ID = 2;
constexpr std::string_view WINDOW_COMMANDS[] = {"minimize", "toggle_maximize", "close"};
constexpr const wchar_t* WINDOW_BUTTON_NAMES[] = {L"Minimise", L"Maximise", L"Close"};
// Logical pixels.
constexpr double BUTTON_WIDTH = 76, GAP = 8, MARGIN = 14;
// The line's colour on the app's dark background.
constexpr COLORREF LINE_COLOUR = RGB(0xD0, 0xD2, 0xD8);

// Asked on every paint, so switching high contrast takes effect once WM_SETTINGCHANGE repaints the
// strip; a failed query counts as off.
bool high_contrast() {
  HIGHCONTRASTW contrast{};
  contrast.cbSize = sizeof contrast;
  return SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof contrast, &contrast, 0) &&
         (contrast.dwFlags & HCF_HIGHCONTRASTON) != 0;
}

// Rounds to the nearest physical pixel: at scale 1.25, BUTTON_WIDTH 76 becomes 95 and GAP 8
// becomes 10.
int px(double logical, double scale) { return static_cast<int>(std::lround(logical * scale)); }

}  // namespace

StandIn::StandIn(HWND parent, Rgba background, std::function<void(std::string_view)> command)
    : parent_(parent), background_(background), command_(std::move(command)) {
  // The static initialiser registers the class only on the first construction in the process,
  // however many strips are made later.
  static const ATOM registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &StandIn::window_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.style = CS_DBLCLKS;
    wc.lpszClassName = STAND_IN_CLASS;
    return RegisterClassExW(&wc);
  }();
  (void)registered;
  // Its text is its name for screen readers; the buttons are reached with Tab inside it.
  strip_ = CreateWindowExW(WS_EX_CONTROLPARENT, STAND_IN_CLASS, L"Kesa", WS_CHILD | WS_CLIPCHILDREN, 0, 0, 0, 0,
                           parent_, nullptr, GetModuleHandleW(nullptr), this);
  // window_proc has already set strip_ during WM_NCCREATE, because this object goes in as the
  // create parameter. If creation failed, the buttons stay null and every method that checks
  // strip_ does nothing.
  if (strip_ == nullptr) return;
  // Buttons start at zero size until place() gives the strip a size. The id travels as the HMENU,
  // which is how WM_COMMAND reports it back.
  const auto button = [this](const wchar_t* name, int id) {
    return CreateWindowExW(0, L"BUTTON", name, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 0, 0, 0, 0, strip_,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
  };
  reload_ = button(L"Reload", RELOAD_ID);
  for (int i = 0; i < 3; ++i) buttons_[i] = button(WINDOW_BUTTON_NAMES[i], FIRST_WINDOW_BUTTON_ID + i);
}

StandIn::~StandIn() {
  if (strip_ != nullptr) {
    // Clears the back pointer first, so messages sent while the window is destroyed go to
    // DefWindowProcW instead of this object.
    SetWindowLongPtrW(strip_, GWLP_USERDATA, 0);
    DestroyWindow(strip_);
  }
  // Deleted only after the window and its buttons are gone, because the buttons were told to use
  // it.
  if (font_ != nullptr) DeleteObject(font_);
}

void StandIn::show(bool failed) {
  if (strip_ == nullptr) return;
  shown_ = true;
  failed_ = failed;
  // The text is set before painting because paint() reads the line back from the window text.
  // Reload is shown without activation only on failure.
  SetWindowTextW(strip_, failed ? COULD_NOT_START : L"Kesa");
  ShowWindow(reload_, failed ? SW_SHOWNA : SW_HIDE);
  lay_out();
  ShowWindow(strip_, SW_SHOWNA);
  raise();
  focus();
}

void StandIn::focus() {
  if (shown_ && failed_) SetFocus(reload_);
}

void StandIn::hide() {
  shown_ = false;
  failed_ = false;
  if (strip_ != nullptr) ShowWindow(strip_, SW_HIDE);
}

void StandIn::place(int width, int height, double scale) {
  width_ = width;
  height_ = height;
  // The font is rebuilt only when the scale changes or none exists yet. If the query fails, the
  // old font stays, and every button is then given whatever font_ holds.
  if (scale != scale_ || font_ == nullptr) {
    scale_ = scale;
    // The desktop's own message font at the window's scale: its text size is the user's.
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    // The DPI is 96 times the scale, so scale 1.5 asks for the metrics at 144 DPI.
    if (SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0,
                                   static_cast<UINT>(std::lround(96 * scale)))) {
      if (font_ != nullptr) DeleteObject(font_);
      font_ = CreateFontIndirectW(&metrics.lfMessageFont);
    }
    for (HWND b : {reload_, buttons_[0], buttons_[1], buttons_[2]}) {
      if (b != nullptr) SendMessageW(b, WM_SETFONT, reinterpret_cast<WPARAM>(font_), TRUE);
    }
  }
  lay_out();
}

void StandIn::lay_out() {
  if (strip_ == nullptr) return;
  SetWindowPos(strip_, nullptr, 0, 0, width_, height_, SWP_NOZORDER | SWP_NOACTIVATE);
  const int w = px(BUTTON_WIDTH, scale_), gap = px(GAP, scale_);
  // Buttons are inset by an eighth of the strip's depth above and below: a 40-pixel strip gives
  // top 5 and height 30. h never drops below 1.
  const int top = std::max(0, height_ / 8), h = std::max(1, height_ - 2 * top);
  // The window buttons are packed against the right edge. At width 1000 and scale 1, w is 76, so
  // they start at x 772 and Reload sits at 772 - 8 - 76 = 688, even while it is hidden.
  int x = width_ - 3 * w;
  for (int i = 0; i < 3; ++i) SetWindowPos(buttons_[i], nullptr, x + i * w, top, w, h, SWP_NOZORDER | SWP_NOACTIVATE);
  SetWindowPos(reload_, nullptr, x - gap - w, top, w, h, SWP_NOZORDER | SWP_NOACTIVATE);
  InvalidateRect(strip_, nullptr, TRUE);
}

void StandIn::raise() {
  if (strip_ != nullptr && shown_) SetWindowPos(strip_, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

void StandIn::paint() {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(strip_, &ps);
  const bool contrast = high_contrast();
  RECT client;
  GetClientRect(strip_, &client);
  // In high contrast the system's window colours replace the app's. A system colour brush must not
  // be deleted, so only the solid brush made here is freed.
  HBRUSH brush = contrast ? GetSysColorBrush(COLOR_WINDOW) : CreateSolidBrush(RGB(background_.r, background_.g, background_.b));
  FillRect(dc, &client, brush);
  if (!contrast) DeleteObject(brush);
  wchar_t text[128];
  GetWindowTextW(strip_, text, 128);
  // Falls back to the stock GUI font when place() has not made one yet.
  HGDIOBJ old = SelectObject(dc, font_ != nullptr ? static_cast<HGDIOBJ>(font_) : GetStockObject(DEFAULT_GUI_FONT));
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, contrast ? GetSysColor(COLOR_WINDOWTEXT) : LINE_COLOUR);
  RECT line = client;
  line.left += px(MARGIN, scale_);
  // DT_NOPREFIX draws an ampersand as itself rather than as an underline.
  DrawTextW(dc, text, -1, &line, DT_SINGLELINE | DT_VCENTER | DT_LEFT | DT_END_ELLIPSIS | DT_NOPREFIX);
  SelectObject(dc, old);
  EndPaint(strip_, &ps);
}

LRESULT CALLBACK StandIn::window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  // WM_NCCREATE is the first message that carries the create parameter. Any message without a
  // stored pointer, including those after the destructor clears it, goes to DefWindowProcW.
  if (message == WM_NCCREATE) {
    auto* self = static_cast<StandIn*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    self->strip_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<StandIn*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self == nullptr) return DefWindowProcW(hwnd, message, wparam, lparam);
  return self->handle(message, wparam, lparam);
}

LRESULT StandIn::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_LBUTTONDOWN: {
      // The free part moves the window as a caption does.
      POINT p{static_cast<short>(LOWORD(lparam)), static_cast<short>(HIWORD(lparam))};
      // WM_NCLBUTTONDOWN takes screen coordinates. Releasing the click's capture and sending the
      // parent a caption press hands the drag to the system's move loop.
      ClientToScreen(strip_, &p);
      ReleaseCapture();
      SendMessageW(parent_, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(p.x, p.y));
      return 0;
    }
    // Double clicks arrive only because the class has CS_DBLCLKS; like a caption, a double click
    // toggles maximise.
    case WM_LBUTTONDBLCLK:
      command_("toggle_maximize");
      return 0;
    case WM_ERASEBKGND:
      // paint() fills the whole client area, so skipping the erase avoids a flash of the class
      // background.
      return 1;
    case WM_PAINT:
      paint();
      return 0;
    case WM_SETTINGCHANGE:
      InvalidateRect(strip_, nullptr, TRUE);
      break;
    case WM_COMMAND:
      // Enter, as the dialog manager gives it: the focused button's press.
      if (LOWORD(wparam) == IDOK && lparam == 0) {
        // Only a focused button inside this strip is pressed; Enter with the focus elsewhere is
        // taken and does nothing.
        if (HWND focus = GetFocus(); focus != nullptr && GetParent(focus) == strip_) SendMessageW(focus, BM_CLICK, 0, 0);
        return 0;
      }
      if (HIWORD(wparam) == BN_CLICKED) {
        const int id = LOWORD(wparam);
        if (id == RELOAD_ID) {
          command_("reload");
        } else if (id >= FIRST_WINDOW_BUTTON_ID && id < FIRST_WINDOW_BUTTON_ID + 3) {
          // Id 3, for example, gives WINDOW_COMMANDS[1], "toggle_maximize". Clicks from any other
          // id are swallowed without a command.
          command_(WINDOW_COMMANDS[id - FIRST_WINDOW_BUTTON_ID]);
        }
        return 0;
      }
      break;
    default:
      break;
  }
  return DefWindowProcW(strip_, message, wparam, lparam);
}

bool stand_in_message(MSG& msg) {
  // Only key messages are considered, and only when the window's parent has the strip's class, so
  // keys for every other window pass through the loop untouched.
  if (msg.message < WM_KEYFIRST || msg.message > WM_KEYLAST) return false;
  HWND strip = GetParent(msg.hwnd);
  wchar_t name[32];
  // The 32-unit buffer holds the class name; a longer name would be cut and never match.
  if (strip == nullptr || GetClassNameW(strip, name, 32) <= 0 || std::wstring_view(name) != STAND_IN_CLASS) return false;
  return IsDialogMessageW(strip, &msg) != FALSE;
}

}  // namespace kesa::shell::win32
