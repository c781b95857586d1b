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
#if PY_MAJOR_VERSION >= 3
    if (!dict_) dict_ = spill();
#endif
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

CountingTable::CountingTable(Py_ssize_t) : dict_(own(PyDict_New())) {}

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

void hold_itemgetter_type(PyObject*) noexcept {}  // 2.7 always sorts with it

Ref CountingTable::rank(int limit) {
    Ref items = own(PyDict_Items(dict_.get()));
    Ref operator_module = common::lookup_global(k.operator_);
    Ref itemgetter = common::attribute(operator_module.get(), k.itemgetter);
    Ref sort_key = common::call_one(itemgetter.get(), k.one);
    return sort_items(std::move(items), sort_key.get(), limit);
}

#else

namespace {

// The hash of an exact str: the one cached in the object after the first
// time, else computed (which readies a string of the old wide-character form
// first, and can only fail for want of memory).
inline Py_hash_t text_hash(PyObject* key) {
    const Py_hash_t cached = reinterpret_cast<PyASCIIObject*>(key)->hash;
    if (cached != -1) return cached;
    const Py_hash_t hash = PyObject_Hash(key);
    if (hash == -1) common::throw_pending();
    return hash;
}

}  // namespace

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

namespace {

// A new dict with room for `size` entries (up to a size that the interpreter
// caps) in the layout that keeps each key's hash, and `dict[key] = value`
// for a key whose hash is known, where the interpreter offers them (it does
// up to 3.12); otherwise a dict that grows as it goes, and the plain store.
#if PY_VERSION_HEX < 0x030D0000
PyObject* presized_dict(Py_ssize_t size) { return _PyDict_NewPresized(size); }
int set_item_with_hash(PyObject* dict, PyObject* key, PyObject* value, Py_hash_t hash) {
    return _PyDict_SetItem_KnownHash(dict, key, value, hash);
}
#else
PyObject* presized_dict(Py_ssize_t) { return PyDict_New(); }
int set_item_with_hash(PyObject* dict, PyObject* key, PyObject* value, Py_hash_t) {
    return PyDict_SetItem(dict, key, value);
}
#endif

// The slots that a hash visits in a table of `size` slots (a power of two),
// in the order of the interpreter's own dicts: the higher bits of the hash
// take part after the first slot, so that hashes sharing their low bits
// part ways within a few steps.
class Probe {
  public:
    Probe(Py_hash_t hash, size_t size) noexcept
        : mask_(size - 1), perturb_(static_cast<size_t>(hash)), slot_(perturb_ & mask_) {}
    size_t slot() const noexcept { return slot_; }
    void next() noexcept {
        perturb_ >>= 5;
        slot_ = (slot_ * 5 + perturb_ + 1) & mask_;
    }

  private:
    size_t mask_;
    size_t perturb_;
    size_t slot_;
};

// The ranking of counts in C.

// A key and its count, as the ranking reads them from the dict: the key
// borrowed from it.
struct Counted {
    PyObject* key;
    Py_ssize_t count;
};

// The counts of `dict` in its order, when each is an exact int that fits a
// C long (as the table's own are); false otherwise.  Runs no Python code.
bool dict_counts(PyObject* dict, std::vector<Counted>& counted) {
    counted.reserve(static_cast<size_t>(PyDict_GET_SIZE(dict)));
    Py_ssize_t position = 0;
    PyObject* key;
    PyObject* value;
    while (PyDict_Next(dict, &position, &key, &value)) {
        long count;
        if (!common::exact_int_value(value, count)) return false;
        counted.push_back(Counted{key, count});
    }
    return true;
}

// Where `[:limit]` stops in a list of `size` items, as the slice clamps it.
Py_ssize_t slice_stop(int limit, size_t size) {
    const Py_ssize_t length = static_cast<Py_ssize_t>(size);
    return limit >= 0 ? std::min<Py_ssize_t>(limit, length)
                      : std::max<Py_ssize_t>(0, length + limit);
}

// The first `stop` places of `sorted(items, key=itemgetter(1),
// reverse=True)` over `entries` (each with a `count`, and the key that
// `key_of` gives), as a new list of (key, count) tuples.  The sort is
// stable: by count, highest first, equal counts in the entries' order.  That
// is a total order on the entries, so sorting only the first `stop` places
// gives the same places.
template <class Entries, class KeyOf>
Ref ranked_places(const Entries& entries, Py_ssize_t stop, KeyOf key_of) {
    std::vector<Py_ssize_t> order(entries.size());
    std::iota(order.begin(), order.end(), Py_ssize_t{0});
    std::partial_sort(order.begin(), order.begin() + stop, order.end(),
                      [&entries](Py_ssize_t a, Py_ssize_t b) {
                          const Py_ssize_t ca = entries[a].count, cb = entries[b].count;
                          return ca > cb || (ca == cb && a < b);
                      });
    Ref ranked = own(PyList_New(stop));
    for (Py_ssize_t place = 0; place < stop; ++place) {
        const auto& entry = entries[order[place]];
        Ref count = own(PyLong_FromSsize_t(entry.count));
        PyList_SET_ITEM(ranked.get(), place, own(PyTuple_Pack(2, key_of(entry), count.get())).release());
    }
    return ranked;
}

// The interpreter's own `operator.itemgetter` type, held from start-up on
// (see `hold_itemgetter_type`), or null.
common::Held itemgetter_type;

}  // namespace

bool is_fixed_c_type(PyObject* object) {
    if (!PyType_Check(object) || Py_TYPE(object) != &PyType_Type) return false;
    PyTypeObject* type = reinterpret_cast<PyTypeObject*>(object);
    if (!PyType_HasFeature(type, Py_TPFLAGS_HEAPTYPE)) return true;
#if defined(Py_TPFLAGS_IMMUTABLETYPE)
    return PyType_HasFeature(type, Py_TPFLAGS_IMMUTABLETYPE) && common::heap_type_has_module(type);
#else
    return false;
#endif
}

void hold_itemgetter_type(PyObject* operator_module) noexcept {
    // Read from the module's own dictionary, by comparing str keys with our
    // name as text: nothing of Python code runs, and nothing can fail.
    Ref found;
    Py_ssize_t position = 0;
    PyObject* name;
    PyObject* value;
    while (PyModule_CheckExact(operator_module) &&
           PyDict_Next(PyModule_GetDict(operator_module), &position, &name, &value)) {
        if (PyUnicode_CheckExact(name) && records::same_text(name, k.itemgetter)) {
            if (is_fixed_c_type(value)) found = Ref::borrow(value);
            break;
        }
    }
    common::hold(itemgetter_type, std::move(found));
}

namespace {

// The slots of a new table for `expected` keys, at most half full, up to a
// size that stays small beside a cache (a hint of many keys may be far more
// than the distinct ones): a power of two, at least 8.
size_t initial_slots(Py_ssize_t expected) {
    constexpr Py_ssize_t kLargestHint = 4096;
    const Py_ssize_t keys = std::min(std::max<Py_ssize_t>(expected, 0), kLargestHint);
    size_t slots = 8;
    while (slots < static_cast<size_t>(keys) * 2) slots *= 2;
    return slots;
}

}  // namespace

CountingTable::CountingTable(Py_ssize_t expected_keys)
    : slots_(initial_slots(expected_keys), 0) {
    entries_.reserve(slots_.size() / 2);
}

Ref CountingTable::spill() {
    // The keys in first-store order with their counts, as the steps' dict
    // lists them.  The dict is made in the layout that keeps each key's hash
    // beside it (the one that a key of another type turns the steps' dict
    // into) and given the hashes that the entries hold: neither an insert nor
    // the dict's growth reads a key object again, and each key is released
    // right after the dict took it, while it is still in the cache.  Nothing
    // of this runs Python code.
    Ref table = own(presized_dict(static_cast<Py_ssize_t>(entries_.size()) + 1));
    for (Entry& entry : entries_) {
        Ref count = own(PyLong_FromSsize_t(entry.count));
        check(set_item_with_hash(table.get(), entry.key.get(), count.get(), entry.hash));
        entry.key.reset();
    }
    std::vector<Entry>().swap(entries_);
    std::vector<std::uint32_t>().swap(slots_);
    return table;
}

Py_ssize_t CountingTable::find(PyObject* key, Py_hash_t hash) const {
    for (Probe probe(hash, slots_.size());; probe.next()) {
        const Py_ssize_t slot = slots_[probe.slot()];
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
    for (size_t e = 0; e < entries_.size(); ++e) {
        Probe probe(entries_[e].hash, size);
        while (slots[probe.slot()] != 0) probe.next();
        slots[probe.slot()] = static_cast<std::uint32_t>(e + 1);
    }
    slots_.swap(slots);
    entries_.reserve(size / 2);
}

bool CountingTable::insert(PyObject* key, Py_hash_t hash, Py_ssize_t count) {
    if (entries_.size() >= UINT32_MAX - 1) return false;
    if ((entries_.size() + 1) * 2 > slots_.size()) grow();  // at most half full
    entries_.push_back(Entry{Ref::borrow(key), hash, count});
    Probe probe(hash, slots_.size());
    while (slots_[probe.slot()] != 0) probe.next();
    slots_[probe.slot()] = static_cast<std::uint32_t>(entries_.size());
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

    // With the builtin `sorted` and a C itemgetter(1), the sort compares the
    // counts, our own ints, and runs no Python code: the entries are ranked
    // here, and only the listed ones become tuples.  Whatever the keys are,
    // they are never compared.
    if (is_builtin(held.sorted, "sorted") && getter_type.get() == itemgetter_type &&
        itemgetter_type != nullptr) {
        if (!dict_) {
            return ranked_places(entries_, slice_stop(limit, entries_.size()),
                                 [](const Entry& entry) { return entry.key.get(); });
        }
        std::vector<Counted> counted;
        if (dict_counts(dict_.get(), counted)) {
            return ranked_places(counted, slice_stop(limit, counted.size()),
                                 [](const Counted& entry) { return entry.key; });
        }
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

#endif

}  // namespace forumstat
