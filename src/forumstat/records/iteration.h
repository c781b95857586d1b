// Walking an iterable with the interpreter's iteration protocol.
#pragma once

#include "common/python.h"
#include "common/ref.h"

namespace forumstat::records {

class Iteration;

// An item of a walk, as `Iteration::next(Item&)` gives it: borrowed from the
// exact list being walked, or owned when an iterator gave it.  A list keeps
// its item alive for as long as no Python code runs; before anything that
// may run code (the general path of a field read, a new object that may
// start a collection), `hold` takes the walk's own reference, the one that
// `next()` would have taken, so that code changing the list cannot free the
// item in use and sees the same reference count.  On 2.7 every item is held
// from the start, as next() holds it.
class Item {
  public:
    PyObject* get() const noexcept { return object_; }
    void hold() noexcept {
        if (!held_) held_ = common::Ref::borrow(object_);
    }

  private:
    friend class Iteration;
    PyObject* object_ = nullptr;
    common::Ref held_;
};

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

    // The same step into `item`, without a reference of its own to a list's
    // item (see Item); false at the end.  The item before is released first,
    // as the Ref that next() gave would have been by then.
    bool next(Item& item) {
        item.held_.reset();
        if (list_ && index_ < PyList_GET_SIZE(list_.get())) {
            item.object_ = PyList_GET_ITEM(list_.get(), index_++);
#if PY_MAJOR_VERSION < 3
            item.hold();  // 2.7's walks measured no faster without it
#endif
            return true;
        }
        item.held_ = next_otherwise();
        item.object_ = item.held_.get();
        return item.object_ != nullptr;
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
