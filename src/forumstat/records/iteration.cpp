/*
 * Takes the steps of a walk that are not inlined: getting an iterator, ending a list walk, and
 * advancing the iterator.
 */
#include "common/python.h"
#include "forumstat/records/iteration.h"

#include "common/error.h"

namespace forumstat::records {

using common::own;
using common::Ref;
using common::throw_pending;

void Iteration::start_iterator(PyObject* iterable) { iterator_ = own(PyObject_GetIter(iterable)); }

Ref Iteration::next_otherwise() {
    if (list_) {
        list_.reset();  // exhausted for good, as a list iterator is
        return Ref();
    }
    // Reached on calls after a list walk has ended, since such a walk never had an iterator.
    if (!iterator_) return Ref();
    PyObject* item = PyIter_Next(iterator_.get());
    // Null means either exhaustion or an exception; only the error indicator tells them apart.
    if (item == nullptr && PyErr_Occurred()) throw_pending();
    return Ref::steal(item);
}

}  // namespace forumstat::records
