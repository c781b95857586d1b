// load_json_data(file): the forum data, decoded from a JSON file.
//
// The body is one context-managed block, `with open(file) as input_file:
// return json.load(input_file)`, spelled out: the exit handler runs on the
// success path and on the error path, sees the decoding error as the handled
// exception, and may suppress it.
#include "common/python.h"

#include "common/call.h"
#include "common/entry.h"
#include "common/error.h"
#include "common/internals.h"
#include "common/module.h"
#include "forumstat/builtins.h"
#include "forumstat/constants.h"
#include "forumstat/functions.h"
#include "forumstat/handled.h"

namespace forumstat {

using common::own;
using common::Ref;
using common::Trace;

namespace {

// A special method looked up on the type, as the `with` statement does (an
// instance of an old-style class, as an ordinary attribute).  Throws
// AttributeError with the name as its argument when it is missing.  Returns
// a new reference (bound, when the attribute is a descriptor).
Ref lookup_special(PyObject* object, PyObject* name) {
    if (common::is_classic_instance(object)) return own(PyObject_GetAttr(object, name));
    PyTypeObject* type = Py_TYPE(object);
    PyObject* attribute = common::type_lookup(type, name);
    if (attribute == nullptr) {
        PyErr_SetObject(PyExc_AttributeError, name);
        common::throw_pending();
    }
    descrgetfunc get = Py_TYPE(attribute)->tp_descr_get;
    if (get == nullptr) return Ref::borrow(attribute);
    return own(get(attribute, object, reinterpret_cast<PyObject*>(type)));
}

// The exit handler of a failed block, called with the exception's class,
// instance and traceback.  Returns whether it suppressed the exception.
bool exit_on_error(PyObject* exit, const CaughtException& caught) {
    PyObject* traceback = caught.traceback ? caught.traceback.get() : Py_None;
    Ref suppressed = own(PyObject_CallFunctionObjArgs(
        exit, caught.type.get(), caught.value.get(), traceback, nullptr));
    return common::check(PyObject_IsTrue(suppressed.get())) != 0;
}

}  // namespace

PyObject* load_json_data(PyObject*, PyObject* file) noexcept {
    enum Line { kWith = 120, kLoad = 121 };
    Trace trace("forumstat.load_json_data", kWith);
    return common::guard(trace, [&]() -> Ref {
        Ref opened = common::call_one(held.open, file);
        Ref exit = lookup_special(opened.get(), k.exit);
        Ref enter = lookup_special(opened.get(), k.enter);
        Ref input_file = own(PyObject_CallObject(enter.get(), nullptr));
        opened.reset();

        SavedHandledException saved;
        trace.at(kLoad);
        Ref decoded;
        try {
            Ref json = common::lookup_global(k.json);
            Ref load = common::attribute(json.get(), k.load);
            decoded = common::call_one(load.get(), input_file.get());
        } catch (...) {
            common::set_error_from_current_exception();
            trace.add_entry();
            trace.at(kWith);
            CaughtException caught = catch_pending();
            const bool suppressed = exit_on_error(exit.get(), caught);
            saved.restore();
            if (suppressed) return Ref::borrow(Py_None);
            rethrow(std::move(caught));
        }

        saved.restore();
        trace.at(kWith);
        own(PyObject_CallFunctionObjArgs(exit.get(), Py_None, Py_None, Py_None, nullptr));
        return decoded;
    });
}

}  // namespace forumstat
