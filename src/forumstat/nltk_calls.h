// Calls into NLTK, which the language analyses look up by name at each use.
#pragma once

#include "common/python.h"
#include "common/ref.h"

namespace forumstat {

// nltk.<function>(argument), with `nltk` looked up at this moment in the
// module dictionary, then among the builtins.  Returns a new reference;
// throws.
common::Ref call_nltk(PyObject* function, PyObject* argument);

}  // namespace forumstat
