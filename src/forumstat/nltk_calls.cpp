/*
 * Resolves `nltk` and then the named attribute on every call, keeping neither, so rebinding either
 * takes effect at the next call.
 */
#include "common/python.h"
#include "forumstat/nltk_calls.h"

#include "common/call.h"
#include "common/module.h"
#include "forumstat/constants.h"

namespace forumstat {

common::Ref call_nltk(PyObject* function, PyObject* argument) {
    common::Ref nltk = common::lookup_global(k.nltk);
    common::Ref callable = common::attribute(nltk.get(), function);
    return common::call_one(callable.get(), argument);
}

}  // namespace forumstat
