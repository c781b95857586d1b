// The titles step's `re.sub(pattern, " ", lowered)`, done here where the
// `re.sub` just read is the standard library's own function at work on the
// bracket pattern that `re.compile` gave in the same call: each "[" and "]"
// becomes one space, with nothing of Python code run where the call would
// have run none that anyone could see.  Anything else (another function, a
// patched or rebound `re`, a pattern of other text, a str subclass, a trace
// function, a cache of `re` that could answer otherwise) is the call itself.
#pragma once

#include "common/python.h"
#include "common/ref.h"

namespace forumstat {

// Learns, right after start-up has imported `re`, the standard library's
// `re.sub`, its `_compile` and its `Pattern` type from that module's
// dictionary, where they are the ones of the interpreter's own
// `re/__init__.py`.  Runs no code and cannot fail; learns nothing where the
// module is another one.
void hold_stdlib_re(PyObject* re_module) noexcept;

// The substitutions of one call of flatten_questions_titles.
class BracketSub {
  public:
    // `pattern`: what `re.compile` returned in this call, held by the caller
    // for as long as this lives.
    explicit BracketSub(PyObject* pattern);

    // `sub(pattern, " ", lowered)`, `sub` being what `re.sub` was read as
    // for this title.  Returns a new reference; throws what the call raises.
    common::Ref operator()(PyObject* sub, PyObject* lowered);

  private:
    PyObject* pattern_;
    // An exact re.Pattern of the text "(\[|\])" with the flags that
    // re.compile gives a str pattern.
    bool bracket_pattern_ = false;
};

}  // namespace forumstat
