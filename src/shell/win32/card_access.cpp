// What keyboard and screen-reader users get from the window's own cards: dialog keys among
// their buttons, and an alert's role and description where Win32 has a way to say so.
#include <oleacc.h>

#include <string_view>

#include "shell/win32/card_look.h"
#include "shell/win32/hang_card.h"
#include "shell/win32/question_card.h"

namespace kesa::shell::win32 {
namespace {

// As oleacc.h declares them; defined here so that no GUID library is needed.
constexpr GUID ACC_PROP_SERVICES = {0xb5f8350b, 0x0548, 0x48b1, {0xa6, 0xee, 0x88, 0xbd, 0x00, 0xb4, 0xa5, 0xe7}};
constexpr GUID ACC_PROP_SERVICES_IID = {0x6e26e776, 0x04f0, 0x495d, {0x80, 0xe4, 0x33, 0x30, 0x35, 0x2e, 0x31, 0x69}};
constexpr GUID ROLE = {0xcb905ff2, 0x7bd1, 0x4c05, {0xb3, 0xc8, 0xe6, 0xc2, 0x41, 0x36, 0x4d, 0x70}};
constexpr GUID DESCRIPTION = {0x4d48dfe4, 0xbd3f, 0x491f, {0xa6, 0x48, 0x49, 0x2d, 0x6f, 0x20, 0xc5, 0x88}};

bool is_card(HWND hwnd) {
  wchar_t name[32];
  const int n = hwnd != nullptr ? GetClassNameW(hwnd, name, 32) : 0;
  const std::wstring_view cls(name, n > 0 ? static_cast<size_t>(n) : 0);
  return cls == HANG_CARD_CLASS || cls == QUESTION_CLASS;
}

}  // namespace

void mark_alert(HWND card, const wchar_t* description) {
  IAccPropServices* services = nullptr;
  if (FAILED(CoCreateInstance(ACC_PROP_SERVICES, nullptr, CLSCTX_INPROC_SERVER, ACC_PROP_SERVICES_IID,
                              reinterpret_cast<void**>(&services)))) {
    return;
  }
  VARIANT role;
  VariantInit(&role);
  role.vt = VT_I4;
  role.lVal = ROLE_SYSTEM_ALERT;
  services->SetHwndProp(card, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF, ROLE, role);
  services->SetHwndPropStr(card, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF, DESCRIPTION, description);
  services->Release();
}

bool card_message(MSG& msg) {
  if (msg.message < WM_KEYFIRST || msg.message > WM_KEYLAST) return false;
  HWND card = GetParent(msg.hwnd);
  if (!is_card(card)) return false;
  return IsDialogMessageW(card, &msg) != FALSE;
}

bool card_window_message(HWND card, UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result) {
  switch (message) {
    case WM_ERASEBKGND:
      result = 1;
      return true;
    case WM_SETTINGCHANGE:
    case WM_SYSCOLORCHANGE:
      InvalidateRect(card, nullptr, TRUE);
      return false;
    case WM_COMMAND:
      if (lparam != 0 || LOWORD(wparam) != IDOK) return false;
      if (HWND focus = GetFocus(); focus != nullptr && GetParent(focus) == card) SendMessageW(focus, BM_CLICK, 0, 0);
      result = 0;
      return true;
    default:
      return false;
  }
}

}  // namespace kesa::shell::win32
