// Reading a record field: `object[key]` for a key that is one of our
// interned byte strings of ASCII text.
#pragma once

#include "common/python.h"
#include "common/ref.h"

namespace common {

// object[key], exactly as the interpreter's subscript gives it (value,
// exception and all).  `key` must be an exact byte string of ASCII text.
//
// Records decoded from JSON are dicts with unicode keys; the interpreter
// compares a byte-string key with a unicode key by converting the byte
// string to a new unicode object each time, decoded with the default
// encoding in force.  For an exact dict this walks the dict's own probe
// sequence instead and compares exact str and exact unicode keys by their
// text, which has no side effects; a byte string and a unicode string only
// while that encoding is one whose built-in decoder reads ASCII as itself
// (after `sys.setdefaultencoding('utf-16')` the same text is unequal, and
// the dict's own lookup says so).  Any other key met on the way (an object
// whose comparison could run code, or a mixed pair under another encoding),
// and a missing key, hand over to the ordinary subscript from the start, so
// that what Python code can observe stays the same.  On 3 it is the
// ordinary subscript.  Returns a new reference; throws.
Ref subscript(PyObject* object, PyObject* key);

// Where an exact dict holds a key of exact str or exact unicode type, found
// without running any Python code: the entry holding it, or the certainty
// that the dict has no such key, or neither when telling would need a
// comparison that could run code or that depends on the default encoding
// (then the caller takes the general path).
//
// On 3 the dict's table is the interpreter's private business: every lookup
// is undecided, and the general steps run.
#if PY_MAJOR_VERSION >= 3
struct DictEntry {
    PyObject* me_value;
};
#else
using DictEntry = PyDictEntry;
#endif
struct TextKeyLookup {
    enum Result { kFound, kAbsent, kUndecided } result;
    DictEntry* entry;  // the dict's own entry, when found
};
TextKeyLookup find_text_key(PyObject* exact_dict, PyObject* key);

// Replaces the value of an entry that `find_text_key` found, as storing under
// an existing key does: the key and the dict's order stay, the old value is
// released last.  Steals `value`.
void replace_value(DictEntry* entry, Ref value) noexcept;

}  // namespace common
