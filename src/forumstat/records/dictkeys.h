// Whether a dict's keys are all exact str, as the interpreter itself keeps
// track of it (Python 3 only: 2.7's records are read through its dict table).
#pragma once

#include "common/python.h"
#include "common/internals.h"

namespace forumstat::records {

#ifndef COMMON_HAVE_DICT_TABLE
// True when every key of `exact_dict` is an exact str, so that looking up a
// str in it compares str with str and runs no Python code: the interpreter's
// own mark where it keeps one (COMMON_HAVE_DICT_KINDS, 3.11).  On other
// versions always false: the callers take the ordinary subscript.
bool keys_are_all_str(PyObject* exact_dict) noexcept;
#endif

}  // namespace forumstat::records
