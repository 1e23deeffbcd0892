// Owning handles for GLib and GObject values, so every reference taken is given back once.
#pragma once

#include <glib-object.h>

#include <memory>
#include <string>

namespace kesa::shell::gtk {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};

// Owns one strong reference to a GObject. Adopt a reference you were given ("transfer full")
// with adopt(); take a new one on a borrowed pointer with ref().
template <typename T>
class GObjectPtr {
 public:
  GObjectPtr() = default;
  static GObjectPtr adopt(T* object) { return GObjectPtr(object); }
  static GObjectPtr ref(T* object) {
    if (object != nullptr) g_object_ref(object);
    return GObjectPtr(object);
  }
  // Floating references (fresh widgets) are sunk, so the handle owns a full one.
  static GObjectPtr sink(T* object) {
    if (object != nullptr) g_object_ref_sink(object);
    return GObjectPtr(object);
  }

  T* get() const { return ptr_.get(); }
  T* operator->() const { return ptr_.get(); }
  explicit operator bool() const { return ptr_ != nullptr; }
  void reset() { ptr_.reset(); }

 private:
  explicit GObjectPtr(T* object) : ptr_(object) {}
  std::unique_ptr<T, GObjectUnref> ptr_;
};

struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
// An error reported through a GError** out parameter: pass out(), read get().
class GErrorPtr {
 public:
  GError** out() { return &raw_; }
  GError* get() const { return raw_; }
  explicit operator bool() const { return raw_ != nullptr; }
  std::string message() const { return raw_ != nullptr ? raw_->message : "unknown error"; }
  ~GErrorPtr() {
    if (raw_ != nullptr) g_error_free(raw_);
  }
  GErrorPtr() = default;
  GErrorPtr(const GErrorPtr&) = delete;
  GErrorPtr& operator=(const GErrorPtr&) = delete;

 private:
  GError* raw_ = nullptr;
};

struct GFree {
  void operator()(gpointer p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<gchar, GFree>;

struct GBytesUnref {
  void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};
using GBytesPtr = std::unique_ptr<GBytes, GBytesUnref>;

}  // namespace kesa::shell::gtk
