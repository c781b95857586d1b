// The exception that the thread is handling: what sys.exc_info() reports
// inside an except clause.  A context-managed block makes its exception the
// handled one while the exit handler runs, and puts the earlier state back
// afterwards.
#pragma once

#include "common/python.h"
#include "common/ref.h"

namespace forumstat {

// Remembers the thread's handled exception and puts it back once, by
// `restore()` or at the latest when it goes out of scope.
class SavedHandledException {
  public:
    SavedHandledException() noexcept;
    ~SavedHandledException() { restore(); }
    SavedHandledException(const SavedHandledException&) = delete;
    SavedHandledException& operator=(const SavedHandledException&) = delete;

    void restore() noexcept;

  private:
    common::Ref type_;
    common::Ref value_;
    common::Ref traceback_;
    bool restored_ = false;
};

// A caught exception: class, normalised instance and traceback.
struct CaughtException {
    common::Ref type;
    common::Ref value;
    common::Ref traceback;
};

// Takes the pending exception, normalises it and makes it the thread's
// handled exception, as an except clause does.  Throws if normalising fails.
CaughtException catch_pending();

// Sets the caught exception pending again, unchanged, and throws it.
[[noreturn]] void rethrow(CaughtException caught);

}  // namespace forumstat
