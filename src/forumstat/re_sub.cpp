#include "common/python.h"
#include "forumstat/re_sub.h"

#include "common/error.h"
#include "common/internals.h"
#include "forumstat/builtins.h"
#include "forumstat/constants.h"
#include "forumstat/records/dictkeys.h"

#include <cstring>

// What `re.sub(pattern, repl, string)` runs for a compiled pattern, in the
// re/__init__.py of 3.11, 3.12 and 3.13 (the versions read for it):
//
//     sub:       _compile(pattern, flags).sub(repl, string, count)
//     _compile:  isinstance(flags, RegexFlag)
//                3.11: _cache[type(pattern), pattern, flags], a miss
//                3.12, 3.13: _cache2[type(pattern), pattern, flags], a miss,
//                    then _cache.pop((type(pattern), pattern, flags), None)
//                isinstance(pattern, Pattern); `if flags`; return pattern
//
// with count and flags 0 (3.11, 3.12: positional defaults; 3.13: keyword-only
// defaults holding an int subclass of value 0).  The C work is then the
// pattern's own sub.  Everything those lines read is checked before each
// title, so that they would run no code of anyone's, change nothing and
// reach that C work: the function and its code, defaults and globals; the
// globals and builtins they read (through the dicts' versions, which move at
// every change, and the all-str mark, under which a lookup runs no code);
// the types whose slots isinstance, hash and truth would call; no key in the
// caches that the lookups could find or compare with code of its own (keys
// made by `re` itself are (type, pattern, flags) of a pattern compiled from
// text); no trace or profile function; room below the recursion limits.
// The dicts' versions and the all-str mark are what 3.11 to 3.13 keep.
#if defined(COMMON_HAVE_DICT_VERSION) && defined(COMMON_HAVE_DICT_KINDS)
#define FORUMSTAT_STDLIB_RE_SUB 1
#endif

namespace forumstat {

using common::own;
using common::Ref;

namespace {

#ifdef FORUMSTAT_STDLIB_RE_SUB

// 3.12 added `_cache2`, looked up before `_cache`.
constexpr bool kTwoCaches = PY_VERSION_HEX >= 0x030C0000;
// How deep re.sub's own calls go (its frame, _compile's, isinstance and the
// pattern's sub), with room to spare.
constexpr int kCallDepth = 16;
// The flags that re.compile gives a pattern of str: re.UNICODE.
constexpr long kUnicodeFlag = 32;

PyFunctionObject* as_function(PyObject* function) {
    return reinterpret_cast<PyFunctionObject*>(function);
}

// `dict[name]` for a dict whose keys are all str: runs no code; borrowed, or
// null where absent.
PyObject* item(PyObject* dict, PyObject* name) {
    return PyDict_GetItem(dict, name);
}

// Whether `code` was compiled from the interpreter's own re/__init__.py, in
// the standard library under sys.base_prefix.
bool from_stdlib_re_file(PyObject* code) {
    PyObject* base = PySys_GetObject("base_prefix");
    if (base == nullptr || !PyUnicode_CheckExact(base)) return false;
    Ref expected = Ref::steal(PyUnicode_FromFormat("%U/lib/python%d.%d/re/__init__.py", base,
                                                  PY_MAJOR_VERSION, PY_MINOR_VERSION));
    if (!expected) {
        PyErr_Clear();
        return false;
    }
    PyObject* file = reinterpret_cast<PyCodeObject*>(code)->co_filename;
    return PyUnicode_CheckExact(file) && PyUnicode_Compare(file, expected.get()) == 0;
}

// Whether the int `value` is 0.  An int subclass holds its value as an int
// does, and converts without calling code.
bool is_int_zero(PyObject* value) {
    if (!PyLong_Check(value)) return false;
    int overflow = 0;
    return PyLong_AsLongAndOverflow(value, &overflow) == 0 && overflow == 0;
}

class StdlibRe {
  public:
    void learn(PyObject* re_module);
    bool learned() const { return sub_code_ != nullptr; }
    PyObject* pattern_type() const { return pattern_type_; }

    // Whether `sub(pattern, " ", text)` for an exact bracket pattern and
    // an exact str would now run only what the header above says.
    bool allows(PyObject* sub);

  private:
    bool kwdefaults_unchanged();
    bool validate();
    bool cache_has_no_match(PyObject* cache, int which);
    bool flags_run_no_code() const;

    // Learnt at start-up, held for good.
    common::Held dict_;  // re's module dictionary
    common::Held sub_code_;
    common::Held sub_defaults_;
    common::Held sub_kwdefaults_;
    unsigned long long kwdefaults_version_ = 0;
    common::Held compile_code_;
    common::Held pattern_type_;
    common::Held flags_;  // the flags (and count) that sub passes on
    PyObject* type_instancecheck_ = nullptr;  // of static types: never freed
    PyObject* object_class_ = nullptr;

    // The last validation: borrowed objects that re's dictionary (or what
    // it holds) keeps alive while its version stands.
    bool validated_ = false;
    unsigned long long dict_version_ = 0;
    unsigned long long builtins_version_ = 0;
    PyObject* compile_ = nullptr;
    PyObject* builtins_ = nullptr;
    PyObject* regex_flag_ = nullptr;
    PyObject* caches_[2] = {nullptr, nullptr};
    // Each cache's version when last read through, and what that found.
    bool cache_read_[2] = {false, false};
    unsigned long long cache_version_[2] = {0, 0};
    bool cache_clear_[2] = {false, false};
};

StdlibRe stdlib_re;

void StdlibRe::learn(PyObject* re_module) {
    if (!PyModule_CheckExact(re_module)) return;
    PyObject* dict = PyModule_GetDict(re_module);
    if (!records::keys_are_all_str(dict)) return;
    PyObject* sub = item(dict, k.sub);
    PyObject* compile = item(dict, k.re_compile_function);
    PyObject* pattern_type = item(dict, k.Pattern);
    if (sub == nullptr || compile == nullptr || pattern_type == nullptr) return;
    if (!PyFunction_Check(sub) || !PyFunction_Check(compile)) return;
    if (as_function(sub)->func_globals != dict || as_function(compile)->func_globals != dict) return;
    if (!is_fixed_c_type(pattern_type)) return;
    PyObject* code = as_function(sub)->func_code;
    if (!from_stdlib_re_file(code) || !from_stdlib_re_file(as_function(compile)->func_code)) return;

    // count and flags as a call with three arguments leaves them.
    const PyCodeObject* sub_code = reinterpret_cast<PyCodeObject*>(code);
    PyObject* defaults = as_function(sub)->func_defaults;
    PyObject* kwdefaults = as_function(sub)->func_kwdefaults;
    PyObject* count = nullptr;
    PyObject* flags = nullptr;
    const int varargs = sub_code->co_flags & (CO_VARARGS | CO_VARKEYWORDS);
    if (sub_code->co_argcount == 5 && sub_code->co_kwonlyargcount == 0 && varargs == 0 &&
        kwdefaults == nullptr && defaults != nullptr && PyTuple_CheckExact(defaults) &&
        PyTuple_GET_SIZE(defaults) == 2) {
        count = PyTuple_GET_ITEM(defaults, 0);
        flags = PyTuple_GET_ITEM(defaults, 1);
    } else if (sub_code->co_argcount == 3 && sub_code->co_kwonlyargcount == 2 &&
               varargs == CO_VARARGS && defaults == nullptr && kwdefaults != nullptr &&
               PyDict_CheckExact(kwdefaults) && PyDict_GET_SIZE(kwdefaults) == 2 &&
               records::keys_are_all_str(kwdefaults)) {
        count = item(kwdefaults, k.count);
        flags = item(kwdefaults, k.flags);
    }
    if (count == nullptr || count != flags || !is_int_zero(flags)) return;

    common::hold(dict_, Ref::borrow(dict));
    common::hold(sub_defaults_, Ref::borrow(defaults));
    common::hold(sub_kwdefaults_, Ref::borrow(kwdefaults));
    if (kwdefaults != nullptr) kwdefaults_version_ = common::dict_version(kwdefaults);
    common::hold(compile_code_, Ref::borrow(as_function(compile)->func_code));
    common::hold(pattern_type_, Ref::borrow(pattern_type));
    common::hold(flags_, Ref::borrow(flags));
    type_instancecheck_ = common::type_lookup(&PyType_Type, k.instancecheck);
    object_class_ = common::type_lookup(&PyBaseObject_Type, k.class_);
    validated_ = false;
    common::hold(sub_code_, Ref::borrow(code));  // last: what `learned` tells
}

// Whether 3.13's keyword defaults, changed since last read, hold again
// count and flags as learnt (and nothing else).
bool StdlibRe::kwdefaults_unchanged() {
    PyObject* kwdefaults = sub_kwdefaults_;
    if (PyDict_GET_SIZE(kwdefaults) != 2 || !records::keys_are_all_str(kwdefaults) ||
        item(kwdefaults, k.count) != flags_ || item(kwdefaults, k.flags) != flags_) {
        return false;
    }
    kwdefaults_version_ = common::dict_version(kwdefaults);
    return true;
}

bool StdlibRe::allows(PyObject* sub) {
    if (!learned() || !PyFunction_Check(sub)) return false;
    const PyFunctionObject* function = as_function(sub);
    if (function->func_code != sub_code_ || function->func_globals != dict_ ||
        function->func_defaults != sub_defaults_ || function->func_kwdefaults != sub_kwdefaults_) {
        return false;
    }
    if (sub_kwdefaults_ != nullptr && common::dict_version(sub_kwdefaults_) != kwdefaults_version_ &&
        !kwdefaults_unchanged()) {
        return false;
    }
    if (common::thread_is_traced() || !common::below_recursion_limits(kCallDepth)) return false;
    const bool unchanged = validated_ && common::dict_version(dict_) == dict_version_ &&
                           common::dict_version(builtins_) == builtins_version_;
    if (!unchanged && !validate()) return false;
    if (as_function(compile_)->func_code != compile_code_) return false;
    for (int which = 0; which < (kTwoCaches ? 2 : 1); ++which) {
        if (!cache_has_no_match(caches_[which], which)) return false;
    }
    return flags_run_no_code();
}

// Reads what sub and _compile find under their global names (all of them
// from re's dictionary, or from _compile's builtins).
bool StdlibRe::validate() {
    validated_ = false;
    PyObject* dict = dict_;
    if (!records::keys_are_all_str(dict)) return false;
    PyObject* compile = item(dict, k.re_compile_function);
    if (compile == nullptr || !PyFunction_Check(compile) ||
        as_function(compile)->func_globals != dict) {
        return false;
    }
    PyObject* builtins = as_function(compile)->func_builtins;
    if (!PyDict_CheckExact(builtins) || !records::keys_are_all_str(builtins)) return false;
    if (item(dict, k.isinstance) != nullptr || item(dict, k.type) != nullptr) return false;
    PyObject* isinstance = item(builtins, k.isinstance);
    if (isinstance == nullptr || !is_builtin(isinstance, "isinstance")) return false;
    if (item(builtins, k.type) != reinterpret_cast<PyObject*>(&PyType_Type)) return false;
    PyObject* regex_flag = item(dict, k.RegexFlag);
    if (regex_flag == nullptr || !PyType_Check(regex_flag)) return false;
    if (item(dict, k.Pattern) != pattern_type_) return false;
    PyObject* caches[2] = {item(dict, kTwoCaches ? k.re_cache2 : k.re_cache),
                           kTwoCaches ? item(dict, k.re_cache) : nullptr};
    for (int which = 0; which < (kTwoCaches ? 2 : 1); ++which) {
        if (caches[which] == nullptr || !PyDict_CheckExact(caches[which])) return false;
        if (caches[which] != caches_[which]) cache_read_[which] = false;
        caches_[which] = caches[which];
    }
    compile_ = compile;
    builtins_ = builtins;
    regex_flag_ = regex_flag;
    dict_version_ = common::dict_version(dict);
    builtins_version_ = common::dict_version(builtins);
    validated_ = true;
    return true;
}

// Whether looking up (type(pattern), pattern, flags) in `cache`, or popping
// it, misses and compares with nothing but types written in C: every key an
// exact tuple whose first item is a type of the plain metaclass `type` other
// than re.Pattern (a tuple comparison stops at its first unequal items, and
// types compare by identity).  Read through once per version of the dict.
bool StdlibRe::cache_has_no_match(PyObject* cache, int which) {
    const unsigned long long version = common::dict_version(cache);
    if (cache_read_[which] && cache_version_[which] == version) return cache_clear_[which];
    bool clear = true;
    Py_ssize_t position = 0;
    PyObject* key;
    PyObject* value;
    while (clear && PyDict_Next(cache, &position, &key, &value)) {
        clear = PyTuple_CheckExact(key) &&
                (PyTuple_GET_SIZE(key) == 0 ||
                 (Py_TYPE(PyTuple_GET_ITEM(key, 0)) == &PyType_Type &&
                  PyTuple_GET_ITEM(key, 0) != pattern_type_));
    }
    cache_read_[which] = true;
    cache_version_[which] = version;
    cache_clear_[which] = clear;
    return clear;
}

// Whether isinstance(flags, RegexFlag), hash(flags) and `if flags` call
// only the interpreter's own slots, and find flags no RegexFlag.  An exact
// int's are fixed; 3.13's int subclass is a class of Python, whose slots a
// class attribute could replace.
bool StdlibRe::flags_run_no_code() const {
    PyTypeObject* meta = Py_TYPE(regex_flag_);
    if (meta != &PyType_Type && common::type_lookup(meta, k.instancecheck) != type_instancecheck_) {
        return false;
    }
    PyTypeObject* type = Py_TYPE(flags_.get());
    if (PyType_IsSubtype(type, reinterpret_cast<PyTypeObject*>(regex_flag_))) return false;
    if (type == &PyLong_Type) return true;
    return type->tp_hash == PyLong_Type.tp_hash && type->tp_as_number != nullptr &&
           type->tp_as_number->nb_bool == PyLong_Type.tp_as_number->nb_bool &&
           type->tp_getattro == PyObject_GenericGetAttr &&
           common::type_lookup(type, k.class_) == object_class_;
}

// Whether `pattern` is an exact re.Pattern compiled from "(\[|\])" as
// re.compile compiles a str: its attributes are the C type's own, read
// without running code.
bool is_bracket_pattern(PyObject* pattern) {
    if (!stdlib_re.learned() || Py_TYPE(pattern) != reinterpret_cast<PyTypeObject*>(stdlib_re.pattern_type())) {
        return false;
    }
    Ref text = Ref::steal(PyObject_GetAttr(pattern, k.pattern));
    Ref flags = Ref::steal(PyObject_GetAttr(pattern, k.flags));
    long value = 0;
    const bool bracket = text && flags && PyUnicode_CheckExact(text.get()) &&
                         PyUnicode_Compare(text.get(), k.bracket_pattern) == 0 &&
                         common::exact_int_value(flags.get(), value) && value == kUnicodeFlag;
    PyErr_Clear();
    return bracket;
}

// `text` with each "[" and "]" replaced by one space: the pattern's sub with
// the literal " ".  The text itself where it has neither.
template <typename Char>
Ref replaced_brackets(PyObject* text, Py_ssize_t length) {
    const Char* characters = static_cast<const Char*>(PyUnicode_DATA(text));
    Py_ssize_t first = 0;
    while (first < length && characters[first] != '[' && characters[first] != ']') ++first;
    if (first == length) return Ref::borrow(text);
    Ref result = own(PyUnicode_New(length, PyUnicode_MAX_CHAR_VALUE(text)));
    Char* out = static_cast<Char*>(PyUnicode_DATA(result.get()));
    std::memcpy(out, characters, length * sizeof(Char));
    for (Py_ssize_t at = first; at < length; ++at) {
        if (out[at] == '[' || out[at] == ']') out[at] = ' ';
    }
    return result;
}

Ref replaced_brackets(PyObject* text) {
    const Py_ssize_t length = common::text_length(text);  // readies it
    if (length < 0) common::throw_pending();
    switch (PyUnicode_KIND(text)) {
        case PyUnicode_1BYTE_KIND: return replaced_brackets<Py_UCS1>(text, length);
        case PyUnicode_2BYTE_KIND: return replaced_brackets<Py_UCS2>(text, length);
        default: return replaced_brackets<Py_UCS4>(text, length);
    }
}

#endif  // FORUMSTAT_STDLIB_RE_SUB

}  // namespace

void hold_stdlib_re(PyObject* re_module) noexcept {
#ifdef FORUMSTAT_STDLIB_RE_SUB
    stdlib_re.learn(re_module);
    PyErr_Clear();
#else
    (void)re_module;
#endif
}

BracketSub::BracketSub(PyObject* pattern) : pattern_(pattern) {
#ifdef FORUMSTAT_STDLIB_RE_SUB
    bracket_pattern_ = is_bracket_pattern(pattern);
#endif
}

Ref BracketSub::operator()(PyObject* sub, PyObject* lowered) {
#ifdef FORUMSTAT_STDLIB_RE_SUB
    if (bracket_pattern_ && PyUnicode_CheckExact(lowered) && stdlib_re.allows(sub)) {
        // What the interpreter does on entering re.sub's frame: run the
        // handler of a signal that has arrived (SIGINT's KeyboardInterrupt).
        if (PyErr_CheckSignals() < 0) common::throw_pending();
        return replaced_brackets(lowered);
    }
#endif
    return own(PyObject_CallFunctionObjArgs(sub, pattern_, k.space.get(), lowered, nullptr));
}

}  // namespace forumstat
