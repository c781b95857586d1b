// Traceback entries for failures inside our functions.
//
// A failing function adds one entry to the pending exception's traceback,
// named by its qualified name ("forumstat.load_json_data") and carrying the
// line of the step that failed, as an interpreted function would.  A `Trace`
// follows a function through its steps: `at(line)` marks the step being run,
// and the function's boundary adds the entry of that step when a failure
// reaches it (common/entry.h).
#pragma once

#include "common/python.h"

namespace common {

// Adds an entry (qualified name, line) to the traceback of the pending
// exception.  Never replaces that exception: a failure to build the entry
// leaves the traceback as it was.
void add_traceback(const char* qualname, int line) noexcept;

class Trace {
  public:
    constexpr Trace(const char* qualname, int first_line) noexcept
        : qualname_(qualname), line_(first_line) {}

    void at(int line) noexcept { line_ = line; }
    int line() const noexcept { return line_; }
    void add_entry() const noexcept { add_traceback(qualname_, line_); }

  private:
    const char* qualname_;
    int line_;
};

}  // namespace common
