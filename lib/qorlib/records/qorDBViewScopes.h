// The scope guards that the parts of the table view share (the view's
// binding, sorting, filters and export): the owner's hourglass, the
// progress window and a flag held for the length of a pass. Only the
// table view's own sources include this header.
#pragma once

#include <string>

#include "qorDBView.h"

// Runs the owner's hourglass hooks around a long operation, also when it
// leaves by an exception.
class TQorDbView::TWait {
 public:
  explicit TWait(const TQorDbView& view) : view_(view) {
    if (view_.waitBegin_) view_.waitBegin_();
  }
  ~TWait() {
    if (view_.waitEnd_) view_.waitEnd_();
  }
  TWait(const TWait&) = delete;
  TWait& operator=(const TWait&) = delete;

 private:
  const TQorDbView& view_;
};

namespace qor_dbview {

// Shows the progress window for the lifetime of a long pass when there is
// one, and hides it again however the pass ends.
class TProgressScope {
 public:
  TProgressScope(TQorDbProgress* progress, const std::wstring& title) : progress_(progress) {
    if (progress_) progress_->Show(title);
  }
  ~TProgressScope() {
    if (progress_) progress_->Hide();
  }
  TProgressScope(const TProgressScope&) = delete;
  TProgressScope& operator=(const TProgressScope&) = delete;
  TQorDbProgress* get() const { return progress_; }

 private:
  TQorDbProgress* progress_;
};

// Sets a flag for a scope and puts back the given value at its end.
class TFlagScope {
 public:
  TFlagScope(bool& flag, bool during, bool after) : flag_(flag), after_(after) { flag_ = during; }
  ~TFlagScope() { flag_ = after_; }
  TFlagScope(const TFlagScope&) = delete;
  TFlagScope& operator=(const TFlagScope&) = delete;

 private:
  bool& flag_;
  bool after_;
};

}  // namespace qor_dbview
