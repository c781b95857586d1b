// The prefetch hints of records/prefetch.h for the dicts of Python 3.11 to
// 3.13 (COMMON_HAVE_DICT_KINDS).
//
// There a record's field is one more dependent miss away than on 2.7: the
// dict object points to a keys object of its own, which holds the index
// table and, after it, the entries (key and value pointers); a str keeps
// its text inside its object.  So a field read is four levels: the dict,
// its keys object, the value object, the value's text.  The layout of the
// keys object is the interpreter's private one, read from its own header
// (records::keys_layout, dictkeys.cpp).  Only exact dicts of str keys in one
// combined table get hints (a decoded record is one); anything else is
// skipped, as it is walked the same either way.
#pragma once

#include "forumstat/records/dictkeys.h"

#include <cstdint>

namespace forumstat::records {

// The hints for one field of exact-dict records, such as record["author"].
// `key` is one of our interned str constants; its hash is that of the
// records' own keys.
class FieldHint {
  public:
    FieldHint(PyObject* key, ValueText value_text) noexcept
        // An interned str has its hash cached; hashing str cannot fail.
        : hash_(PyObject_Hash(key)), value_text_(value_text) {}

    // Level 1: the dict object, which points to its keys.  Reads nothing.
    void fetch_dict(PyObject* record) const noexcept {
        prefetch_span(address_of(record), sizeof(PyDictObject));
    }

    // Level 2: the keys object's header, its index table and first entries
    // (all of a decoded record of up to five fields), of any exact dict with
    // one combined table.  Reads the dict only: reading the keys object's
    // kind here would wait for the very line being fetched, a miss at each
    // record that the hints are there to hide.
    void fetch_keys(PyObject* record) const noexcept {
        if (!PyDict_CheckExact(record)) return;
        const PyDictObject* dict = reinterpret_cast<PyDictObject*>(record);
        if (dict->ma_values == nullptr) prefetch_span(address_of(dict->ma_keys), 128);
    }

    // Level 3: the value object of the field's entry.
    void fetch_objects(PyObject* record) const noexcept {
        if (PyObject* value = entry_value(record)) {
            prefetch_span(address_of(value), sizeof(PyASCIIObject));
        }
    }

    // Level 4: the text of the value, when the walk reads it.
    void fetch_texts(PyObject* record) const noexcept {
        if (value_text_ == ValueText::kNo) return;
        PyObject* value = entry_value(record);
        if (value == nullptr || !PyUnicode_CheckExact(value) || !PyUnicode_IS_READY(value)) return;
        prefetch_span(address_of(PyUnicode_DATA(value)),
                      static_cast<std::size_t>(PyUnicode_GET_LENGTH(value)) *
                          PyUnicode_KIND(value));
    }

  private:
    // The keys object of an exact dict of str keys in one combined table,
    // or null.
    static const char* combined_keys(PyObject* record) noexcept {
        return PyDict_CheckExact(record) ? str_keys_table(record) : nullptr;
    }

    // The value of the entry that the index table's first slot for the
    // key's hash points to, or null: the entry that the record's lookup
    // most likely takes (a guess is enough for a hint).
    PyObject* entry_value(PyObject* record) const noexcept {
        const char* keys = combined_keys(record);
        if (keys == nullptr) return nullptr;
        const std::size_t mask =
            (std::size_t(1) << static_cast<std::uint8_t>(keys[keys_layout.log2_size])) - 1;
        const std::int64_t index = index_in_slot(keys, static_cast<std::size_t>(hash_) & mask);
        if (index < 0) return nullptr;  // a free or deleted slot
        return entry_field(entry_at(keys, index), keys_layout.entry_value);
    }

    Py_hash_t hash_;
    ValueText value_text_;
};

// The walks over the records of a list in each record: walked as Iteration
// walks them.
struct NoLookahead {
    static constexpr bool kHints = false;
    Py_ssize_t minimum() const noexcept { return PY_SSIZE_T_MAX; }
};

// What a walk reads of each record, for the hints ahead of it: one or two
// fields of the record.  A walk over the records of a list in each record (a
// question's answers) gets no hints here: the eight levels that such a
// record is away cost more lookups than they saved, on every size measured
// (docs/performance.md, "The lookahead's thresholds").
class Lookahead {
  public:
    // record[field].
    static Lookahead field(PyObject* field, ValueText text) noexcept {
        return Lookahead(FieldHint(field, text), nullptr);
    }
    // record[first] and record[second].
    static Lookahead fields(PyObject* first, ValueText first_text, PyObject* second,
                            ValueText second_text) noexcept {
        const FieldHint other(second, second_text);
        return Lookahead(FieldHint(first, first_text), &other);
    }
    // r[field] for every record r of the exact list record[list_field]: no
    // hints (see above), and no code for them in the walk.
    static NoLookahead nested(PyObject*, PyObject*, ValueText) noexcept { return NoLookahead(); }

    // Whether the walk holds hints, and the length from which a list of
    // records gets them.
    static constexpr bool kHints = true;
    Py_ssize_t minimum() const noexcept { return kFieldLookaheadMinimum; }

    // The hints before the walk reads `list[next]`: four levels, four
    // records apart.
    __attribute__((always_inline)) void before(PyObject* list, Py_ssize_t next) const noexcept {
        if (PyObject* r = item(list, next + 4 * kStep)) outer_.fetch_dict(r);
        if (PyObject* r = item(list, next + 3 * kStep)) {
            outer_.fetch_keys(r);  // one keys object serves both fields
        }
        if (PyObject* r = item(list, next + 2 * kStep)) {
            outer_.fetch_objects(r);
            if (two_fields_) second_.fetch_objects(r);
        }
        if (PyObject* r = item(list, next + kStep)) {
            outer_.fetch_texts(r);
            if (two_fields_) second_.fetch_texts(r);
        }
    }

  private:
    Lookahead(const FieldHint& outer, const FieldHint* second) noexcept
        : outer_(outer), second_(second ? *second : outer), two_fields_(second != nullptr) {}

    // The item `index` of an exact list, or null past its end.
    static PyObject* item(PyObject* list, Py_ssize_t index) noexcept {
        return index < PyList_GET_SIZE(list) ? PyList_GET_ITEM(list, index) : nullptr;
    }

    static constexpr Py_ssize_t kStep = 4;

    FieldHint outer_;
    FieldHint second_;
    bool two_fields_;
};

}  // namespace forumstat::records
