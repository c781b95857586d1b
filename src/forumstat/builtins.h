// The start-up builtins: `sorted`, `all` and `open`, fetched once from
// `__builtin__` when the module starts and used from then on.  Rebinding the
// names later, in `__builtin__` or in the module, changes nothing.
#pragma once

#include "common/python.h"
#include "common/ref.h"

namespace forumstat {

struct StartupBuiltins {
    common::Held sorted;
    common::Held all;
    common::Held open;
};

// Filled by start-up.
extern StartupBuiltins held;

}  // namespace forumstat
