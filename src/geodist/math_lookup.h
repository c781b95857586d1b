// `math.<name>` as great_circle reads it at each use: `math` looked up in
// the module dictionary, then among the builtins, and the attribute read
// from what that finds.  Where the interpreter keeps a version of each dict
// (COMMON_HAVE_DICT_VERSION in common/internals.h), a read that found
// `math` in the module dictionary and the attribute in an exact module's
// own dictionary is remembered, and given again while neither dictionary
// has changed: the same object that the lookups would find, found without
// them, as the interpreter's own cached global and attribute reads do.
// Nothing of the lookups runs Python code in that case, so skipping them
// shows nowhere; every other read takes the lookups.
#pragma once

#include "common/python.h"
#include "common/internals.h"
#include "common/ref.h"

namespace geodist {

class MathLookup {
  public:
    // `math` and `name`: interned constants, read at call time.
    constexpr MathLookup(const common::Held* math, const common::Held* name) noexcept
        : math_(math), name_(name) {}

    // The attribute, a new reference.  Throws NameError when `math` is
    // bound nowhere, AttributeError and the like from the attribute read.
    common::Ref read();

  private:
    const common::Held* math_;
    const common::Held* name_;
#ifdef COMMON_HAVE_DICT_VERSION
    // The last remembered read: the two dictionaries' versions then, the
    // module found (held by the module dictionary while its version
    // stands) and the attribute (held by that module's dictionary while
    // its version stands).  Borrowed.
    bool remembered_ = false;
    unsigned long long module_version_ = 0;
    unsigned long long math_version_ = 0;
    PyObject* math_module_ = nullptr;
    PyObject* value_ = nullptr;
#endif
};

}  // namespace geodist
