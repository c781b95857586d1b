// Prefetching ahead along a walk over many records.
//
// Reading one field of a record that is far from the caches costs a chain of
// dependent misses: the record's dict, the entry's key and value objects,
// then their text buffers (a unicode object keeps its text apart).  One
// record at a time, the processor waits for each miss in turn.  Told early
// enough what later records will need, it has the misses of many records in
// flight at once.  So a walk over an exact list asks, before each record,
// for one level of that chain of records further ahead: the dict of one, the
// key and value objects of a nearer one, their texts of a nearer one still.
// By the time the walk reaches a record, its memory has arrived.
//
// The hints change nothing that Python code can tell.  Each starts again
// from the list as it is at that moment, follows only pointers held by live
// objects, checks exact types on the way (a subclass's item lookup could
// run code, so it gets no hints), and does nothing but read memory and issue
// prefetch instructions: no reference counts, no calls, no writes.  A
// prefetch of an address that turns out to be useless costs one fetch and
// never faults.  The walk itself, `Iteration`'s, is left as it is.
#pragma once

#include "common/python.h"
#include "common/internals.h"
#include "forumstat/records/iteration.h"

#include <cstddef>
#include <cstdint>

namespace forumstat::records {

// Lists shorter than these get no hints.  The records of a short list are
// likely still in the caches from the last walk over them or from their
// loading, and there a hint is work that saves nothing.  The hints of a walk
// over a record's fields cost a few instructions a record, so they pay from
// short lists on.  Those for the records of a list in each record (a
// question's answers) cost several lookups a record, and pay only once the
// records no longer stay in the last-level cache between walks.  The
// measurements behind both numbers: docs/performance.md, "The lookahead's
// thresholds".
constexpr Py_ssize_t kFieldLookaheadMinimum = 1024;
constexpr Py_ssize_t kNestedLookaheadMinimum = 8192;

// A prefetch of the cache line at `address` into all cache levels.  Built
// on __builtin_prefetch, these hints left no prefetch instruction at all in
// the module under GCC 12 at -O2 (code whose only effect is a prefetch may be
// deleted); an asm volatile statement stays (tests/test_prefetch.py checks
// the built object).
inline void prefetch(std::uintptr_t address) noexcept {
#if defined(__x86_64__)
    asm volatile("prefetcht0 (%0)" : : "r"(address));
#else
    __builtin_prefetch(reinterpret_cast<const void*>(address), 0, 3);
#endif
}

inline std::uintptr_t address_of(const void* p) noexcept {
    return reinterpret_cast<std::uintptr_t>(p);
}

// The lines of [start, start + size), up to its first 128 bytes.
inline void prefetch_span(std::uintptr_t start, std::size_t size) noexcept {
    prefetch(start);
    if (size > 64) prefetch(start + 64);
    if (size > 1) prefetch(start + (size > 128 ? 128 : size) - 1);
}

// Whether a record's field holds text that the walk reads (compares, hashes
// or copies), not only the object's header (its length, its identity).
enum class ValueText : bool { kNo = false, kYes = true };

#if !defined(COMMON_HAVE_DICT_TABLE) && !defined(COMMON_HAVE_DICT_KINDS)

// Other Python 3 versions keep their dicts in a layout whose header was not
// read for this code: no hints there.  The same names, so that the
// walks read the same; each walk is Iteration's.
class Lookahead {
  public:
    static Lookahead field(PyObject*, ValueText) noexcept { return Lookahead(); }
    static Lookahead fields(PyObject*, ValueText, PyObject*, ValueText) noexcept {
        return Lookahead();
    }
    static Lookahead nested(PyObject*, PyObject*, ValueText) noexcept { return Lookahead(); }
};

class LookaheadIteration : public Iteration {
  public:
    // Throws TypeError when `iterable` is not iterable.
    LookaheadIteration(PyObject* iterable, const Lookahead&) : Iteration(iterable) {}
};

#elif defined(COMMON_HAVE_DICT_TABLE)

// The hints for one field of exact-dict records, such as record["author"].
// `key` is one of our interned byte strings; the hash of its text is that
// of the records' unicode keys too.
class FieldHint {
  public:
    FieldHint(PyObject* key, ValueText value_text) noexcept;

    // Level 1: the record's dict object, which holds the small table of a
    // dict of up to five keys (a JSON record's), and in it the first two
    // slots that a probe for the key visits.  Reads nothing.
    void fetch_dict(PyObject* record) const noexcept {
        const std::uintptr_t base = address_of(record);
        prefetch_span(base, common::kDictHeaderSize);
        prefetch_span(base + first_slot_, sizeof(common::DictEntry));
        prefetch_span(base + second_slot_, sizeof(common::DictEntry));
    }

    // Level 2: the key and value objects of the field's entry.
    void fetch_objects(PyObject* record) const noexcept {
        if (common::DictEntry* found = entry(record)) {
            prefetch_span(address_of(found->me_key), sizeof(PyUnicodeObject));
            prefetch_span(address_of(found->me_value), sizeof(PyUnicodeObject));
        }
    }

    // Level 3: the texts of the entry's key and, when the walk reads it, of
    // its value (a byte string's text is in its object, fetched at level 2).
    void fetch_texts(PyObject* record) const noexcept {
        if (common::DictEntry* found = entry(record)) {
            fetch_text(found->me_key);
            if (value_text_ == ValueText::kYes) fetch_text(found->me_value);
        }
    }

    // The field's value when `record` is an exact dict and the value an
    // exact list, else null.  Borrowed, for the moment of the hint only.
    PyObject* list_value(PyObject* record) const noexcept {
        common::DictEntry* found = entry(record);
        return found != nullptr && PyList_CheckExact(found->me_value) ? found->me_value
                                                                      : nullptr;
    }

  private:
    // The active entry with the key's hash that a probe of an exact dict
    // meets first, or null: the entry that the record's lookup most likely
    // takes.  A guess is enough for a hint; it reads the dict and its table.
    common::DictEntry* entry(PyObject* record) const noexcept {
        if (!PyDict_CheckExact(record)) return nullptr;
        const common::DictTable table = common::dict_table(record);
        const std::size_t mask = table.mask;
        std::size_t i = static_cast<std::size_t>(hash_) & mask;
        std::size_t perturb = static_cast<std::size_t>(hash_);
        for (int step = 0; step < 4; ++step) {
            common::DictEntry* candidate = &table.entries[i & mask];
            if (candidate->me_key == nullptr) return nullptr;
            if (candidate->me_hash == hash_ && candidate->me_value != nullptr) return candidate;
            i = (i << 2) + i + perturb + 1;
            perturb >>= 5;
        }
        return nullptr;
    }

    static void fetch_text(PyObject* object) noexcept {
        if (!PyUnicode_CheckExact(object)) return;
        prefetch_span(address_of(PyUnicode_AS_UNICODE(object)),
                      static_cast<std::size_t>(PyUnicode_GET_SIZE(object)) * sizeof(Py_UNICODE));
    }

    long hash_;
    std::size_t first_slot_;
    std::size_t second_slot_;
    ValueText value_text_;
};

// What a walk reads of each record, for the hints ahead of it: one or two
// fields of the record, or one field of each record of an exact list that
// one field of the record holds (a question's answers).
class Lookahead {
  public:
    // record[field].
    static Lookahead field(PyObject* field, ValueText text) noexcept {
        return Lookahead(FieldHint(field, text), nullptr, nullptr);
    }
    // record[first] and record[second].
    static Lookahead fields(PyObject* first, ValueText first_text, PyObject* second,
                            ValueText second_text) noexcept {
        const FieldHint other(second, second_text);
        return Lookahead(FieldHint(first, first_text), &other, nullptr);
    }
    // r[field] for every record r of the exact list record[list_field].
    static Lookahead nested(PyObject* list_field, PyObject* field, ValueText text) noexcept {
        const FieldHint inner(field, text);
        return Lookahead(FieldHint(list_field, ValueText::kNo), nullptr, &inner);
    }

    // Whether the walk holds hints, and the length from which a list of
    // records gets them.
    static constexpr bool kHints = true;
    Py_ssize_t minimum() const noexcept {
        return nested_ ? kNestedLookaheadMinimum : kFieldLookaheadMinimum;
    }

    // The hints before the walk reads `list[next]`.
    __attribute__((always_inline)) void before(PyObject* list, Py_ssize_t next) const noexcept {
        if (nested_) {
            before_nested(list, next);
        } else {
            before_flat(list, next);
        }
    }

  private:
    Lookahead(const FieldHint& outer, const FieldHint* second, const FieldHint* inner) noexcept
        : outer_(outer), second_(second ? *second : outer), inner_(inner ? *inner : outer),
          two_fields_(second != nullptr), nested_(inner != nullptr) {}

    // The item `index` of an exact list, or null past its end.
    static PyObject* item(PyObject* list, Py_ssize_t index) noexcept {
        return index < PyList_GET_SIZE(list) ? PyList_GET_ITEM(list, index) : nullptr;
    }

    // Three levels, four records apart.
    static constexpr Py_ssize_t kFlatStep = 4;

    __attribute__((always_inline)) void before_flat(PyObject* list, Py_ssize_t next) const noexcept {
        if (PyObject* r = item(list, next + 3 * kFlatStep)) {
            outer_.fetch_dict(r);
            if (two_fields_) second_.fetch_dict(r);
        }
        if (PyObject* r = item(list, next + 2 * kFlatStep)) {
            outer_.fetch_objects(r);
            if (two_fields_) second_.fetch_objects(r);
        }
        if (PyObject* r = item(list, next + kFlatStep)) {
            outer_.fetch_texts(r);
            if (two_fields_) second_.fetch_texts(r);
        }
    }

    // Six levels, two records apart: the record's dict; its list field's key
    // and value objects; that key's text and the list's item array; the
    // items' dicts; their field's key and value objects; their texts.
    static constexpr Py_ssize_t kNestedStep = 2;
    // Items of one inner list given hints at most.
    static constexpr Py_ssize_t kInnerItems = 16;

    template <class Fetch>
    __attribute__((always_inline)) void for_inner(PyObject* record, Fetch fetch) const noexcept {
        PyObject* items = outer_.list_value(record);
        if (items == nullptr) return;
        Py_ssize_t n = PyList_GET_SIZE(items);
        if (n > kInnerItems) n = kInnerItems;
        for (Py_ssize_t i = 0; i < n; ++i) fetch(PyList_GET_ITEM(items, i));
    }

    __attribute__((always_inline)) void before_nested(PyObject* list, Py_ssize_t next) const noexcept {
        if (PyObject* r = item(list, next + 6 * kNestedStep)) outer_.fetch_dict(r);
        if (PyObject* r = item(list, next + 5 * kNestedStep)) outer_.fetch_objects(r);
        if (PyObject* r = item(list, next + 4 * kNestedStep)) {
            outer_.fetch_texts(r);
            if (PyObject* items = outer_.list_value(r)) {
                const Py_ssize_t n = PyList_GET_SIZE(items);
                if (n > 0) {
                    prefetch_span(address_of(reinterpret_cast<PyListObject*>(items)->ob_item),
                                  static_cast<std::size_t>(n < kInnerItems ? n : kInnerItems) *
                                      sizeof(PyObject*));
                }
            }
        }
        if (PyObject* r = item(list, next + 3 * kNestedStep)) {
            for_inner(r, [this](PyObject* a) { inner_.fetch_dict(a); });
        }
        if (PyObject* r = item(list, next + 2 * kNestedStep)) {
            for_inner(r, [this](PyObject* a) { inner_.fetch_objects(a); });
        }
        if (PyObject* r = item(list, next + kNestedStep)) {
            for_inner(r, [this](PyObject* a) { inner_.fetch_texts(a); });
        }
    }

    FieldHint outer_;
    FieldHint second_;
    FieldHint inner_;
    bool two_fields_;
    bool nested_;
};

#endif

}  // namespace forumstat::records

#ifdef COMMON_HAVE_DICT_KINDS
#include "forumstat/records/prefetch3.h"  // the FieldHint and Lookahead of 3.11 to 3.13
#endif

namespace forumstat::records {

#if defined(COMMON_HAVE_DICT_TABLE) || defined(COMMON_HAVE_DICT_KINDS)

// Iteration's walk, with the hints of `ahead` before each record of an exact
// list of at least `ahead.minimum()` records; any other iterable is walked
// exactly as Iteration walks it, without hints.  `Ahead` is Lookahead, or on
// 3 a walk's type without hints (NoLookahead), whose walk holds no code for
// them.
template <class Ahead>
class LookaheadIteration : public Iteration {
  public:
    // Throws TypeError when `iterable` is not iterable.
    LookaheadIteration(PyObject* iterable, const Ahead& ahead)
        : Iteration(iterable), ahead_(ahead),
          on_(list() != nullptr && PyList_GET_SIZE(list()) >= ahead.minimum()) {}

    // As Iteration::next.  Inlined into each walk, so that the walk's own
    // code holds its prefetches.
    __attribute__((always_inline)) common::Ref next() {
        if constexpr (Ahead::kHints) {
            if (on_ && list() != nullptr) ahead_.before(list(), position());
        }
        return Iteration::next();
    }

  private:
    Ahead ahead_;
    bool on_;
};

#endif

}  // namespace forumstat::records
