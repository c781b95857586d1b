// Whether a dict's keys are all exact str, as the interpreter itself keeps
// track of it (Python 3 only).
#pragma once

#include "common/python.h"

namespace forumstat::records {

#if PY_MAJOR_VERSION >= 3
// True when every key of `exact_dict` is an exact str, so that looking up a
// str in it compares str with str and runs no Python code.  CPython 3.11
// marks such a dict in its keys table, which the interpreter's own internal
// header describes; it clears the mark for good when a key of any other type
// is stored.  On other versions always false: the general steps run.
bool keys_are_all_str(PyObject* exact_dict) noexcept;
#endif

}  // namespace forumstat::records
