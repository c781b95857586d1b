#include "common/python.h"
#include "forumstat/records/iteration.h"

#include "common/error.h"

namespace forumstat::records {

using common::own;
using common::Ref;
using common::throw_pending;

Iteration::Iteration(PyObject* iterable) {
    if (PyList_CheckExact(iterable)) {
        list_ = Ref::borrow(iterable);
    } else {
        iterator_ = own(PyObject_GetIter(iterable));
    }
}

Ref Iteration::next() {
    if (list_) {
        if (index_ < PyList_GET_SIZE(list_.get())) {
            return Ref::borrow(PyList_GET_ITEM(list_.get(), index_++));
        }
        list_.reset();  // exhausted for good, as a list iterator is
        return Ref();
    }
    if (!iterator_) return Ref();
    PyObject* item = PyIter_Next(iterator_.get());
    if (item == nullptr && PyErr_Occurred()) throw_pending();
    return Ref::steal(item);
}

}  // namespace forumstat::records
