// A small owner of one COM interface pointer: releases it when replaced or
// destroyed, so that no reference leaks on a failure path.
#pragma once

#include <unknwn.h>

#include <utility>

template <class T>
class TQorComPtr {
 public:
  TQorComPtr() noexcept = default;
  // Takes over a reference that the caller already holds.
  explicit TQorComPtr(T* p) noexcept : p_(p) {}
  TQorComPtr(const TQorComPtr& o) noexcept : p_(o.p_) {
    if (p_) p_->AddRef();
  }
  TQorComPtr(TQorComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  TQorComPtr& operator=(TQorComPtr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~TQorComPtr() { reset(); }

  T* get() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }

  // Address of the pointer for a call that writes one; releases what was held.
  T** put() noexcept {
    reset();
    return &p_;
  }
  void** put_void() noexcept { return reinterpret_cast<void**>(put()); }

  void reset() noexcept {
    if (T* old = std::exchange(p_, nullptr)) old->Release();
  }
  T* release() noexcept { return std::exchange(p_, nullptr); }

  // Asks this object for another interface; an empty pointer on failure.
  template <class U>
  HRESULT As(const IID& iid, TQorComPtr<U>& other) const noexcept {
    if (!p_) return E_POINTER;
    return p_->QueryInterface(iid, other.put_void());
  }

 private:
  T* p_ = nullptr;
};
