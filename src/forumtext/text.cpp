/*
 * Moves text between the interpreter's string objects and the engine's UTF-32 buffers, with one
 * branch for 3 and one for 2.7. append_text does the reading, and read_tokens reaches it through
 * read_text for each list item; make_text does the writing, and make_list calls it for each token.
 * Input of the wrong type makes read_tokens return false, while a pending interpreter error leaves
 * check_signals as an exception.
 */
#include "common/python.h"
#include "forumtext/text.h"

#include "common/error.h"

#include <algorithm>

namespace forumtext {

using common::own;
using common::Ref;

bool is_text(PyObject* object) noexcept { return PyUnicode_CheckExact(object); }

void append_text(PyObject* object, Py_ssize_t start, Py_ssize_t end, Text& out) {
#if PY_MAJOR_VERSION >= 3
#if PY_VERSION_HEX < 0x030C0000
    // Before 3.12 a string may still lack its compact form, which the length, kind and data macros
    // below rely on.
    common::check(PyUnicode_READY(object));
#endif
    const Py_ssize_t length = PyUnicode_GET_LENGTH(object);
    // With length 5, bounds 7 and 2 both become 5, an empty range; read_text's huge end becomes
    // the length.
    start = std::max<Py_ssize_t>(0, std::min(start, length));
    end = std::max(start, std::min(end, length));
    const int kind = PyUnicode_KIND(object);
    const void* data = PyUnicode_DATA(object);
    const size_t at = out.size();
    out.resize(at + static_cast<size_t>(end - start));
    Char* target = &out[at];
    switch (kind) {
        case PyUnicode_1BYTE_KIND: {
            const Py_UCS1* p = static_cast<const Py_UCS1*>(data);
            for (Py_ssize_t i = start; i < end; ++i) *target++ = p[i];
            break;
        }
        case PyUnicode_2BYTE_KIND: {
            const Py_UCS2* p = static_cast<const Py_UCS2*>(data);
            for (Py_ssize_t i = start; i < end; ++i) *target++ = p[i];
            break;
        }
        default: {
            const Py_UCS4* p = static_cast<const Py_UCS4*>(data);
            for (Py_ssize_t i = start; i < end; ++i) *target++ = p[i];
            break;
        }
    }
#else
    // A wide build: its code units are code points.
    const Py_ssize_t length = PyUnicode_GET_SIZE(object);
    start = std::max<Py_ssize_t>(0, std::min(start, length));
    end = std::max(start, std::min(end, length));
    const Py_UNICODE* p = PyUnicode_AS_UNICODE(object);
    out.append(reinterpret_cast<const Char*>(p + start), static_cast<size_t>(end - start));
#endif
}

Ref make_text(View text) {
#if PY_MAJOR_VERSION >= 3
    Char widest = 0;
    for (Char c : text) widest = std::max(widest, c);
    // An ASCII-only object stores one byte per character, so the code points can be narrowed
    // straight into it.
    if (widest < 0x80) {
        Ref made = own(PyUnicode_New(static_cast<Py_ssize_t>(text.size()), 0x7F));
        Py_UCS1* p = PyUnicode_1BYTE_DATA(made.get());
        for (size_t i = 0; i < text.size(); ++i) p[i] = static_cast<Py_UCS1>(text[i]);
        return made;
    }
    // This call finds the widest code point itself and picks the narrowest storage that holds it.
    return own(PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, text.data(),
                                         static_cast<Py_ssize_t>(text.size())));
#else
    static_assert(sizeof(Py_UNICODE) == sizeof(Char), "a wide-unicode build");
    return own(PyUnicode_FromUnicode(reinterpret_cast<const Py_UNICODE*>(text.data()),
                                     static_cast<Py_ssize_t>(text.size())));
#endif
}

void check_signals(size_t step, size_t every) {
    // Step 0 also checks; `every` must not be zero, as it is the divisor.
    if (step % every == 0 && PyErr_CheckSignals() < 0) common::throw_pending();
}

Ref make_list(const Tokens& tokens) {
    Ref list = own(PyList_New(static_cast<Py_ssize_t>(tokens.size())));
    for (size_t i = 0; i < tokens.size(); ++i) {
        // The list takes over the reference, hence release(). Slots not yet filled are null, which
        // the list's destruction accepts if make_text throws midway.
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), make_text(tokens[i]).release());
    }
    return list;
}

bool read_tokens(PyObject* list, Tokens& tokens) {
    tokens.clear();
    if (!PyList_Check(list)) return false;
    Text token;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
        PyObject* item = PyList_GET_ITEM(list, i);
        if (!is_text(item)) {
            // Drops the tokens added before the bad item, so false always comes with an empty
            // `tokens`.
            tokens.clear();
            return false;
        }
        read_text(item, token);
        tokens.add(token);
    }
    return true;
}

}  // namespace forumtext
