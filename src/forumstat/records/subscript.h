// Reading a record field: `object[key]` for a key that is one of our
// interned `str` constants of ASCII text (byte strings on 2.7).
#pragma once

#include "common/python.h"
#include "common/internals.h"
#include "common/ref.h"
#include "forumstat/records/dictkeys.h"

#include <cstdint>
#include <cstring>

namespace forumstat::records {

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
// ordinary subscript (an exact dict's lookup called directly).  Returns a
// new reference; throws.
common::Ref subscript(PyObject* object, PyObject* key);

// Where an exact dict holds a key of exact str or exact unicode type, found
// without running any Python code: the entry holding it, or the certainty
// that the dict has no such key, or neither when telling would need a
// comparison that could run code or that depends on the default encoding
// (then the caller takes the general path).
//
// On 3 the dict's table is the interpreter's private business: every lookup
// is undecided, and the caller takes the ordinary subscript.
#ifdef COMMON_HAVE_DICT_TABLE
using common::DictEntry;
#else
struct DictEntry {
    PyObject* me_value;
};
#endif
struct TextKeyLookup {
    enum Result { kFound, kAbsent, kUndecided } result;
    DictEntry* entry;  // the dict's own entry, when found
};
TextKeyLookup find_text_key(PyObject* exact_dict, PyObject* key);

#ifndef COMMON_HAVE_DICT_TABLE
// Whether two exact str objects, both hashed (and so ready), hold the same
// text, as the interpreter's comparison decides: a str is stored in the
// narrowest kind that holds its characters, so equal texts have equal kinds.
inline bool same_text(PyObject* a, PyObject* b) {
    if (a == b) return true;
    const Py_ssize_t length = PyUnicode_GET_LENGTH(a);
    if (length != PyUnicode_GET_LENGTH(b) || PyUnicode_KIND(a) != PyUnicode_KIND(b)) return false;
    return std::memcmp(PyUnicode_DATA(a), PyUnicode_DATA(b), length * PyUnicode_KIND(a)) == 0;
}
#endif

// One field read along a walk over many records: `record[name]`.
//
// On 3.11 to 3.13 the walk learns the key object that the records themselves hold
// for the field: a JSON decoding shares one key object among all the records
// it makes.  In a dict whose keys are all str (`keys_are_all_str`) a lookup
// compares str with str and runs no code, and it compares identity first:
// looking up the records' own key finds the same entry as looking up the
// name, without comparing any text.  Any other record is read by the name.
class Field {
  public:
    explicit Field(PyObject* name) noexcept : name_(name) {}

    // `record[name]`.  Returns a new reference; throws.
    common::Ref read(PyObject* record);

    // `record[name]` when reading it runs no Python code and gives an exact
    // str (or, on 2.7, an exact unicode or str): then nothing that Python
    // code can see tells one read from several, as long as nothing runs
    // between them, and counting the value runs no code either.  Null, with
    // no exception set, when the caller must read it by `read` (the ordinary
    // subscript) instead.  Borrowed.  On 2.7
    // the dict's own probe decides (`find_text_key`); on 3.11 the mark of a
    // dict whose keys are all str; on other 3.x versions it is always null.
    PyObject* text(PyObject* record);

  private:
#ifndef COMMON_HAVE_DICT_TABLE
    // The key to look up in `exact_dict`, whose keys are all str: learned
    // from the first such record.
    PyObject* key_in(PyObject* exact_dict) { return key_ != nullptr ? key_ : learn(exact_dict); }
    PyObject* learn(PyObject* exact_dict);
    // The value in `exact_dict`'s own table under the learned key, or null
    // when the ordinary lookup must tell.  Borrowed.  The read at the entry
    // of the record before is inlined into each walk, the probe is not.
    __attribute__((always_inline)) PyObject* value_in_table(PyObject* exact_dict);
#ifdef COMMON_HAVE_DICT_KINDS
    PyObject* probe(const char* keys, PyObject* key) noexcept;
#endif
    common::Ref learned_;
    PyObject* key_ = nullptr;  // the learned key, or the name
    // Where the last record read from its table held the learned key: the
    // records of one decoding list their fields in the same order.
    std::int64_t last_entry_ = -1;
#endif
    PyObject* name_;
};

#ifndef COMMON_HAVE_DICT_TABLE
// On 3.11 to 3.13 a record that keeps its values in its table of str keys
// (every decoded one) is first read at the entry where the record before
// held the learned key, then by the interpreter's own probe sequence for
// that key: either finds the entry that the interpreter's lookup would find
// (dictkeys.h), without the call.
inline PyObject* Field::value_in_table(PyObject* exact_dict) {
#ifdef COMMON_HAVE_DICT_KINDS
    if (const char* keys = str_keys_table(exact_dict)) {
        PyObject* key = key_in(exact_dict);
        if (PyObject* value = value_at_entry(keys, last_entry_, key)) return value;
        return probe(keys, key);
    }
#else
    (void)exact_dict;
#endif
    return nullptr;
}

inline common::Ref Field::read(PyObject* record) {
    if (PyDict_CheckExact(record)) {
        if (PyObject* value = value_in_table(record)) return common::Ref::borrow(value);
        if (keys_are_all_str(record)) {
            if (PyObject* value = PyDict_GetItemWithError(record, key_in(record))) {
                return common::Ref::borrow(value);
            }
        }
    }
    return subscript(record, name_);  // and a missing key's KeyError, by the name
}

inline PyObject* Field::text(PyObject* record) {
    if (!PyDict_CheckExact(record)) return nullptr;
    PyObject* value = value_in_table(record);
    if (value == nullptr) {
        if (!keys_are_all_str(record)) return nullptr;
        value = PyDict_GetItemWithError(record, key_in(record));  // cannot fail here
    }
    return value != nullptr && PyUnicode_CheckExact(value) ? value : nullptr;
}
#endif

// Replaces the value of an entry that `find_text_key` found, as storing under
// an existing key does: the key and the dict's order stay, the old value is
// released last.  Steals `value`.
void replace_value(DictEntry* entry, common::Ref value) noexcept;

}  // namespace forumstat::records
