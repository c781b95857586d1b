// The interpreter's internals that this code reads, in one place: private
// structure fields and private functions, each behind a named feature that
// says which versions have it, why it is read and when it can go.  All other
// code uses the published C API (and common/compat.h for what differs
// between 2.7 and 3).
//
// Include it after common/python.h.  The one exception is the translation
// unit that reads 3.11's dict keys (forumstat/records/dictkeys.cpp): it
// defines COMMON_READ_DICT_KINDS and includes this header first of all,
// because the interpreter's internal dict header asks for the core build
// flag, which must come before Python.h and changes other parts of it too.
#pragma once

#include <patchlevel.h>  // the version alone, so that this may precede Python.h

// 2.7's dicts: an open-addressing table of PyDictEntry (hash, key, value)
// with the probe sequence of dictobject.c, both in its public header.
// forumstat's record fast paths walk that sequence themselves to find one of
// our byte-string keys among a JSON record's unicode keys by their text,
// without the decoding of the byte string that the interpreter's comparison
// does at every probe, and prefetch the entries of records further ahead.
// Python 3 keeps its table private (see COMMON_HAVE_DICT_KINDS).  Goes with
// 2.7.
//
// 2.7's default encoding: PyUnicode_GetDefaultEncoding returns the address
// of a buffer of the interpreter's own, which sys.setdefaultencoding
// overwrites in place, so that the address is taken once and the text read
// at every comparison of a byte string with a unicode string.  3's is always
// UTF-8.  Goes with 2.7.
//
// 2.7's traceback entry takes its line from the frame's f_lineno; 3 from
// the line of the frame's code, which our code objects start at.  Goes with
// 2.7.
#if PY_MAJOR_VERSION < 3
#define COMMON_HAVE_DICT_TABLE 1
#define COMMON_HAVE_DEFAULT_ENCODING_BUFFER 1
#define COMMON_HAVE_FRAME_LINE_FIELD 1
#endif

// 3.11's dict keys record whether every key is an exact str (DK_IS_UNICODE
// of internal/pycore_dict.h), which the interpreter clears for good when a
// key of another type is stored: a lookup of a str in such a dict compares
// str with str and runs no Python code, so a field can be read once and
// counted in place of the ordinary subscript and dict operations.  3.12 and
// 3.13 keep the same mark (dk_kind, read through the same macro of each
// version's own header), cleared the same way by insertdict's move to
// general keys.  The keys object's layout (its index table, where its
// entries start, an entry's fields) is taken from the same header for the
// walks' prefetch hints (forumstat/records/dictkeys.h).  The layout changes
// from one minor version to the next: any
// other 3.x takes the ordinary operations.  Add a version here only after
// reading its pycore_dict.h (and tests/test_fast_paths.py's table of the
// active paths); goes when 3.13 does.
#if PY_MAJOR_VERSION == 3 && PY_MINOR_VERSION >= 11 && PY_MINOR_VERSION <= 13
#define COMMON_HAVE_DICT_KINDS 1
#endif

// 3.9's heap types record the module that made them (ht_module, set by
// PyType_FromModuleAndSpec), which a class statement never sets: the test
// that tells a type of a C module from a class written in Python.
// PyType_GetModule would raise for the latter.  Goes with 3.8 (then always
// there).
#if PY_VERSION_HEX >= 0x03090000
#define COMMON_HAVE_HEAP_TYPE_MODULE 1
#endif

// 3.12 counts the depth of Python frames apart from that of C calls: the
// interpreter's frames against sys.getrecursionlimit() in the thread
// state's py_recursion_remaining, Py_EnterRecursiveCall against a fixed C
// limit of its own (10,000 levels on 3.13, more than a small thread stack
// holds).  A step of ours that stands where a generator's frame would (the
// phrase filter) counts itself in the first as well, so that a chain of
// them ends in RecursionError at the limit Python code would reach, as on
// 2.7 and 3.11, where one count serves both.  The field is in the public
// cpython/pystate.h, with no call to reach it; goes if one is published.
#if PY_VERSION_HEX >= 0x030C0000
#define COMMON_HAVE_SEPARATE_PYTHON_DEPTH 1
#endif

// 3.6 to 3.13 give each dict a version (ma_version_tag of the public
// PyDictObject), drawn afresh from one counter of the interpreter at every
// change of the dict: a lookup in a dict whose version has not moved finds
// what it found before, which is how the interpreter's own cached global
// reads stay right.  geodist reuses its lookups of `math.<name>` the same
// way.  Deprecated in 3.12, whose dict watchers are the published way;
// taken on 3.11 to 3.13, the versions whose headers were read.  Goes with
// 3.13.
#if PY_VERSION_HEX >= 0x030B0000 && PY_VERSION_HEX < 0x030E0000
#define COMMON_HAVE_DICT_VERSION 1
#endif

#if defined(COMMON_READ_DICT_KINDS) && defined(COMMON_HAVE_DICT_KINDS)
#define Py_BUILD_CORE_MODULE 1
#endif

#include "common/python.h"

#if defined(COMMON_READ_DICT_KINDS) && defined(COMMON_HAVE_DICT_KINDS)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#pragma GCC diagnostic ignored "-Wextra"
#if PY_MINOR_VERSION == 12
// 3.12's internal headers reach pycore_atomic.h, whose C11 <stdatomic.h>
// branch does not compile as C++; its other branch, GCC's __atomic
// builtins, has the same layout and is what it falls back to without
// C11 atomics.  Only this translation unit sees it, and it reads no atomic
// field.  3.13's headers are C++ throughout; goes with 3.12.
#undef HAVE_STD_ATOMIC
#endif
#include "internal/pycore_dict.h"
#pragma GCC diagnostic pop
#endif

#include <cstddef>

namespace common {

// `type`'s attribute `name` as the interpreter's special-method lookup and
// the generic attribute lookup find it along the method resolution order,
// without running a descriptor or any other code; borrowed, or null with no
// exception set.  _PyType_Lookup is private on every version and there is
// no published call that does the same without running code: it goes when
// one is published.
inline PyObject* type_lookup(PyTypeObject* type, PyObject* name) noexcept {
    return _PyType_Lookup(type, name);
}

// The C function of the method `name` that a C type defines and that takes
// no argument (METH_NOARGS), from the method descriptor's table entry; null
// where the type's attribute is anything else.  For a static type, which no
// code can change, calling it on an exact instance is what the method's
// call does.  PyMethodDescrObject is public on 2.7 and 3, the type of
// method descriptors only on 3: 2.7 always gives null.
inline PyCFunction noargs_method_function(PyTypeObject* type, PyObject* name) noexcept {
#if PY_MAJOR_VERSION >= 3
    PyObject* method = type_lookup(type, name);
    if (method == nullptr || Py_TYPE(method) != &PyMethodDescr_Type) return nullptr;
    PyMethodDef* definition = reinterpret_cast<PyMethodDescrObject*>(method)->d_method;
    return definition->ml_flags == METH_NOARGS ? definition->ml_meth : nullptr;
#else
    (void)type;
    (void)name;
    return nullptr;
#endif
}

// The C name of a built-in function object (an exact or derived
// PyCFunction), from its method table entry: reading `__name__` would make
// a new str.  PyCFunctionObject is public on 2.7 and in the non-limited API
// of 3 (cpython/methodobject.h); it goes if the struct ever becomes opaque.
inline const char* builtin_function_name(PyObject* function) noexcept {
    return reinterpret_cast<PyCFunctionObject*>(function)->m_ml->ml_name;
}

// The name of the module that made a built-in function (its `__module__`:
// a str, or null for none), from the same struct; borrowed.  On 2.7 a
// module's functions are bound to no object of the module, so their
// module's name is what tells them apart.
inline PyObject* builtin_function_module(PyObject* function) noexcept {
    return reinterpret_cast<PyCFunctionObject*>(function)->m_module;
}

// Whether a heap type was made by a C module for itself (see
// COMMON_HAVE_HEAP_TYPE_MODULE); always false before 3.9.
inline bool heap_type_has_module(PyTypeObject* heap_type) noexcept {
#ifdef COMMON_HAVE_HEAP_TYPE_MODULE
    return reinterpret_cast<PyHeapTypeObject*>(heap_type)->ht_module != nullptr;
#else
    (void)heap_type;
    return false;
#endif
}

// Gives a new frame the line that its traceback entry shows (see
// COMMON_HAVE_FRAME_LINE_FIELD); on 3 the frame's code already holds it.
inline void set_frame_line(PyFrameObject* frame, int line) noexcept {
#ifdef COMMON_HAVE_FRAME_LINE_FIELD
    frame->f_lineno = line;
#else
    (void)frame;
    (void)line;
#endif
}

// Counts one Python frame's worth of depth against the recursion limit, as
// the interpreter does when it enters a frame (see
// COMMON_HAVE_SEPARATE_PYTHON_DEPTH): false, with RecursionError set, at
// the limit.  Where one count serves C calls and frames alike, the caller's
// Py_EnterRecursiveCall does it all and this always succeeds.  Each
// success is matched by leave_python_depth().
inline bool enter_python_depth() noexcept {
#ifdef COMMON_HAVE_SEPARATE_PYTHON_DEPTH
    PyThreadState* thread = PyThreadState_Get();
    if (thread->py_recursion_remaining <= 0) {
        PyErr_SetString(PyExc_RecursionError, "maximum recursion depth exceeded");
        return false;
    }
    --thread->py_recursion_remaining;
#endif
    return true;
}

inline void leave_python_depth() noexcept {
#ifdef COMMON_HAVE_SEPARATE_PYTHON_DEPTH
    ++PyThreadState_Get()->py_recursion_remaining;
#endif
}

// Whether the calls that a general path would make now, up to `levels` of
// Python frames or C calls deep, all stay below the interpreter's recursion
// limits, so that none of them would raise RecursionError: a fast path that
// makes none of those calls takes the general path where one could.  The
// counts are fields of the public PyThreadState (cpython/pystate.h on 3):
// one count before 3.12, two from then on (see
// COMMON_HAVE_SEPARATE_PYTHON_DEPTH), 2.7's depth against its limit; read
// here because no call reads them without raising.
inline bool below_recursion_limits(int levels) noexcept {
    PyThreadState* thread = PyThreadState_Get();
#if defined(COMMON_HAVE_SEPARATE_PYTHON_DEPTH)
    return thread->py_recursion_remaining > levels && thread->c_recursion_remaining > levels;
#elif PY_VERSION_HEX >= 0x030B0000
    return thread->recursion_remaining > levels;
#else
    return thread->recursion_depth + levels < Py_GetRecursionLimit();
#endif
}

// Whether this thread has a trace or a profile function (sys.settrace,
// sys.setprofile), which sees every frame of Python code that runs: a fast
// path that skips such frames takes the general path while one is set.  The
// fields of the public PyThreadState that the interpreter itself tests.
inline bool thread_is_traced() noexcept {
    PyThreadState* thread = PyThreadState_Get();
    return thread->c_tracefunc != nullptr || thread->c_profilefunc != nullptr;
}

#ifdef COMMON_HAVE_DICT_VERSION
// The version of an exact dict (see COMMON_HAVE_DICT_VERSION).
inline unsigned long long dict_version(PyObject* exact_dict) noexcept {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    return reinterpret_cast<PyDictObject*>(exact_dict)->ma_version_tag;
#pragma GCC diagnostic pop
}
#endif

#ifdef COMMON_HAVE_DICT_TABLE

// One slot of a dict's table: me_hash, me_key, me_value.  An active entry
// has a value; a deleted one a key (a dummy) and no value; a free one
// neither.
using DictEntry = PyDictEntry;

// The table of an exact dict, and the mask of its size (a power of two,
// less one) that the probe sequence reduces indices by.
struct DictTable {
    DictEntry* entries;
    std::size_t mask;
};

inline DictTable dict_table(PyObject* exact_dict) noexcept {
    PyDictObject* dict = reinterpret_cast<PyDictObject*>(exact_dict);
    return {dict->ma_table, static_cast<std::size_t>(dict->ma_mask)};
}

// Where in a dict object its own table of PyDict_MINSIZE slots lies, which a
// dict of up to five keys uses; and the size of the fields before its
// lookup function, which its probes read.
constexpr std::size_t kDictSmallTableOffset = offsetof(PyDictObject, ma_smalltable);
constexpr std::size_t kDictHeaderSize = offsetof(PyDictObject, ma_lookup);

// The hash of an exact str or exact unicode, as cached in the object once
// computed (-1 until then).
inline long cached_text_hash(PyObject* text) noexcept {
    if (PyString_CheckExact(text)) return reinterpret_cast<PyStringObject*>(text)->ob_shash;
    return reinterpret_cast<PyUnicodeObject*>(text)->hash;
}

#endif  // COMMON_HAVE_DICT_TABLE

#ifdef COMMON_HAVE_DEFAULT_ENCODING_BUFFER
// The interpreter's buffer of the default encoding's name (see above):
// its address, for the life of the process.
inline const char* default_encoding_buffer() noexcept { return PyUnicode_GetDefaultEncoding(); }
#endif

#if defined(COMMON_READ_DICT_KINDS) && defined(COMMON_HAVE_DICT_KINDS)
// Whether every key of `exact_dict` is an exact str, by the mark of its keys
// table (see COMMON_HAVE_DICT_KINDS).  A split table (an instance's
// attributes) holds str keys only, and is marked as such too.
inline bool dict_keys_all_str(PyObject* exact_dict) noexcept {
    return DK_IS_UNICODE(reinterpret_cast<PyDictObject*>(exact_dict)->ma_keys);
}
#endif

}  // namespace common
