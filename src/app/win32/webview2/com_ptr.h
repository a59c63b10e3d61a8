// COM references held on every path out, and the callback objects we hand to WebView2.
// Needs: uuid (IID_IUnknown).
#pragma once

#include <unknwn.h>

#include "app/win32/webview2/sdk.h"

#include <atomic>
#include <functional>
#include <utility>

namespace pelsor::wv2 {

// One counted reference to a COM object; released when the pointer goes.
template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  // Takes over a reference the caller already owns (a new object, an out parameter).
  static ComPtr adopt(T* object) {
    ComPtr held;
    held.object_ = object;
    return held;
  }
  // Adds a reference of its own to a borrowed pointer (an argument of a callback).
  static ComPtr share(T* object) {
    if (object) object->AddRef();
    return adopt(object);
  }

  ComPtr(const ComPtr& other) : object_(other.object_) {
    if (object_) object_->AddRef();
  }
  ComPtr(ComPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~ComPtr() { reset(); }

  void reset() {
    if (T* object = std::exchange(object_, nullptr)) object->Release();
  }
  // For an out parameter: whatever was held is released first.
  T** put() {
    reset();
    return &object_;
  }

  T* get() const { return object_; }
  T* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

  // Another interface of the same object, or nothing when it has none.
  template <typename Interface>
  ComPtr<Interface> query() const {
    ComPtr<Interface> other;
    if (object_) object_->QueryInterface(iid_of<Interface>(), reinterpret_cast<void**>(other.put()));
    return other;
  }

 private:
  T* object_ = nullptr;
};

// A callback object for one of WebView2's handler interfaces (IUnknown plus Invoke with `Args`).
// QueryInterface answers IUnknown and the interface's own IID; the count is real and atomic, and
// the last Release deletes the object. Invoke runs the function given at creation; an exception
// never crosses into the runtime.
template <typename Interface, typename... Args>
class Handler final : public Interface {
 public:
  using Function = std::function<HRESULT(Args...)>;

  static ComPtr<Interface> make(Function function) {
    return ComPtr<Interface>::adopt(new Handler(std::move(function)));
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == iid_of<Interface>()) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++count_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --count_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
    try {
      return function_(args...);
    } catch (...) {
      return E_UNEXPECTED;
    }
  }

 private:
  explicit Handler(Function function) : function_(std::move(function)) {}
  ~Handler() = default;

  std::atomic<ULONG> count_{1};
  Function function_;
};

}  // namespace pelsor::wv2
