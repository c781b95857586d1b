/*
 * Creates the extension module, fills its dictionary and hands the module to the interpreter. The
 * steps share module_context(): create_module fills it, and the importing, renaming and binding
 * steps read it, so begin_module has to come before them. A failing step throws with a Python
 * exception set, which ends the start-up at that point. startup_result then reads the same
 * context, where a failed start-up has left no module.
 */
#include "common/python.h"
#include "common/startup.h"

#include "common/error.h"

#include <cstdio>
#include <cstring>

namespace common {

namespace {

// The interpreter version the module was built for, and the running one as
// the check compares them: on 2.7 the first three characters of each (whose
// first and third must agree); on 3, whose minor versions run to two
// digits, the leading "major.minor" of each (which must be the same).
struct Versions {
    char built[16];
    char running[16];
    bool match;
};

Versions compare_versions(const char* running_version) {
    Versions v;
    std::snprintf(v.built, sizeof v.built, "%d.%d", PY_MAJOR_VERSION,
                  PY_MINOR_VERSION);
    if (!kPython3) {
        std::snprintf(v.running, sizeof v.running, "%.3s", running_version);
        v.built[3] = '\0';
        v.match = v.built[0] == v.running[0] && v.built[2] == v.running[2];
        return v;
    }
    // Digits, one dot, digits: "3.11" of "3.11.2 (main, ...)".
    std::size_t n = std::strspn(running_version, "0123456789");
    if (running_version[n] == '.') {
        // The 1 steps over the dot and the second strspn counts the minor digits: for "3.11.2", n
        // goes from 1 to 1 + 1 + 2 = 4, which keeps "3.11".
        n += 1 + std::strspn(running_version + n + 1, "0123456789");
    }
    std::snprintf(v.running, sizeof v.running, "%.*s", static_cast<int>(n),
                  running_version);
    v.match = std::strcmp(v.built, v.running) == 0;
    return v;
}

}  // namespace

void check_interpreter_version(const char* module_name,
                               const char* running_version) {
    const Versions v = compare_versions(running_version);
    if (v.match) return;

    // The longest message fits: 65 fixed characters, 100 of the name, 15 of each version and the
    // terminator make 196.
    char message[200];
    std::snprintf(message, sizeof message,
                  "compiletime version %s of module '%.100s' does not match "
                  "runtime version %s",
                  v.built, module_name, v.running);
    check(PyErr_WarnEx(PyExc_RuntimeWarning, message, 1));
}

#if PY_MAJOR_VERSION >= 3
namespace {
// The one module this shared object makes, created once: its state is ours,
// held for the life of the process, so the interpreter keeps no copy of
// its own (size -1).
PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT, nullptr, nullptr, -1, nullptr, nullptr, nullptr, nullptr, nullptr,
};
}  // namespace
#endif

void create_module(const char* name, const char* source) {
    ModuleContext& context = module_context();
#if PY_MAJOR_VERSION >= 3
    // The definition starts without a name, and PyModule_Create reads it from there, so it is set
    // first.
    module_definition.m_name = name;
    context.module = own(PyModule_Create(&module_definition));
    PyObject* module = context.module.get();
#else
    PyObject* module =
        Py_InitModule4(name, nullptr, nullptr, nullptr, PYTHON_API_VERSION);
    // Py_InitModule4 returns a borrowed reference, so the context takes a counted one of its own.
    context.module = Ref::borrow(borrowed(module));
#endif
    context.dict = Ref::borrow(PyModule_GetDict(module));
    context.source = source;
    context.builtins = Ref::borrow(borrowed(PyImport_AddModule(kBuiltinsModule)));
    // Python code run with this dictionary as its globals finds the builtins under this key.
    check(PyObject_SetAttrString(module, "__builtins__", context.builtins.get()));
    context.name = own(intern_text(name));
}

// Only the attribute changes: the context keeps the original name, which add_function still gives
// to functions made later.
void rename_as_main() {
    Ref main = own(intern_text("__main__"));
    check(PyObject_SetAttrString(module_context().module.get(), "__name__",
                                 main.get()));
}

Ref import_module(PyObject* name, PyObject* from_list) {
    ModuleContext& context = module_context();
    Ref import = own(PyObject_GetAttrString(context.builtins.get(), "__import__"));
    Ref list = from_list ? Ref::borrow(from_list) : own(PyList_New(0));
    Ref locals = own(PyDict_New());
    Ref level = own(new_int(kImportLevel));
    // The null ends the argument list, and the Refs above keep the arguments alive until the call
    // returns.
    return own(PyObject_CallFunctionObjArgs(import.get(), name, context.dict.get(),
                                            locals.get(), list.get(),
                                            level.get(), nullptr));
}

#if PY_MAJOR_VERSION >= 3

Ref import_from(PyObject* module, PyObject* name) {
    PyObject* value = PyObject_GetAttr(module, name);
    if (value != nullptr) return Ref::steal(value);
    // Only AttributeError means that the name is missing; any other error goes to the caller
    // unchanged.
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw_pending();
    PyErr_Clear();
    // A submodule that a circular import has not yet bound as an attribute
    // is read from sys.modules, as the interpreter's own `from` import does.
    Ref package = Ref::steal(PyObject_GetAttrString(module, "__name__"));
    // An unreadable name is no failure here: package stays empty and the submodule lookup is
    // skipped.
    PyErr_Clear();
    if (package && !PyUnicode_Check(package.get())) package.reset();
    if (package) {
        Ref full = own(PyUnicode_FromFormat("%U.%U", package.get(), name));
        // For package "a" and name "b" this looks up "a.b"; null without an exception means that
        // it is not there.
        if (PyObject* submodule = PyImport_GetModule(full.get())) return Ref::steal(submodule);
        if (PyErr_Occurred()) throw_pending();
    }
    Ref shown = package ? Ref::borrow(package.get())
                        : own(PyUnicode_FromString("<unknown module name>"));
    Ref path = Ref::steal(PyModule_GetFilenameObject(module));
    PyErr_Clear();
    if (path && !PyUnicode_Check(path.get())) path.reset();
    Ref message =
        path ? own(PyUnicode_FromFormat("cannot import name %R from %R (%S)", name,
                                        shown.get(), path.get()))
             : own(PyUnicode_FromFormat("cannot import name %R from %R (unknown location)",
                                        name, shown.get()));
    // An empty package or path is passed as null, which makes that attribute of the ImportError
    // None.
    PyErr_SetImportError(message.get(), package.get(), path.get());
    throw_pending();
}

#else

Ref import_from(PyObject* module, PyObject* name) {
    PyObject* value = PyObject_GetAttr(module, name);
    if (value == nullptr) {
        if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
            PyErr_Clear();
            raise_format(PyExc_ImportError, "cannot import name %.230s",
                         PyString_AS_STRING(name));
        }
        throw_pending();
    }
    return Ref::steal(value);
}

#endif

void begin_module(Trace& trace, const char* name, const char* source, void (*make_constants)(),
                  bool is_main) {
    // This runs before the module exists, so a warning turned into an error gets no traceback
    // entry.
    check_interpreter_version(name, Py_GetVersion());
    trace.at(1);
    create_module(name, source);
    make_constants();
    if (is_main) rename_as_main();
}

void add_function(PyMethodDef& method) {
    // The null is the function's self, and the context's name becomes its `__module__`, so
    // create_module must have run.
    Ref function = own(PyCFunction_NewEx(&method, nullptr, module_context().name.get()));
    Ref name = own(intern_text(method.ml_name));
    bind_global(name.get(), function.get());
}

void end_module(Trace& trace) {
    trace.at(1);
    Ref name = own(intern_text("__test__"));
    Ref test = own(PyDict_New());
    bind_global(name.get(), test.get());
}

StartupResult startup_result() noexcept {
#if PY_MAJOR_VERSION >= 3
    // The context keeps its own reference, and the interpreter receives a second one, or null
    // after a failure.
    return Ref::borrow(module_context().module.get()).release();
#endif
}

// The dictionary takes its own references, so callers may release theirs; a name already bound
// gets the new value.
void bind_global(PyObject* name, PyObject* value) {
    check(PyDict_SetItem(module_context().dict.get(), name, value));
}

}  // namespace common
