// Ownership of GLib objects and buffers, so logic never calls g_object_unref or
// g_free by hand.
//
//   GPtr<GSubprocess> p = adopt(g_subprocess_new(...));   // takes the new reference
//   GPtr<GObject> q = retain(existing);                    // adds a reference
//   GErrorPtr error;  some_call(..., error.out());
#pragma once

#include <glib-object.h>

#include <memory>
#include <string>

namespace sunhollow {

struct GObjectDeleter {
  void operator()(gpointer p) const {
    if (p != nullptr) g_object_unref(p);
  }
};

template <typename T>
using GPtr = std::unique_ptr<T, GObjectDeleter>;

// Takes over a reference the caller already owns (a "transfer full" return).
template <typename T>
GPtr<T> adopt(T* p) {
  return GPtr<T>(p);
}

// Adds a reference to an object the caller does not own.
template <typename T>
GPtr<T> retain(T* p) {
  if (p != nullptr) g_object_ref(p);
  return GPtr<T>(p);
}

// Sinks a floating reference (GtkWidget, GVariant builders aside) or adopts a full one.
template <typename T>
GPtr<T> adopt_sink(T* p) {
  if (p != nullptr) g_object_ref_sink(p);
  return GPtr<T>(p);
}

struct GFreeDeleter {
  void operator()(gpointer p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;

struct GVariantDeleter {
  void operator()(GVariant* v) const {
    if (v != nullptr) g_variant_unref(v);
  }
};
using GVariantPtr = std::unique_ptr<GVariant, GVariantDeleter>;

// Owns the GError a call may set.
class GErrorPtr {
 public:
  GErrorPtr() = default;
  GErrorPtr(const GErrorPtr&) = delete;
  GErrorPtr& operator=(const GErrorPtr&) = delete;
  ~GErrorPtr() { g_clear_error(&error_); }

  GError** out() {
    g_clear_error(&error_);
    return &error_;
  }
  GError* get() const { return error_; }
  explicit operator bool() const { return error_ != nullptr; }
  std::string message() const { return error_ ? error_->message : ""; }

 private:
  GError* error_ = nullptr;
};

}  // namespace sunhollow
