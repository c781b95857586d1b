#include "common/python.h"
#include "forumstat/filters.h"

#include "common/call.h"
#include "common/entry.h"
#include "common/error.h"
#include "common/internals.h"
#include "common/module.h"
#include "common/trace.h"
#include "forumstat/constants.h"

namespace forumstat {

using common::own;
using common::Ref;
using common::Trace;

namespace {

// Both filters fail at the line of the step that uses them.
constexpr int kPunctuationLine = 90;
constexpr int kNpLine = 35;

// Readies a type made by `fill`.  The types are static and live as long as
// the process.  Start-up does this once, before it creates the functions
// that make filters: readying can run Python code (a collection inside
// PyType_Ready runs weakref callbacks, which may release the interpreter
// lock), so no other thread may reach a type that is half ready.  A
// failed PyType_Ready clears its own mark and may be tried again by a
// later import.
template <class Fill>
void ready_type(PyTypeObject& type, Fill&& fill) {
    if (type.tp_flags & Py_TPFLAGS_READY) return;
    if (type.tp_name == nullptr) {
        common::set_static_refcount(type);  // static: never deallocated
        fill(type);
    }
    common::check(PyType_Ready(&type));
}

// ---- the punctuation filter: (word not in string.punctuation for word in phrase)

struct PunctuationFilter {
    PyObject_HEAD
    PyObject* phrase;  // owned until the first step turns it into `words`
    PyObject* words;   // owned iterator over the phrase
    bool finished;     // exhausted or failed: yields nothing more
    bool running;      // a step is under way
};

PunctuationFilter* as_punctuation_filter(PyObject* self) {
    return reinterpret_cast<PunctuationFilter*>(self);
}

// One step: the truth of the next word not being in string.punctuation, as
// a new reference to True or False, or an empty Ref at the end of the phrase.
Ref punctuation_step(PunctuationFilter* filter) {
    if (filter->words == nullptr) {
        Ref words = own(PyObject_GetIter(filter->phrase));
        common::hold(filter->words, std::move(words));
        common::hold(filter->phrase, Ref());
    }
    // Our own reference: the iterator runs arbitrary code.
    Ref words = Ref::borrow(filter->words);
    Ref word = Ref::steal(PyIter_Next(words.get()));
    if (!word) {
        if (PyErr_Occurred()) common::throw_pending();
        return Ref();
    }
    Ref string = common::lookup_global(k.string);
    Ref punctuation = common::attribute(string.get(), k.punctuation);
    const bool is_punctuation =
        common::check(PySequence_Contains(punctuation.get(), word.get())) != 0;
    return Ref::borrow(is_punctuation ? Py_False : Py_True);
}

PyObject* punctuation_next(PyObject* self) noexcept {
    PunctuationFilter* filter = as_punctuation_filter(self);
    if (filter->running) {
        // Reached again from inside its own step (through gc, say): a
        // generator refuses this rather than advancing its iterator twice.
        PyErr_SetString(PyExc_ValueError, "generator already executing");
        return nullptr;
    }
    if (filter->finished) return nullptr;
    filter->running = true;
    Trace trace("genexpr", kPunctuationLine);
    PyObject* result = common::guard(trace, [&] {
        // The word iterator can be another filter (through itertools.chain,
        // say), and a chain of them recurses on the C stack: counted against
        // the recursion limit as a generator's frame is, it ends in
        // RuntimeError rather than in a stack overflow, at the depth where a
        // chain of generators would (common/internals.h on 3.12 and later).
        if (!common::enter_python_depth()) common::throw_pending();
        struct LeaveDepth {
            ~LeaveDepth() { common::leave_python_depth(); }
        } leave_depth;
        common::check(Py_EnterRecursiveCall(""));
        struct Leave {
            ~Leave() { Py_LeaveRecursiveCall(); }
        } leave;
        return punctuation_step(filter);
    });
    filter->running = false;
    if (result == nullptr) {
        filter->finished = true;
        common::hold(filter->phrase, Ref());
        common::hold(filter->words, Ref());
    }
    return result;
}

int punctuation_traverse(PyObject* self, visitproc visit, void* arg) {
    PunctuationFilter* filter = as_punctuation_filter(self);
    Py_VISIT(filter->phrase);
    Py_VISIT(filter->words);
    return 0;
}

int punctuation_clear(PyObject* self) {
    PunctuationFilter* filter = as_punctuation_filter(self);
    common::hold(filter->phrase, Ref());
    common::hold(filter->words, Ref());
    return 0;
}

void punctuation_dealloc(PyObject* self) {
    PyObject_GC_UnTrack(self);
    punctuation_clear(self);
    PyObject_GC_Del(self);
}

PyTypeObject punctuation_filter_type;

void fill_punctuation_filter_type(PyTypeObject& type) {
    type.tp_name = "forumstat.punctuation_filter";
    type.tp_basicsize = sizeof(PunctuationFilter);
    type.tp_dealloc = punctuation_dealloc;
    type.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC;
    type.tp_traverse = punctuation_traverse;
    type.tp_clear = punctuation_clear;
    type.tp_iter = PyObject_SelfIter;
    type.tp_iternext = punctuation_next;
}

// ---- the noun-phrase filter: lambda x: x.label() == "NP"

struct NpFilter {
    PyObject_HEAD
};

PyObject* np_filter_call(PyObject*, PyObject* args, PyObject* kwds) noexcept {
    // Checked as the interpreter checks a one-argument built-in, before the
    // body runs, so these errors carry no entry of the filter.
    if (kwds != nullptr && PyDict_Size(kwds) != 0) {
        PyErr_Format(PyExc_TypeError, "%.200s() takes no keyword arguments",
                     common::constant_text(k.np_filter_name));
        return nullptr;
    }
    const Py_ssize_t given = PyTuple_GET_SIZE(args);
    if (given != 1) {
        PyErr_Format(PyExc_TypeError, "%.200s() takes exactly one argument (%zd given)",
                     common::constant_text(k.np_filter_name), given);
        return nullptr;
    }
    Trace trace("forumstat.get_most_active_topics.lambda1", kNpLine);
    return common::guard(trace, [&] {
        PyObject* x = PyTuple_GET_ITEM(args, 0);
        Ref label_method = common::attribute(x, k.label);
        Ref label = own(PyObject_CallObject(label_method.get(), nullptr));
        return own(PyObject_RichCompare(label.get(), k.np, Py_EQ));
    });
}

// The attributes that a function object shows; all read-only.
PyObject* np_filter_name(PyObject*, void*) { return Ref::borrow(k.np_filter_name).release(); }
PyObject* np_filter_qualname(PyObject*, void*) {
    return Ref::borrow(k.np_filter_qualname).release();
}
PyObject* np_filter_module(PyObject*, void*) {
    return Ref::borrow(common::module_context().name.get()).release();
}
PyObject* np_filter_globals(PyObject*, void*) {
    return Ref::borrow(common::module_context().dict.get()).release();
}

PyGetSetDef np_filter_getset[] = {
    {const_cast<char*>("__name__"), np_filter_name, nullptr, nullptr, nullptr},
    {const_cast<char*>("__qualname__"), np_filter_qualname, nullptr, nullptr, nullptr},
    {const_cast<char*>("__module__"), np_filter_module, nullptr, nullptr, nullptr},
    {const_cast<char*>("__globals__"), np_filter_globals, nullptr, nullptr, nullptr},
    {const_cast<char*>("func_globals"), np_filter_globals, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

void np_filter_dealloc(PyObject* self) { PyObject_Del(self); }

PyTypeObject np_filter_type;

// No tp_doc: the type's `__doc__` is then None, and so the filter's.
void fill_np_filter_type(PyTypeObject& type) {
    type.tp_name = "forumstat.np_filter";
    type.tp_basicsize = sizeof(NpFilter);
    type.tp_dealloc = np_filter_dealloc;
    type.tp_flags = Py_TPFLAGS_DEFAULT;
    type.tp_call = np_filter_call;
    type.tp_getset = np_filter_getset;
}

}  // namespace

void ready_punctuation_filter_type() {
    ready_type(punctuation_filter_type, fill_punctuation_filter_type);
}

void ready_np_filter_type() { ready_type(np_filter_type, fill_np_filter_type); }

Ref make_punctuation_filter(PyObject* phrase) {
    PunctuationFilter* filter = PyObject_GC_New(PunctuationFilter, &punctuation_filter_type);
    if (filter == nullptr) common::throw_pending();
    filter->phrase = Ref::borrow(phrase).release();
    filter->words = nullptr;
    filter->finished = false;
    filter->running = false;
    PyObject_GC_Track(filter);
    return Ref::steal(reinterpret_cast<PyObject*>(filter));
}

Ref make_np_filter() {
    return own(reinterpret_cast<PyObject*>(PyObject_New(NpFilter, &np_filter_type)));
}

}  // namespace forumstat
