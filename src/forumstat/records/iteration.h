// Walking an iterable with the interpreter's iteration protocol.
#pragma once

#include "common/python.h"
#include "common/ref.h"

namespace forumstat::records {

// How many items an exact list holds, read at no cost; 0 for anything else.
// A hint for sizing what a walk builds, never a bound on it.
inline Py_ssize_t size_hint(PyObject* iterable) noexcept {
    return PyList_CheckExact(iterable) ? PyList_GET_SIZE(iterable) : 0;
}

// An exact list is walked by index, as its own iterator walks it (the length
// is read at every step, so a list changed during the walk behaves the
// same); anything else through iter() and next().
class Iteration {
  public:
    // Throws TypeError when `iterable` is not iterable.
    explicit Iteration(PyObject* iterable) {
        if (PyList_CheckExact(iterable)) {
            list_ = common::Ref::borrow(iterable);
        } else {
            start_iterator(iterable);
        }
    }

    // The next item (a new reference), or an empty Ref at the end.  Throws
    // when the iterator raises.  The step along a list is inlined into each
    // walk.
    common::Ref next() {
        if (list_ && index_ < PyList_GET_SIZE(list_.get())) {
            return common::Ref::borrow(PyList_GET_ITEM(list_.get(), index_++));
        }
        return next_otherwise();
    }

    // The exact list being walked (borrowed), or null when the walk goes
    // through an iterator or is over; and the index of the item that next()
    // gives next.  For looking ahead (records/prefetch.h).
    PyObject* list() const noexcept { return list_.get(); }
    Py_ssize_t position() const noexcept { return index_; }

  private:
    void start_iterator(PyObject* iterable);
    // next() at the end of a list, or from the iterator.
    common::Ref next_otherwise();

    common::Ref list_;
    Py_ssize_t index_ = 0;
    common::Ref iterator_;
};

}  // namespace forumstat::records
