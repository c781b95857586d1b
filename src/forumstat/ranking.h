// Counting tables and the ranking rule that every ranking ends in.
#pragma once

#include "common/python.h"
#include "common/ref.h"
#include "common/trace.h"

namespace forumstat {

// The lines of counting one key in a counting table: the membership test,
// the first store and the increment.
struct CountLines {
    int test;
    int first;
    int again;
};

// `if key in table: table[key] += 1` else `table[key] = 1`: the count is
// read, added to with the interpreter's in-place addition and stored again.
// Each step reports its line.
void count(common::Trace& trace, PyObject* table, PyObject* key, CountLines lines);

// The same, for a key of exact str or unicode type, whose hash and
// comparisons run no Python code: one probe of the table does the test and
// the store, and the count is replaced in place.  Returns false, having done
// nothing, when the general steps must run instead.
bool count_text_key(common::Trace& trace, PyObject* table, PyObject* key,
                    CountLines lines);

// `table[key] = count`: a plain store.  A str or unicode key that the table
// holds already has its value replaced in place, without a second search.
void store(PyObject* table, PyObject* key, common::Ref count);

// Stores `count + 1` under `key` in `table`, reading the current count
// first; the addition is the interpreter's in-place addition.
void increment(PyObject* table, PyObject* key);

// The ranking of a counting table: its items listing (`dict.items()`),
// sorted by the start-up builtin `sorted` with `key=operator.itemgetter(1)`
// (`operator` looked up at this moment) and `reverse=True`, then cut to
// `[:limit]`.  Equal counts keep the table's iteration order.  Returns a new
// reference.
common::Ref rank(PyObject* table, int limit);

}  // namespace forumstat
