#include "shell/win32/single_instance.h"

#include <utility>

#include "base/win32.h"

namespace kesa::shell::win32 {

using kesa::win32::error_text;
using kesa::win32::Handle;
using kesa::win32::to_utf16;

namespace {

// What travels in WM_COPYDATA's dwData, and the answers only Kesa's receiver gives: a window
// that merely has the name answers something else, and is never handed the arguments.
constexpr ULONG_PTR PROBE = 0x4B455341;      // "KESA"
constexpr ULONG_PTR HAND_OVER = 0x4B455348;  // "KESH"
constexpr LRESULT PROBE_ANSWER = 0x6B657361;
constexpr LRESULT TAKEN_ANSWER = 0x6B657368;
// Far above any real command line (32,767 UTF-16 units).
constexpr DWORD MAX_MESSAGE = 1 << 20;
// How often a later copy looks again for a receiver that is still being made.
constexpr DWORD LOOK_AGAIN_MS = 20;

// The user a process runs as.
std::optional<std::vector<BYTE>> token_user(HANDLE process) {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &raw)) return std::nullopt;
  const Handle token(raw);
  DWORD size = 0;
  GetTokenInformation(raw, TokenUser, nullptr, 0, &size);
  std::vector<BYTE> user(size);
  if (size == 0 || !GetTokenInformation(raw, TokenUser, user.data(), size, &size)) return std::nullopt;
  return user;
}

bool runs_as_this_user(DWORD pid) {
  const Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return false;
  const auto theirs = token_user(process.get());
  const auto ours = token_user(GetCurrentProcess());
  return theirs && ours &&
         EqualSid(reinterpret_cast<const TOKEN_USER*>(theirs->data())->User.Sid,
                  reinterpret_cast<const TOKEN_USER*>(ours->data())->User.Sid);
}

DWORD ms_until(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<DWORD>(left.count()) : 1;
}

}  // namespace

struct ReceiverAccess {
  static LRESULT CALLBACK proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message != WM_COPYDATA) return DefWindowProcW(window, message, wparam, lparam);
    auto* self = reinterpret_cast<InstanceReceiver*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
    if (data == nullptr || self == nullptr) return 0;
    if (data->dwData == PROBE) return PROBE_ANSWER;
    if (data->dwData != HAND_OVER || data->lpData == nullptr || data->cbData > MAX_MESSAGE) return 0;
    auto hand_over = decode_hand_over({static_cast<const char*>(data->lpData), data->cbData});
    if (!hand_over) return 0;
    // Before start() it waits: the app that takes it is not there yet.
    if (self->deliver_) {
      self->deliver_(std::move(*hand_over));
    } else {
      self->pending_.push_back(std::move(*hand_over));
    }
    return TAKEN_ANSWER;
  }

  static Result<std::unique_ptr<InstanceReceiver>> make(const std::string& app_id, HANDLE owned_mutex) {
    const std::wstring name = receiver_class_name(app_id);
    const HINSTANCE module = GetModuleHandleW(nullptr);
    WNDCLASSEXW kind{};
    kind.cbSize = sizeof kind;
    kind.lpfnWndProc = &proc;
    kind.hInstance = module;
    kind.lpszClassName = name.c_str();
    if (!RegisterClassExW(&kind) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
      return fail(error_text("couldn't register the single-instance receiver"));
    }
    std::unique_ptr<InstanceReceiver> receiver(new InstanceReceiver());
    receiver->mutex_ = owned_mutex;
    receiver->window_ = CreateWindowExW(0, name.c_str(), L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, module, nullptr);
    if (receiver->window_ == nullptr) return fail(error_text("couldn't make the single-instance receiver"));
    SetWindowLongPtrW(receiver->window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(receiver.get()));
    return receiver;
  }
};

void InstanceReceiver::start(std::function<void(HandOver)> deliver) {
  deliver_ = std::move(deliver);
  for (auto& hand_over : std::exchange(pending_, {})) deliver_(std::move(hand_over));
}

InstanceReceiver::~InstanceReceiver() {
  if (window_) DestroyWindow(window_);
  if (mutex_) {
    ReleaseMutex(mutex_);
    CloseHandle(mutex_);
  }
}

std::wstring instance_mutex_name(const std::string& app_id) { return L"Local\\" + to_utf16(app_id); }
std::wstring receiver_class_name(const std::string& app_id) { return to_utf16(app_id) + L".instance"; }

Result<Claim> claim_instance(const std::string& app_id, const HandOver& message, ClaimOptions options) {
  Handle mutex(CreateMutexW(nullptr, FALSE, instance_mutex_name(app_id).c_str()));
  if (!mutex) return fail(error_text("couldn't make the single-instance mutex"));
  const std::wstring receiver_class = receiver_class_name(app_id);
  const auto deadline = std::chrono::steady_clock::now() + options.wait;
  const std::string text = encode_hand_over(message);

  auto alone = [&](std::string why) -> Result<Claim> {
    auto receiver = ReceiverAccess::make(app_id, nullptr);
    if (!receiver) return fail(receiver.error());
    return Claim{std::move(*receiver), std::move(why)};
  };

  // Owning the mutex is being the first copy; an abandoned one is a first copy that ended
  // without letting go, and is taken over.
  for (DWORD pause = 0;; pause = LOOK_AGAIN_MS) {
    const DWORD got = WaitForSingleObject(mutex.get(), pause);
    if (got == WAIT_OBJECT_0 || got == WAIT_ABANDONED) {
      auto receiver = ReceiverAccess::make(app_id, mutex.get());
      if (!receiver) {
        ReleaseMutex(mutex.get());
        return fail(receiver.error());
      }
      mutex.release();  // the receiver holds it now
      return Claim{std::move(*receiver), std::nullopt};
    }
    if (got != WAIT_TIMEOUT) return fail(error_text("couldn't wait for the single-instance mutex"));

    // The first copy makes its receiver a moment after it takes the mutex.
    HWND receiver = FindWindowExW(HWND_MESSAGE, nullptr, receiver_class.c_str(), nullptr);
    if (receiver != nullptr) {
      DWORD pid = 0;
      GetWindowThreadProcessId(receiver, &pid);
      if (!runs_as_this_user(pid)) return alone("another user's program has Kesa's receiver: starting alone");
      COPYDATASTRUCT probe{PROBE, 0, nullptr};
      DWORD_PTR answer = 0;
      if (SendMessageTimeoutW(receiver, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&probe), SMTO_NORMAL,
                              ms_until(deadline), &answer)) {
        if (static_cast<LRESULT>(answer) != PROBE_ANSWER) {
          return alone("a program that is not Kesa answers at Kesa's receiver: starting alone");
        }
        options.allow_foreground(pid);
        COPYDATASTRUCT hand_over{HAND_OVER, static_cast<DWORD>(text.size()), const_cast<char*>(text.data())};
        // Kesa's answered: taken or not in time, this copy ends, as two windows are never the
        // way out.
        SendMessageTimeoutW(receiver, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&hand_over), SMTO_NORMAL,
                            ms_until(deadline), &answer);
        return Claim{};
      }
      // Gone meanwhile: look again. Not answering in time: not known to be Kesa, as below.
      if (GetLastError() == ERROR_TIMEOUT) return alone("no Kesa answered at Kesa's receiver in time: starting alone");
    }
    // Any program can hold the mutex; one that keeps it without a receiver of Kesa's must not
    // keep Kesa from starting.
    if (std::chrono::steady_clock::now() >= deadline) {
      return alone("another program holds Kesa's single-instance mutex: starting alone");
    }
  }
}

}  // namespace kesa::shell::win32
