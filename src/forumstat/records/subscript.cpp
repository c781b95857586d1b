#include "common/python.h"
#include "forumstat/records/subscript.h"

#include "common/error.h"
#include "common/internals.h"

#include <cstring>

namespace forumstat::records {

using common::own;
using common::Ref;
using common::throw_pending;

#ifndef COMMON_HAVE_DICT_TABLE

TextKeyLookup find_text_key(PyObject*, PyObject*) {
    return {TextKeyLookup::kUndecided, nullptr};
}

void replace_value(DictEntry*, Ref) noexcept {}  // nothing is ever found

PyObject* Field::learn(PyObject* exact_dict) {
    key_ = name_;
    Py_ssize_t position = 0;
    PyObject* key;
    PyObject* value;
    while (PyDict_Next(exact_dict, &position, &key, &value)) {
        if (same_text(key, name_)) {
            learned_ = Ref::borrow(key);
            key_ = key;
            break;
        }
    }
    return key_;
}

#ifdef COMMON_HAVE_DICT_KINDS
PyObject* Field::probe(const char* keys, PyObject* key) noexcept {
    return value_under_identical_key(keys, key, &last_entry_);
}
#endif

// An exact dict's own subscript, without going through the generic
// protocol: the same lookup, and for a missing key the KeyError that the
// dict raises, the key as its only argument.
Ref subscript(PyObject* object, PyObject* key) {
    if (!PyDict_CheckExact(object)) return own(PyObject_GetItem(object, key));
    if (PyObject* value = PyDict_GetItemWithError(object, key)) return Ref::borrow(value);
    if (!PyErr_Occurred()) {
        Ref arguments = own(PyTuple_Pack(1, key));
        PyErr_SetObject(PyExc_KeyError, arguments.get());
    }
    throw_pending();
}

#else

namespace {

// Whether `candidate` (an exact str or exact unicode) has the same text as
// `key` (an exact str or exact unicode).  Byte strings compare with unicode
// by their ASCII text, as the interpreter's comparison does when the bytes
// decode; bytes that are not ASCII never equal a unicode string here (the
// interpreter would warn and call them unequal, so those keys are left to
// it: see `comparable`).
bool same_text(PyObject* candidate, PyObject* key) {
    const bool candidate_bytes = PyString_CheckExact(candidate);
    const bool key_bytes = PyString_CheckExact(key);
    if (candidate_bytes && key_bytes) {
        return PyString_GET_SIZE(candidate) == PyString_GET_SIZE(key) &&
               std::memcmp(PyString_AS_STRING(candidate), PyString_AS_STRING(key),
                           PyString_GET_SIZE(key)) == 0;
    }
    if (!candidate_bytes && !key_bytes) {
        return PyUnicode_GET_SIZE(candidate) == PyUnicode_GET_SIZE(key) &&
               std::memcmp(PyUnicode_AS_UNICODE(candidate), PyUnicode_AS_UNICODE(key),
                           PyUnicode_GET_SIZE(key) * sizeof(Py_UNICODE)) == 0;
    }
    PyObject* bytes = candidate_bytes ? candidate : key;
    PyObject* text = candidate_bytes ? key : candidate;
    const Py_ssize_t size = PyString_GET_SIZE(bytes);
    if (PyUnicode_GET_SIZE(text) != size) return false;
    const unsigned char* b = reinterpret_cast<const unsigned char*>(PyString_AS_STRING(bytes));
    const Py_UNICODE* u = PyUnicode_AS_UNICODE(text);
    for (Py_ssize_t i = 0; i < size; ++i) {
        if (u[i] != b[i]) return false;
    }
    return true;
}

bool is_ascii(PyObject* bytes) {
    const unsigned char* b = reinterpret_cast<const unsigned char*>(PyString_AS_STRING(bytes));
    for (Py_ssize_t i = 0, n = PyString_GET_SIZE(bytes); i < n; ++i) {
        if (b[i] >= 0x80) return false;
    }
    return true;
}

// The name of the interpreter's default encoding.  The interpreter keeps it
// in one buffer of its own (of 100 bytes) for the life of the process, which
// `sys.setdefaultencoding` overwrites in place: the address is taken once,
// the text read at every test.
const char* const default_encoding = common::default_encoding_buffer();

// Whether the interpreter, comparing a byte string with a unicode string,
// decodes ASCII bytes into the same characters without running any code.
// It decodes the byte string with the default encoding in force, which
// `sys.setdefaultencoding` can change at any time.  For these three names
// it calls its own decoder directly; any other name goes through the codec
// registry, and an encoding such as UTF-16 or EBCDIC gives other text.
bool ascii_decodes_as_itself() {
    // This runs for every field read: "ascii", the usual name, is tested as
    // two words of its six bytes (within the buffer whatever its text).
    const char* const e = default_encoding;
    if (std::memcmp(e, "asci", 4) == 0 && std::memcmp(e + 4, "i", 2) == 0) return true;
    return std::strcmp(e, "utf-8") == 0 || std::strcmp(e, "latin-1") == 0;
}

// Whether comparing `candidate` with `key` by text gives what the
// interpreter's == gives, without running code or issuing warnings.
bool comparable(PyObject* candidate, PyObject* key) {
    const bool candidate_text = PyString_CheckExact(candidate) || PyUnicode_CheckExact(candidate);
    if (!candidate_text) return false;
    if (PyString_CheckExact(candidate) != PyString_CheckExact(key)) {
        // A byte string that is not ASCII, compared with unicode, makes the
        // interpreter issue a UnicodeWarning under the ASCII default.
        PyObject* bytes = PyString_CheckExact(candidate) ? candidate : key;
        return is_ascii(bytes) && ascii_decodes_as_itself();
    }
    return true;
}

// Walks the probe sequence of the dict's lookup for (key, hash): the same
// slots in the same order, skipping deleted entries, so that the first
// active entry equal to the key is the one the interpreter finds.
TextKeyLookup probe(PyObject* exact_dict, PyObject* key, long hash) {
    const common::DictTable table = common::dict_table(exact_dict);
    const size_t mask = table.mask;
    size_t i = static_cast<size_t>(hash) & mask;
    size_t perturb = static_cast<size_t>(hash);
    for (;;) {
        DictEntry* entry = &table.entries[i & mask];
        PyObject* candidate = entry->me_key;
        if (candidate == nullptr) return {TextKeyLookup::kAbsent, nullptr};
        if (entry->me_value != nullptr) {  // an active entry, not a deleted one
            if (candidate == key) return {TextKeyLookup::kFound, entry};
            if (entry->me_hash == hash) {
                if (!comparable(candidate, key)) return {TextKeyLookup::kUndecided, nullptr};
                if (same_text(candidate, key)) return {TextKeyLookup::kFound, entry};
            }
        }
        i = (i << 2) + i + perturb + 1;
        perturb >>= 5;
    }
}

long cached_hash(PyObject* key) {
    const long hash = common::cached_text_hash(key);
    return hash != -1 ? hash : PyObject_Hash(key);  // cannot fail for str and unicode
}

}  // namespace

TextKeyLookup find_text_key(PyObject* exact_dict, PyObject* key) {
    if (!PyString_CheckExact(key) && !PyUnicode_CheckExact(key)) {
        return {TextKeyLookup::kUndecided, nullptr};
    }
    return probe(exact_dict, key, cached_hash(key));
}

void replace_value(DictEntry* entry, Ref value) noexcept {
    PyObject* old = entry->me_value;
    entry->me_value = value.release();
    Py_DECREF(old);
}

Ref Field::read(PyObject* record) { return subscript(record, name_); }

PyObject* Field::text(PyObject* record) {
    if (!PyDict_CheckExact(record)) return nullptr;
    const TextKeyLookup found = find_text_key(record, name_);
    if (found.result != TextKeyLookup::kFound) return nullptr;
    PyObject* value = found.entry->me_value;
    return PyString_CheckExact(value) || PyUnicode_CheckExact(value) ? value : nullptr;
}

Ref subscript(PyObject* object, PyObject* key) {
    if (PyDict_CheckExact(object)) {
        const TextKeyLookup found = find_text_key(object, key);
        if (found.result == TextKeyLookup::kFound) return Ref::borrow(found.entry->me_value);
    }
    return own(PyObject_GetItem(object, key));
}

#endif

}  // namespace forumstat::records
