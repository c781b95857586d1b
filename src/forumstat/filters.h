// The two small callables that the language analyses hand to other code:
// the punctuation filter of the common phrases, which the builtin `all`
// consumes, and the noun-phrase filter of the active topics, which NLTK's
// `Tree.subtrees` calls.
#pragma once

#include "common/python.h"
#include "common/ref.h"

namespace forumstat {

// Ready the type of each filter; start-up calls each once, before it creates
// the function that makes such filters (the make_ functions below assume a
// ready type).  Throw when PyType_Ready fails.
void ready_punctuation_filter_type();
void ready_np_filter_type();

// A generator over `phrase` that yields, word by word, whether the word is
// not in `string.punctuation` (`string` looked up and `punctuation` read
// for every word it tests).  Nothing is done until its first step, which
// calls iter(phrase).  A failure inside it carries the traceback entry
// "genexpr", line 90.  Returns a new reference; `phrase` is borrowed.
common::Ref make_punctuation_filter(PyObject* phrase);

// A new callable of one positional argument `x`, named "lambda1", that
// returns `x.label() == "NP"` as the comparison gives it.  A failure inside
// it carries the traceback entry "forumstat.get_most_active_topics.lambda1",
// line 35.  Returns a new reference.
common::Ref make_np_filter();

}  // namespace forumstat
