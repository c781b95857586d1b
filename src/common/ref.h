// Owned references.
//
// A `Ref` owns one reference to an object and releases it when it goes out
// of scope, on every return and every error exit alike.  It is made only
// explicitly: `Ref::steal` for a new reference that the API returned,
// `Ref::borrow` to take a counted copy of a borrowed one.  `release` hands the
// reference back to the caller, typically as the result of a function that
// the interpreter calls.  A plain `PyObject*` in this code base always means
// a borrowed reference; a global that owns one is a `Held` (below).  The one
// exception is the fields of our own object types (forumstat's filters),
// which their type's clear and dealloc functions release, in the
// interpreter's own way.
#pragma once

#include "common/python.h"

#include <utility>

namespace common {

class Ref {
  public:
    Ref() noexcept = default;
    Ref(Ref&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
    Ref& operator=(Ref&& other) noexcept {
        // Swap first and release the old object last: its destructor may run
        // arbitrary Python code, which must not see this Ref half-updated.
        Ref old(std::move(*this));
        p_ = other.p_;
        other.p_ = nullptr;
        return *this;
    }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() { Py_XDECREF(p_); }

    // Takes over a new reference (which may be null).
    static Ref steal(PyObject* p) noexcept { return Ref(p); }
    // Takes a new reference to a borrowed object (which may be null).
    static Ref borrow(PyObject* p) noexcept {
        Py_XINCREF(p);
        return Ref(p);
    }

    PyObject* get() const noexcept { return p_; }
    // Hands the reference to the caller; this Ref is empty afterwards.
    PyObject* release() noexcept { return std::exchange(p_, nullptr); }
    void reset() noexcept { Ref old(std::move(*this)); }
    explicit operator bool() const noexcept { return p_ != nullptr; }

  private:
    explicit Ref(PyObject* p) noexcept : p_(p) {}
    PyObject* p_ = nullptr;
};

// An owned reference in a global: a module constant, a builtin fetched at
// start-up.  Deliberately immortal: it has no destructor, because the C++
// runtime destroys globals after the interpreter may have finalized, so the
// object is left to the process, as the interpreter leaves its own static
// objects.  `hold` fills it, releasing what it held before (for a start-up
// that runs again after a failed one).  Read as a borrowed reference; not
// copyable, so that it cannot pass through a C variadic call (write `get()`
// there).
class Held {
  public:
    constexpr Held() noexcept = default;
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

    PyObject* get() const noexcept { return p_; }
    operator PyObject*() const noexcept { return p_; }  // borrowed

  private:
    friend void hold(Held& slot, Ref value) noexcept;
    PyObject* p_ = nullptr;
};

// Stores a new reference in `slot`, and then releases what the slot held
// before.
inline void hold(Held& slot, Ref value) noexcept {
    PyObject* old = slot.p_;
    slot.p_ = value.release();
    Py_XDECREF(old);
}

// The same for a field of one of our object types.
inline void hold(PyObject*& slot, Ref value) noexcept {
    PyObject* old = slot;
    slot = value.release();
    Py_XDECREF(old);
}

}  // namespace common
