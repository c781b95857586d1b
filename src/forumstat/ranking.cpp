#include "common/python.h"
#include "forumstat/ranking.h"

#include "common/call.h"
#include "common/error.h"
#include "common/internals.h"
#include "common/module.h"
#include "forumstat/builtins.h"
#include "forumstat/constants.h"
#include "forumstat/records/subscript.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <numeric>

namespace forumstat {

using common::check;
using common::own;
using common::Ref;

namespace {

// The steps on the table as a dict.

// count + 1, by the interpreter's in-place addition; counts are our own
// ints, so the common case is a plain int below the top of its range.
Ref plus_one(PyObject* count) {
    long value;
    if (common::exact_int_value(count, value) && value < LONG_MAX) {
        return own(common::new_int(value + 1));
    }
    return own(PyNumber_InPlaceAdd(count, k.one));
}

void increment_in(PyObject* table, PyObject* key) {
    Ref count = own(PyObject_GetItem(table, key));
    Ref sum = plus_one(count.get());
    check(PyDict_SetItem(table, key, sum.get()));
}

void store_in(PyObject* table, PyObject* key, Py_ssize_t value) {
    Ref count = own(common::new_int_from_size(value));
    const records::TextKeyLookup found = records::find_text_key(table, key);
    if (found.result == records::TextKeyLookup::kFound) {
        records::replace_value(found.entry, std::move(count));
        return;
    }
    check(PyDict_SetItem(table, key, count.get()));
}

// sorted(items, key=sort_key, reverse=True)[:limit]
Ref sort_items(Ref items, PyObject* sort_key, int limit) {
    Ref args = own(PyTuple_Pack(1, items.get()));
    Ref kwargs = own(PyDict_New());
    check(PyDict_SetItem(kwargs.get(), k.key, sort_key));
    check(PyDict_SetItem(kwargs.get(), k.reverse, Py_True));
    Ref ranked = own(PyObject_Call(held.sorted, args.get(), kwargs.get()));
    return own(PySequence_GetSlice(ranked.get(), 0, limit));
}

}  // namespace

PyObject* CountingTable::dict() {
    if (!dict_) {
        Ref table = own(PyDict_New());
#if PY_MAJOR_VERSION >= 3
        for (const Entry& entry : entries_) {
            Ref count = own(PyLong_FromSsize_t(entry.count));
            check(PyDict_SetItem(table.get(), entry.key.get(), count.get()));
        }
        entries_.clear();
        slots_.clear();
#endif
        dict_ = std::move(table);
    }
    return dict_.get();
}

void CountingTable::count(common::Trace& trace, PyObject* key, CountLines lines) {
    if (count_text_key(trace, key, lines)) return;
    trace.at(lines.test);
    if (contains(key)) {
        trace.at(lines.again);
        increment(key);
    } else {
        trace.at(lines.first);
        set_one(key);
    }
}

#if PY_MAJOR_VERSION < 3

CountingTable::CountingTable() : dict_(own(PyDict_New())) {}

bool CountingTable::contains(PyObject* key) { return check(PyDict_Contains(dict_.get(), key)); }

void CountingTable::increment(PyObject* key) { increment_in(dict_.get(), key); }

void CountingTable::store(PyObject* key, Py_ssize_t value) { store_in(dict_.get(), key, value); }

bool CountingTable::count_text_key(common::Trace& trace, PyObject* key, CountLines lines) {
    PyObject* table = dict_.get();
    const records::TextKeyLookup found = records::find_text_key(table, key);
    switch (found.result) {
        case records::TextKeyLookup::kUndecided:
            return false;
        case records::TextKeyLookup::kAbsent:
            trace.at(lines.first);
            check(PyDict_SetItem(table, key, k.one));
            return true;
        case records::TextKeyLookup::kFound:
            break;
    }
    long count;
    if (!common::exact_int_value(found.entry->me_value, count) || count == LONG_MAX) return false;
    trace.at(lines.again);
    records::replace_value(found.entry, own(common::new_int(count + 1)));
    return true;
}

Ref CountingTable::rank(int limit) {
    Ref items = own(PyDict_Items(dict_.get()));
    Ref operator_module = common::lookup_global(k.operator_);
    Ref itemgetter = common::attribute(operator_module.get(), k.itemgetter);
    Ref sort_key = common::call_one(itemgetter.get(), k.one);
    return sort_items(std::move(items), sort_key.get(), limit);
}

#else

namespace {

// The hash of an exact str (cached in the object after the first time);
// readies a string of the old wide-character form first, which can only
// fail for want of memory.
Py_hash_t text_hash(PyObject* key) {
    const Py_hash_t hash = PyObject_Hash(key);
    if (hash == -1) common::throw_pending();
    return hash;
}

// Whether `function` is the interpreter's builtin `name` itself: a function
// written in C, bound to the builtins module (nothing written in Python can
// make one).
bool is_builtin(PyObject* function, const char* name) {
    if (!PyCFunction_Check(function)) return false;
    PyObject* self = PyCFunction_GET_SELF(function);
    if (self == nullptr || !PyModule_Check(self)) return false;
    const char* module_name = PyModule_GetName(self);
    if (module_name == nullptr) {
        PyErr_Clear();
        return false;
    }
    return std::strcmp(module_name, common::kBuiltinsModule) == 0 &&
           std::strcmp(common::builtin_function_name(function), name) == 0;
}

// Whether `getter` is the interpreter's own `operator.itemgetter` type, the
// one written in C, so that calling it makes one of its own getters: a class
// written in Python is not static and has no module of its own, which a type
// that a C module makes at its start-up has.
bool is_operator_itemgetter(PyObject* getter) {
    if (!PyType_Check(getter) || Py_TYPE(getter) != &PyType_Type) return false;
    PyTypeObject* type = reinterpret_cast<PyTypeObject*>(getter);
    if (std::strcmp(type->tp_name, "operator.itemgetter") != 0) return false;
    if (!PyType_HasFeature(type, Py_TPFLAGS_HEAPTYPE)) return true;
    return common::heap_type_has_module(type);
}

}  // namespace

CountingTable::CountingTable() : slots_(8, 0) {}

Py_ssize_t CountingTable::find(PyObject* key, Py_hash_t hash) const {
    const size_t mask = slots_.size() - 1;
    for (size_t i = static_cast<size_t>(hash) & mask;; i = (i + 1) & mask) {
        const Py_ssize_t slot = slots_[i];
        if (slot == 0) return -1;
        const Entry& entry = entries_[slot - 1];
        if (entry.hash == hash && records::same_text(entry.key.get(), key)) return slot - 1;
    }
}

void CountingTable::grow() {
    // Four times larger while small, as the interpreter's dicts grow, then
    // twice.
    const size_t size = slots_.size() * (slots_.size() < 65536 ? 4 : 2);
    std::vector<std::uint32_t> slots(size, 0);
    const size_t mask = size - 1;
    for (size_t e = 0; e < entries_.size(); ++e) {
        size_t i = static_cast<size_t>(entries_[e].hash) & mask;
        while (slots[i] != 0) i = (i + 1) & mask;
        slots[i] = static_cast<std::uint32_t>(e + 1);
    }
    slots_.swap(slots);
    entries_.reserve(size / 2);
}

bool CountingTable::insert(PyObject* key, Py_hash_t hash, Py_ssize_t count) {
    if (entries_.size() >= UINT32_MAX - 1) return false;
    if ((entries_.size() + 1) * 2 > slots_.size()) grow();  // at most half full
    entries_.push_back(Entry{Ref::borrow(key), hash, count});
    const size_t mask = slots_.size() - 1;
    size_t i = static_cast<size_t>(hash) & mask;
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = static_cast<std::uint32_t>(entries_.size());
    return true;
}

bool CountingTable::contains(PyObject* key) {
    if (dict_ || !PyUnicode_CheckExact(key)) return check(PyDict_Contains(dict(), key));
    return find(key, text_hash(key)) >= 0;
}

void CountingTable::increment(PyObject* key) {
    if (!dict_ && PyUnicode_CheckExact(key)) {
        const Py_ssize_t entry = find(key, text_hash(key));
        if (entry >= 0) {
            ++entries_[entry].count;
            return;
        }
    }
    increment_in(dict(), key);  // and KeyError for a missing key
}

void CountingTable::store(PyObject* key, Py_ssize_t value) {
    if (!dict_ && PyUnicode_CheckExact(key)) {
        const Py_hash_t hash = text_hash(key);
        const Py_ssize_t entry = find(key, hash);
        if (entry >= 0) {
            entries_[entry].count = value;
        } else if (!insert(key, hash, value)) {
            store_in(dict(), key, value);
        }
        return;
    }
    store_in(dict(), key, value);
}

Ref CountingTable::rank(int limit) {
    Ref operator_module = common::lookup_global(k.operator_);
    Ref getter_type = common::attribute(operator_module.get(), k.itemgetter);
    Ref sort_key = common::call_one(getter_type.get(), k.one);

    // With the builtin `sorted` and a C itemgetter(1), the sort compares our
    // own ints and runs no Python code: the entries are ranked here, and
    // only the listed ones become tuples.
    if (!dict_ && is_builtin(held.sorted, "sorted") && is_operator_itemgetter(getter_type.get())) {
        // [:limit] of the sorted list, as the slice clamps it.
        const Py_ssize_t size = static_cast<Py_ssize_t>(entries_.size());
        const Py_ssize_t stop = limit >= 0 ? std::min<Py_ssize_t>(limit, size)
                                           : std::max<Py_ssize_t>(0, size + limit);
        return rank_entries(stop);
    }
    return sort_items(own(PyDict_Items(dict())), sort_key.get(), limit);
}

bool CountingTable::count_text_key(common::Trace& trace, PyObject* key, CountLines lines) {
    // Our own table runs no Python code for a str; the dict, once made, may
    // hold keys whose comparisons do.
    if (dict_ || !PyUnicode_CheckExact(key)) return false;
    trace.at(lines.test);
    const Py_hash_t hash = text_hash(key);
    const Py_ssize_t entry = find(key, hash);
    if (entry >= 0) {
        trace.at(lines.again);
        ++entries_[entry].count;
    } else {
        trace.at(lines.first);
        if (!insert(key, hash, 1)) check(PyDict_SetItem(dict(), key, k.one));
    }
    return true;
}

Ref CountingTable::rank_entries(Py_ssize_t stop) const {
    // `sorted(..., reverse=True)` is stable: by count, highest first, equal
    // counts in first-store order.  That is a total order on the entries, so
    // sorting only the first `stop` places gives the same places.
    std::vector<Py_ssize_t> order(entries_.size());
    std::iota(order.begin(), order.end(), Py_ssize_t{0});
    std::partial_sort(order.begin(), order.begin() + stop, order.end(),
                      [this](Py_ssize_t a, Py_ssize_t b) {
                          const Py_ssize_t ca = entries_[a].count, cb = entries_[b].count;
                          return ca > cb || (ca == cb && a < b);
                      });
    Ref ranked = own(PyList_New(stop));
    for (Py_ssize_t place = 0; place < stop; ++place) {
        const Entry& entry = entries_[order[place]];
        Ref count = own(PyLong_FromSsize_t(entry.count));
        PyList_SET_ITEM(ranked.get(), place, own(PyTuple_Pack(2, entry.key.get(), count.get())).release());
    }
    return ranked;
}

#endif

}  // namespace forumstat
