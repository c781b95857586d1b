#include "common/python.h"
#include "common/module.h"

#include "common/error.h"

namespace common {

ModuleContext& module_context() {
    // Never destroyed: the interpreter is gone by the time static
    // destructors run, so the references must not be released then.
    static ModuleContext* const context = new ModuleContext;
    return *context;
}

namespace {

[[noreturn]] void raise_name_error(PyObject* name) {
    raise_format(PyExc_NameError, "name '%.200s' is not defined",
                 constant_text(name));
}

}  // namespace

Ref lookup_builtin(PyObject* name) {
    PyObject* value = PyObject_GetAttr(module_context().builtins.get(), name);
    if (value == nullptr) {
        // Whatever the attribute read raised, the name is simply not there.
        PyErr_Clear();
        raise_name_error(name);
    }
    return Ref::steal(value);
}

Ref lookup_global(PyObject* name) {
    // The name is an interned `str` constant, so the dictionary lookup cannot
    // fail for any reason other than the name being absent.
    PyObject* value = PyDict_GetItem(module_context().dict.get(), name);
    if (value != nullptr) return Ref::borrow(value);
    return lookup_builtin(name);
}

}  // namespace common
