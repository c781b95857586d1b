#include "common/python.h"
#include "geodist/native_math.h"

#include "common/internals.h"

#include <dlfcn.h>

#include <cerrno>
#include <cmath>
#include <cstring>

namespace geodist {

namespace {

using CFunction = double (*)(double);

struct Known {
    const char* name;  // of the math module's function and of the C library's
    // Once learned: the C library's function as the process resolves it, the
    // one the math module calls (this shared object does not link the C
    // math library itself), and the math module's own C function.
    CFunction c_function = nullptr;
    PyCFunction method = nullptr;
};

// Indexed by MathFunction.
Known known[] = {{"sin"}, {"cos"}, {"acos"}};

static_assert(sizeof(known) / sizeof(known[0]) == static_cast<int>(MathFunction::kCount),
              "one entry per MathFunction");

Known& entry(MathFunction which) { return known[static_cast<int>(which)]; }

// Whether `object` is a function of the module named "math" that takes one
// object: a built-in function with the C name `name` whose module is "math".
bool is_math_builtin(PyObject* object, const char* name) {
    if (!PyCFunction_CheckExact(object)) return false;
    if ((PyCFunction_GET_FLAGS(object) & METH_O) == 0) return false;
    if (std::strcmp(common::builtin_function_name(object), name) != 0) return false;
    PyObject* module = common::builtin_function_module(object);
    return module != nullptr && common::is_exact_text_of(module, "math");
}

}  // namespace

void learn_math_functions(PyObject* math_module) noexcept {
    if (!PyModule_CheckExact(math_module)) return;
    PyObject* dict = PyModule_GetDict(math_module);
    for (Known& function : known) {
        PyObject* found = PyDict_GetItemString(dict, function.name);
        void* c_function = dlsym(RTLD_DEFAULT, function.name);
        if (found != nullptr && c_function != nullptr && is_math_builtin(found, function.name)) {
            function.c_function = reinterpret_cast<CFunction>(c_function);
            function.method = PyCFunction_GET_FUNCTION(found);
        }
    }
}

bool is_math_function(PyObject* function, MathFunction which) noexcept {
    const PyCFunction method = entry(which).method;
    return method != nullptr && PyCFunction_CheckExact(function) &&
           PyCFunction_GET_FUNCTION(function) == method;
}

// One call of the C library's function through the learned pointer, as the
// math module makes it.
bool compute(MathFunction which, double x, double& result) noexcept {
    errno = 0;
    const double r = entry(which).c_function(x);
    // The math module's checks: a NaN from a number is a domain error, an
    // infinity from a finite number a range or domain error, and a C
    // library that sets errno may report one too.  Each leaves the raising
    // to the math module itself.
    if (std::isnan(r) && !std::isnan(x)) return false;
    if (std::isinf(r) && std::isfinite(x)) return false;
    if (errno != 0) return false;
    result = r;
    return true;
}

}  // namespace geodist
