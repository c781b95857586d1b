#include "common/python.h"
#include "forumstat/ranking.h"

#include "common/call.h"
#include "common/error.h"
#include "common/module.h"
#include "common/subscript.h"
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
    long value;
    if (common::exact_int_value(count, value) && value < LONG_MAX) {
        return own(PyInt_FromLong(value + 1));
    }
    return own(PyNumber_InPlaceAdd(count, k.one));
}

}  // namespace

bool count_text_key(common::Trace& trace, PyObject* table, PyObject* key,
                    CountLines lines) {
    const common::TextKeyLookup found = common::find_text_key(table, key);
    switch (found.result) {
        case common::TextKeyLookup::kUndecided:
            return false;
        case common::TextKeyLookup::kAbsent:
            trace.at(lines.first);
            check(PyDict_SetItem(table, key, k.one));
            return true;
        case common::TextKeyLookup::kFound:
            break;
    }
    long count;
    if (!common::exact_int_value(found.entry->me_value, count) || count == LONG_MAX) return false;
    trace.at(lines.again);
    common::replace_value(found.entry, own(PyInt_FromLong(count + 1)));
    return true;
}

void count(common::Trace& trace, PyObject* table, PyObject* key, CountLines lines) {
    if (count_text_key(trace, table, key, lines)) return;
    trace.at(lines.test);
    if (check(PyDict_Contains(table, key))) {
        trace.at(lines.again);
        increment(table, key);
    } else {
        trace.at(lines.first);
        check(PyDict_SetItem(table, key, k.one));
    }
}

void store(PyObject* table, PyObject* key, Ref count) {
    const common::TextKeyLookup found = common::find_text_key(table, key);
    if (found.result == common::TextKeyLookup::kFound) {
        common::replace_value(found.entry, std::move(count));
        return;
    }
    check(PyDict_SetItem(table, key, count.get()));
}

void increment(PyObject* table, PyObject* key) {
    Ref count = own(PyObject_GetItem(table, key));
    Ref sum = plus_one(count.get());
    check(PyDict_SetItem(table, key, sum.get()));
}

Ref rank(PyObject* table, int limit) {
    Ref items = own(PyDict_Items(table));
    Ref operator_module = common::lookup_global(k.operator_);
    Ref itemgetter = common::attribute(operator_module.get(), k.itemgetter);
    Ref sort_key = common::call_one(itemgetter.get(), k.one);

    Ref args = own(PyTuple_Pack(1, items.get()));
    Ref kwargs = own(PyDict_New());
    check(PyDict_SetItem(kwargs.get(), k.key, sort_key.get()));
    check(PyDict_SetItem(kwargs.get(), k.reverse, Py_True));
    Ref ranked = own(PyObject_Call(held.sorted, args.get(), kwargs.get()));
    return own(PySequence_GetSlice(ranked.get(), 0, limit));
}

}  // namespace forumstat
