// Counting tables and the ranking rule that every ranking ends in.
#pragma once

#include "common/python.h"
#include "common/ref.h"
#include "common/trace.h"

#include <cstdint>
#include <vector>

namespace forumstat {

// The lines of counting one key in a counting table: the membership test,
// the first store and the increment.
struct CountLines {
    int test;
    int first;
    int again;
};

// A counting table: the dict `t` from key to count that each ranking builds
// in its plain-Python twin (forumtwins/reference.py), with the operations that
// the twin performs on it (`k in t`, `t[k] += 1`, `t[k] = 1`).
//
// On 2.7 it is that dict.  On 3 it starts as a table of our own: while every
// key is an exact str, whose hash is cached in the object and whose
// comparisons run no Python code, no step on the dict could show anything
// to Python code, and the table keeps the keys in the order they were first
// stored (the order in which a dict on 3 lists them) with their counts as C
// integers.  The first key of any other type turns it into the dict that the
// twin would have built so far, and the dict's own operations go on from
// there.  Its ranking needs no dict either while the ranking rule is the
// interpreter's own (see `rank`).
class CountingTable {
  public:
    // `expected_keys`: how many keys the table may come to hold, as far as
    // the caller can tell at no cost (0 when it cannot); it only sizes the
    // first table of our own.
    explicit CountingTable(Py_ssize_t expected_keys = 0);
    CountingTable(const CountingTable&) = delete;
    CountingTable& operator=(const CountingTable&) = delete;

    // `key in t`.
    bool contains(PyObject* key);
    // `t[key] = 1`.
    void set_one(PyObject* key) { store(key, 1); }
    // `t[key] += 1`: the count is read, added to with the interpreter's
    // in-place addition and stored again; KeyError when `key` is missing.
    void increment(PyObject* key);
    // `t[key] = value`.
    void store(PyObject* key, Py_ssize_t value);

    // `if key in t: t[key] += 1` else `t[key] = 1`, each step reporting its
    // line.
    void count(common::Trace& trace, PyObject* key, CountLines lines);

    // The same for a key whose counting runs no Python code, in fewer
    // steps: on 2.7 a key of exact str or unicode type, with one probe of
    // the dict for the test and the store and the count replaced in place;
    // on 3 an exact str while the table is still our own.  Returns false,
    // having done nothing, when `count` must run instead.
    bool count_text_key(common::Trace& trace, PyObject* key, CountLines lines);

    // The ranking rule: the items listing (`t.items()`), sorted by the
    // start-up builtin `sorted` with `key=operator.itemgetter(1)`
    // (`operator` looked up at this moment) and `reverse=True`, then cut to
    // `[:limit]`.  Equal counts keep the table's iteration order.  On 3,
    // while `sorted` is the interpreter's builtin and `operator.itemgetter`
    // the very type held at start-up, no Python code could run in the sort:
    // the counts (of our own table, or of the dict) are ranked here, and only
    // the entries listed become tuples.  Returns a new reference.
    common::Ref rank(int limit);

  private:
    // The table as the twin's dict, made from our own table (`spill`) the
    // first time it is needed.
    PyObject* dict();

    common::Ref dict_;

#if PY_MAJOR_VERSION >= 3
    struct Entry {
        common::Ref key;  // an exact str, the one first stored
        Py_hash_t hash;
        Py_ssize_t count;
    };

    // The dict that the steps would have built so far; empties our own
    // table.
    common::Ref spill();
    // The entry of `key` (an exact str), or -1.
    Py_ssize_t find(PyObject* key, Py_hash_t hash) const;
    // A new entry; false, having done nothing, when the table is full (a
    // slot holds an entry's index in 32 bits).
    bool insert(PyObject* key, Py_hash_t hash, Py_ssize_t count);
    void grow();

    std::vector<Entry> entries_;      // in first-store order
    std::vector<std::uint32_t> slots_;  // open addressing: entry index + 1, 0 when free
#endif
};

// Start-up, right after importing `operator`: holds the module's
// `itemgetter` when it is the interpreter's own type, for the ranking rule to
// recognise by identity.  Reads the module's dictionary only when it is a
// plain module, runs no Python code and never fails; otherwise the ranking
// rule always takes the general steps.
void hold_itemgetter_type(PyObject* operator_module) noexcept;

}  // namespace forumstat
