#include "common/python.h"
#include "common/binding.h"

#include "common/error.h"

#include <cstring>

namespace common {

namespace {

#if PY_MAJOR_VERSION >= 3

// Keywords are `str`, like the parameter names.
bool is_keyword_text(PyObject* key) { return PyUnicode_Check(key) != 0; }

// Whether the keyword `key` (a `str`) spells the name `name`, compared by
// value.
bool spells(PyObject* key, PyObject* name) {
    return key == name || PyUnicode_Compare(key, name) == 0;
}

// The keyword as UTF-8 bytes for a message, unencodable characters (lone
// surrogates) replaced.  Returns a new reference.
Ref keyword_text(PyObject* key) {
    return own(PyUnicode_AsEncodedString(key, "utf-8", "replace"));
}

const char* bytes_text(PyObject* bytes) { return PyBytes_AS_STRING(bytes); }

#else

bool is_keyword_text(PyObject* key) {
    return PyString_Check(key) || PyUnicode_Check(key);
}

// Whether the keyword `key` (a byte or unicode string) spells the byte
// string `name`, compared by value.  An exact unicode keyword is compared as
// the interpreter's == compares it, as the keyword dictionary's own lookup
// compared it with the names just before: by decoding the name with the
// default encoding in force, under which the same text may be unequal
// (UTF-16, EBCDIC; the comparison issues a UnicodeWarning where the name does
// not decode).  Throws when that fails.  A keyword of a subclass is compared
// by its code units, which runs none of its code.
bool spells(PyObject* key, PyObject* name) {
    if (key == name) return true;
    const Py_ssize_t size = PyString_GET_SIZE(name);
    const char* text = PyString_AS_STRING(name);
    if (PyString_Check(key)) {
        return PyString_GET_SIZE(key) == size &&
               std::memcmp(PyString_AS_STRING(key), text, size) == 0;
    }
    if (PyUnicode_CheckExact(key)) {
        const int equal = PyObject_RichCompareBool(key, name, Py_EQ);
        if (equal < 0) throw_pending();
        return equal != 0;
    }
    // Parameter names are ASCII, so comparing code units is comparing text.
    if (PyUnicode_GET_SIZE(key) != size) return false;
    const Py_UNICODE* units = PyUnicode_AS_UNICODE(key);
    for (Py_ssize_t i = 0; i < size; ++i) {
        if (units[i] != static_cast<unsigned char>(text[i])) return false;
    }
    return true;
}

// The keyword as a byte string for a message: a unicode keyword in the
// interpreter's default encoding, unencodable characters replaced, as the
// interpreter itself shows keywords.  Returns a new reference.
Ref keyword_text(PyObject* key) {
    if (PyString_Check(key)) return Ref::borrow(key);
    return own(PyUnicode_AsEncodedString(key, nullptr, "replace"));
}

const char* bytes_text(PyObject* bytes) { return PyString_AS_STRING(bytes); }

#endif

}  // namespace

void Parameters::raise_count(Py_ssize_t given) const {
    const Py_ssize_t expected = static_cast<Py_ssize_t>(count_);
    raise_format(PyExc_TypeError,
                 "%.200s() takes %.8s %zd positional argument%.1s (%zd given)",
                 function_, "exactly", expected, expected == 1 ? "" : "s",
                 given);
}

BoundArguments Parameters::bind(PyObject* args, PyObject* kwds) const {
    BoundArguments bound;
    std::array<Ref, kMax>& values = bound.values_;
    const Py_ssize_t count = static_cast<Py_ssize_t>(count_);
    const Py_ssize_t positional = PyTuple_GET_SIZE(args);

    if (kwds == nullptr) {
        if (positional != count) raise_count(positional);
        for (Py_ssize_t i = 0; i < count; ++i) {
            values[i] = Ref::borrow(PyTuple_GET_ITEM(args, i));
        }
        return bound;
    }

    if (positional > count) raise_count(positional);
    for (Py_ssize_t i = 0; i < positional; ++i) {
        values[i] = Ref::borrow(PyTuple_GET_ITEM(args, i));
    }
    Py_ssize_t unused = PyDict_Size(kwds);
    for (Py_ssize_t i = positional; i < count; ++i) {
        // Keyword dictionaries hold string keys; a lookup by an interned
        // name cannot fail other than by the key being absent.
        values[i] = Ref::borrow(PyDict_GetItem(kwds, name(i)));
        if (!values[i]) raise_count(i);
        --unused;
    }
    if (unused > 0) check_leftover_keywords(kwds, positional, bound);
    return bound;
}

void Parameters::check_leftover_keywords(
    PyObject* kwds, Py_ssize_t positional, BoundArguments& bound) const {
    const Py_ssize_t count = static_cast<Py_ssize_t>(count_);
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    while (PyDict_Next(kwds, &pos, &key, &value)) {
        if (!is_keyword_text(key)) {
            raise_format(PyExc_TypeError, "%.200s() keywords must be strings",
                         function_);
        }
        bool known = false;
        for (Py_ssize_t i = positional; i < count && !known; ++i) {
            if (spells(key, name(i))) {
                bound.values_[i] = Ref::borrow(value);
                known = true;
            }
        }
        if (known) continue;
        for (Py_ssize_t i = 0; i < positional; ++i) {
            if (spells(key, name(i))) {
                Ref text = keyword_text(key);
                raise_format(PyExc_TypeError,
                             "%s() got multiple values for keyword argument '%s'",
                             function_, bytes_text(text.get()));
            }
        }
        Ref text = keyword_text(key);
        raise_format(PyExc_TypeError,
                     "%.200s() got an unexpected keyword argument '%.200s'",
                     function_, bytes_text(text.get()));
    }
}

}  // namespace common
