#include "common/python.h"
#include "common/startup.h"

#include "common/error.h"

#include <cstdio>

namespace common {

void check_interpreter_version(const char* module_name,
                               const char* running_version) {
    char built[4];
    char running[4];
    std::snprintf(built, sizeof built, "%d.%d", PY_MAJOR_VERSION,
                  PY_MINOR_VERSION);
    std::snprintf(running, sizeof running, "%s", running_version);
    if (built[0] == running[0] && built[2] == running[2]) return;

    char message[200];
    std::snprintf(message, sizeof message,
                  "compiletime version %s of module '%.100s' does not match "
                  "runtime version %s",
                  built, module_name, running);
    check(PyErr_WarnEx(PyExc_RuntimeWarning, message, 1));
}

void create_module(const char* name, const char* source) {
    ModuleContext& context = module_context();
    PyObject* module =
        Py_InitModule4(name, nullptr, nullptr, nullptr, PYTHON_API_VERSION);
    context.module = Ref::borrow(borrowed(module));
    context.dict = Ref::borrow(PyModule_GetDict(module));
    context.source = source;
    context.builtins = Ref::borrow(borrowed(PyImport_AddModule("__builtin__")));
    check(PyObject_SetAttrString(module, "__builtins__", context.builtins.get()));
    context.name = own(PyString_InternFromString(name));
}

void rename_as_main() {
    Ref main = own(PyString_InternFromString("__main__"));
    check(PyObject_SetAttrString(module_context().module.get(), "__name__",
                                 main.get()));
}

Ref import_module(PyObject* name, PyObject* from_list) {
    ModuleContext& context = module_context();
    Ref import = own(PyObject_GetAttrString(context.builtins.get(), "__import__"));
    Ref list = from_list ? Ref::borrow(from_list) : own(PyList_New(0));
    Ref locals = own(PyDict_New());
    Ref level = own(PyInt_FromLong(-1));
    return own(PyObject_CallFunctionObjArgs(import.get(), name, context.dict.get(),
                                            locals.get(), list.get(),
                                            level.get(), nullptr));
}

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

void bind_global(PyObject* name, PyObject* value) {
    check(PyDict_SetItem(module_context().dict.get(), name, value));
}

}  // namespace common
