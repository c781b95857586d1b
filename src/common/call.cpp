#include "common/python.h"
#include "common/call.h"

#include "common/error.h"
#include "common/internals.h"

namespace common {

PyObject* module_dict_attribute(PyObject* object, PyObject* name) noexcept {
    if (PyModule_CheckExact(object) && type_lookup(Py_TYPE(object), name) == nullptr) {
        // What the generic lookup does next, also in swallowing errors of
        // the dictionary lookup itself.
        return PyDict_GetItem(PyModule_GetDict(object), name);
    }
    return nullptr;
}

Ref attribute(PyObject* object, PyObject* name) {
    if (PyObject* value = module_dict_attribute(object, name)) return Ref::borrow(value);
    return own(PyObject_GetAttr(object, name));
}

Ref call_one(PyObject* callable, PyObject* argument) {
#if PY_MAJOR_VERSION >= 3
    // The interpreter's own call of a one-argument built-in takes no
    // argument tuple either, and it guards the C stack's depth; the
    // one-argument vectorcall, without walking a variable argument list.
    return own(PyObject_CallOneArg(callable, argument));
#else
    if (PyCFunction_Check(callable) &&
        (PyCFunction_GET_FLAGS(callable) & ~(METH_CLASS | METH_STATIC | METH_COEXIST)) == METH_O) {
        return own(PyCFunction_GET_FUNCTION(callable)(PyCFunction_GET_SELF(callable), argument));
    }
    return own(PyObject_CallFunctionObjArgs(callable, argument, nullptr));
#endif
}

}  // namespace common
