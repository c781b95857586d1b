// Whether a dict's keys are all exact str, as the interpreter itself keeps
// track of it, and on 3.11 to 3.13 reading such a dict's table (Python 3
// only: 2.7's records are read through its dict table, subscript.cpp).
#pragma once

#include "common/python.h"
#include "common/internals.h"

#include <cstddef>
#include <cstdint>

namespace forumstat::records {

#ifndef COMMON_HAVE_DICT_TABLE
// True when every key of `exact_dict` is an exact str, so that looking up a
// str in it compares str with str and runs no Python code: the interpreter's
// own mark where it keeps one (COMMON_HAVE_DICT_KINDS, 3.11).  On other
// versions always false: the callers take the ordinary subscript.
bool keys_are_all_str(PyObject* exact_dict) noexcept;
#endif

#ifdef COMMON_HAVE_DICT_KINDS
// Where a dict keys object of this version keeps what the record reads and
// the walks' prefetch hints read (subscript.h, prefetch3.h), as offsets and
// sizes in bytes taken from the interpreter's own internal header by the one
// translation unit that reads it (dictkeys.cpp).  Fixed for the life of the
// process; tests/test_prefetch.py reads the module's copy and checks it
// against the running interpreter's dicts.
struct KeysLayout {
    std::size_t log2_size;         // the uint8 log2 of the index table's slots
    std::size_t log2_index_bytes;  // the uint8 log2 of the index table's bytes
    std::size_t kind;              // the uint8 kind of keys
    std::size_t indices;           // the index table, followed by the entries
    std::size_t entry_size;        // one entry of a table of str keys
    std::size_t entry_key;         // the key pointer within such an entry
    std::size_t entry_value;       // the value pointer within such an entry
    std::size_t entries_used;      // the Py_ssize_t count of entries taken so far
    unsigned general_kind;         // the kind of a table of keys of any type
    unsigned unicode_kind;         // that of a table of str keys holding its values
};
extern const KeysLayout keys_layout;

// The keys object of an exact dict that keeps its values in its one table of
// exact str keys (a decoded record's), or null for any other dict.
inline const char* str_keys_table(PyObject* exact_dict) noexcept {
    const PyDictObject* dict = reinterpret_cast<PyDictObject*>(exact_dict);
    if (dict->ma_values != nullptr) return nullptr;
    const char* keys = reinterpret_cast<const char*>(dict->ma_keys);
    return static_cast<std::uint8_t>(keys[keys_layout.kind]) == keys_layout.unicode_kind ? keys
                                                                                        : nullptr;
}

// The entry index in slot `slot` of such a table's index table: an entry's
// position, or -1 for a free slot, -2 for one whose entry was deleted.
inline std::int64_t index_in_slot(const char* keys, std::size_t slot) noexcept {
    const char* indices = keys + keys_layout.indices;
    switch (keys[keys_layout.log2_index_bytes] - keys[keys_layout.log2_size]) {
        case 0: return reinterpret_cast<const std::int8_t*>(indices)[slot];
        case 1: return reinterpret_cast<const std::int16_t*>(indices)[slot];
        case 2: return reinterpret_cast<const std::int32_t*>(indices)[slot];
        default: return reinterpret_cast<const std::int64_t*>(indices)[slot];
    }
}

// Entry `index` of such a table, and the key or value pointer at `field`
// (keys_layout.entry_key or entry_value) in an entry.
inline const char* entry_at(const char* keys, std::int64_t index) noexcept {
    const std::size_t index_bytes = std::size_t(1) << static_cast<std::uint8_t>(
        keys[keys_layout.log2_index_bytes]);
    return keys + keys_layout.indices + index_bytes +
           static_cast<std::size_t>(index) * keys_layout.entry_size;
}

inline PyObject* entry_field(const char* entry, std::size_t field) noexcept {
    return *reinterpret_cast<PyObject* const*>(entry + field);
}

inline Py_hash_t str_hash(PyObject* hashed_str) noexcept {
    return reinterpret_cast<PyASCIIObject*>(hashed_str)->hash;
}

// The value of entry `index` of such a table when that entry holds the very
// object `key`, else null.  In a table of str keys no two entries hold equal
// keys, and a deleted entry holds none: an entry holding `key` itself is the
// one that any lookup of `key` finds, wherever the probe would meet it.  Any
// index may be asked: one that no entry has yet gives null.  Reads memory
// only.
inline PyObject* value_at_entry(const char* keys, std::int64_t index, PyObject* key) noexcept {
    const std::int64_t used = *reinterpret_cast<const Py_ssize_t*>(keys + keys_layout.entries_used);
    if (index < 0 || index >= used) return nullptr;
    const char* entry = entry_at(keys, index);
    return entry_field(entry, keys_layout.entry_key) == key
               ? entry_field(entry, keys_layout.entry_value)
               : nullptr;
}

// The value that `keys`' dict holds under the very object `key` (an exact,
// hashed str), found by the probe sequence of the interpreter's lookup in
// such a table: it compares identity first, so where the probe meets `key`
// itself before any other key of its hash, the lookup gives that entry.
// Null when the probe meets a free slot first (the key is absent) or another
// key of the same hash (which only the interpreter's comparison can tell):
// the caller then takes the ordinary lookup.  Where found, `*found_at` is
// set to the entry's index.  Reads memory only.
inline PyObject* value_under_identical_key(const char* keys, PyObject* key,
                                           std::int64_t* found_at) noexcept {
    const Py_hash_t hash = str_hash(key);
    const std::size_t mask =
        (std::size_t(1) << static_cast<std::uint8_t>(keys[keys_layout.log2_size])) - 1;
    std::size_t perturb = static_cast<std::size_t>(hash);
    std::size_t slot = perturb & mask;
    for (;;) {
        const std::int64_t index = index_in_slot(keys, slot);
        if (index == -1) return nullptr;
        if (index >= 0) {
            const char* entry = entry_at(keys, index);
            PyObject* found = entry_field(entry, keys_layout.entry_key);
            if (found == key) {
                *found_at = index;
                return entry_field(entry, keys_layout.entry_value);
            }
            if (str_hash(found) == hash) return nullptr;
        }
        // The next slot, as dictobject.c's lookup takes it (PERTURB_SHIFT 5).
        perturb >>= 5;
        slot = mask & (slot * 5 + perturb + 1);
    }
}
#endif

}  // namespace forumstat::records
