// Calls into NLTK, which the language analyses look up by name at each use.
#pragma once

#include "common/python.h"
#include "common/ref.h"

namespace forumstat {

// nltk.<function>(argument), with `nltk` looked up at this moment in the
// module dictionary, then among the builtins.  Returns a new reference;
// throws.
common::Ref call_nltk(PyObject* function, PyObject* argument);

// The sentences of `text`: nltk.sent_tokenize(text), looked up as
// call_nltk looks it up.  On 3, where that is NLTK's own sent_tokenize and
// the text a long exact str, the function is called on pieces of the text
// that end where it starts a sentence, checked on each piece, and the
// result is the list of all their sentences, equal to the list that one
// call on the whole text gives (sentences.cpp).  Returns a new reference;
// throws.
common::Ref sent_tokenize(PyObject* text);

}  // namespace forumstat
