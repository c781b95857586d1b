// The extension module that this shared object makes.
//
// Each shared object (forumstat.so, geodist.so) holds one module, created at
// start-up and kept for the life of the process, with the interpreter's
// builtins module (`__builtin__`, on 3 `builtins`) beside it.  Name lookups at call time, imports and
// traceback entries all work against these.
#pragma once

#include "common/python.h"
#include "common/ref.h"

namespace common {

struct ModuleContext {
    Ref module;    // the module object, once created
    // Its dictionary, held on its own: functions made before a failed
    // start-up may outlive the module object, and they still look names up.
    Ref dict;
    Ref builtins;  // the builtins module
    Ref name;      // the module's name as an interned `str`
    const char* source = nullptr;  // file name shown in traceback entries
};

ModuleContext& module_context();

// Looks `name` up at the moment of use: the module dictionary first, then the
// builtins module.  Throws NameError "name '%.200s' is not defined"
// when neither has it.  Returns a new reference.
Ref lookup_global(PyObject* name);

// Fetches `name` from the builtins module, with the same NameError when
// it is missing.  Returns a new reference.
Ref lookup_builtin(PyObject* name);

}  // namespace common
