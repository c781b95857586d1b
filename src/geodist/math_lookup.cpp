/*
 * Answers from the remembered read while both dictionary versions match, and otherwise does the
 * full lookups and refills that memory if the result qualifies.
 */
#include "common/python.h"
#include "geodist/math_lookup.h"

#include "common/call.h"
#include "common/error.h"
#include "common/module.h"

namespace geodist {

using common::Ref;

Ref MathLookup::read() {
    PyObject* module_dict = common::module_context().dict.get();
#ifdef COMMON_HAVE_DICT_VERSION
    // The order matters: an unchanged module dictionary still holds `math_module_`, so only then
    // may the borrowed pointer be used to reach its dictionary.
    if (remembered_ && common::dict_version(module_dict) == module_version_ &&
        common::dict_version(PyModule_GetDict(math_module_)) == math_version_) {
        return Ref::borrow(value_);
    }
    remembered_ = false;
#endif
    // common::lookup_global's steps, telling where `math` was found.
    PyObject* in_module = PyDict_GetItem(module_dict, math_->get());
    Ref math = in_module ? Ref::borrow(in_module) : common::lookup_builtin(math_->get());
    PyObject* in_math = common::module_dict_attribute(math.get(), name_->get());
    if (in_math == nullptr) return common::own(PyObject_GetAttr(math.get(), name_->get()));
#ifdef COMMON_HAVE_DICT_VERSION
    // A `math` found among the builtins is not remembered, since rebinding it there would change
    // neither recorded version.
    if (in_module != nullptr) {
        remembered_ = true;
        module_version_ = common::dict_version(module_dict);
        math_version_ = common::dict_version(PyModule_GetDict(math.get()));
        math_module_ = math.get();
        value_ = in_math;
    }
#endif
    return Ref::borrow(in_math);
}

}  // namespace geodist
