/*
 * Fills and clears the two-level table of character classes that the inline lookups in the header
 * read. New code points go to the Python classifier in batches, and its answers are stored
 * together with the interpreter's own tests. A classifier must be set before the first unknown
 * code point is met, or the lookup raises RuntimeError.
 */
#include "common/python.h"
#include "forumtext/chars.h"

#include "common/error.h"

#include <memory>

namespace forumtext {

namespace {

using common::own;
using common::Ref;

using detail::blocks;
using detail::kBlock;
using detail::kCodePoints;

void clear_table() {
    for (uint32_t*& block : blocks) {
        delete[] block;
        block = nullptr;
    }
}

// U+017F is 383, so it lands in block 1 at entry 127.
void set_classes(Char c, uint32_t classes) {
    uint32_t*& block = blocks[c / kBlock];
    if (block == nullptr) {
        block = new uint32_t[kBlock];
        // The zeros matter: an entry without kKnown reads as not yet classified.
        for (Char i = 0; i < kBlock; ++i) block[i] = 0;
    }
    block[c % kBlock] = classes;
}

common::Held classifier;

uint32_t own_methods(Char c) {
#if PY_MAJOR_VERSION >= 3
    const Py_UCS4 u = c;
#else
    const Py_UNICODE u = static_cast<Py_UNICODE>(c);
#endif
    uint32_t classes = 0;
    if (Py_UNICODE_ISSPACE(u)) classes |= kSpace;
    if (Py_UNICODE_ISUPPER(u)) classes |= kUpper;
    if (Py_UNICODE_ISLOWER(u)) classes |= kLower;
    if (Py_UNICODE_ISDIGIT(u)) classes |= kDigit;
    return classes;
}

// Asks the classifier about these distinct code points and stores the
// answers.
void ask(const Text& fresh) {
    // Text whose characters are all known ends here, so it needs no classifier.
    if (fresh.empty()) return;
    if (classifier.get() == nullptr) {
        common::raise(PyExc_RuntimeError, "the text engine has no character classifier");
    }
    Ref argument = make_text(fresh);
    Ref answer = own(PyObject_CallFunctionObjArgs(classifier.get(), argument.get(), nullptr));
    if (!PyList_Check(answer.get()) ||
        PyList_GET_SIZE(answer.get()) != static_cast<Py_ssize_t>(fresh.size())) {
        common::raise(PyExc_TypeError, "the character classifier must return a list, "
                                       "one integer a character");
    }
    for (size_t i = 0; i < fresh.size(); ++i) {
        const long classes = PyLong_AsLong(PyList_GET_ITEM(answer.get(), static_cast<Py_ssize_t>(i)));
        if (classes == -1 && PyErr_Occurred()) common::throw_pending();
        // The mask keeps the classifier from setting the interpreter's bits or kKnown. Storing
        // kKnown even when no class applies stops the character from being asked about again. If a
        // later item fails to convert, the entries already stored stay valid.
        set_classes(fresh[i], (static_cast<uint32_t>(classes) & kClassifierBits) |
                                  own_methods(fresh[i]) | kKnown);
    }
}

}  // namespace

namespace detail {

uint32_t* blocks[kCodePoints / kBlock];

uint32_t classify_one(Char c) {
    // Such a value has no table entry; kKnown alone means it belongs to no class.
    if (c >= kCodePoints) return kKnown;
    ask(Text(1, c));
    return known_classes(c);
}

}  // namespace detail

void set_classifier(PyObject* callable) {
    // Dropping every block makes each character unknown again, so the new callable is asked
    // afresh.
    clear_table();
    common::hold(classifier, Ref::borrow(callable));
}

bool have_classifier() noexcept { return classifier.get() != nullptr; }

void classify(View text) {
    Text fresh;
    for (Char c : text) {
        if (c >= kCodePoints || (known_classes(c) & kKnown)) continue;
        if (fresh.find(c) == Text::npos) fresh.push_back(c);
        // A few hundred at a time: the search above stays short.
        if (fresh.size() >= 512) {
            ask(fresh);
            fresh.clear();
        }
    }
    ask(fresh);
}

bool is_space(Char c) noexcept {
#if PY_MAJOR_VERSION >= 3
    return Py_UNICODE_ISSPACE(static_cast<Py_UCS4>(c));
#else
    return Py_UNICODE_ISSPACE(static_cast<Py_UNICODE>(c));
#endif
}

}  // namespace forumtext
