#include "common/python.h"
#include "forumstat/ranking.h"

#include "common/error.h"
#include "common/module.h"
#include "forumstat/builtins.h"
#include "forumstat/constants.h"

#include <climits>

namespace forumstat {

using common::check;
using common::own;
using common::Ref;

namespace {

// count + 1, by the interpreter's in-place addition; counts are our own
// ints, so the common case is a plain int below the top of its range.
Ref plus_one(PyObject* count) {
    if (PyInt_CheckExact(count) && PyInt_AS_LONG(count) < LONG_MAX) {
        return own(PyInt_FromLong(PyInt_AS_LONG(count) + 1));
    }
    return own(PyNumber_InPlaceAdd(count, k.one));
}

}  // namespace

void increment(PyObject* table, PyObject* key) {
    Ref count = own(PyObject_GetItem(table, key));
    Ref sum = plus_one(count.get());
    check(PyDict_SetItem(table, key, sum.get()));
}

Ref rank(PyObject* table, int limit) {
    Ref items = own(PyDict_Items(table));
    Ref operator_module = common::lookup_global(k.operator_);
    Ref itemgetter = own(PyObject_GetAttr(operator_module.get(), k.itemgetter));
    Ref sort_key = own(PyObject_CallFunctionObjArgs(itemgetter.get(), k.one, nullptr));

    Ref args = own(PyTuple_Pack(1, items.get()));
    Ref kwargs = own(PyDict_New());
    check(PyDict_SetItem(kwargs.get(), k.key, sort_key.get()));
    check(PyDict_SetItem(kwargs.get(), k.reverse, Py_True));
    Ref ranked = own(PyObject_Call(held.sorted, args.get(), kwargs.get()));
    return own(PySequence_GetSlice(ranked.get(), 0, limit));
}

}  // namespace forumstat
