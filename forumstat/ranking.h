// Counting tables and the ranking rule that every ranking ends in.
#pragma once

#include "common/python.h"
#include "common/ref.h"

namespace forumstat {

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
