// Argument binding for the keyword-capable functions.
//
// Their parameters are all required, none has a default, and each may be
// given by position or as a keyword under its name.  Binding fails with the
// same TypeError messages, in the same order of checks, as every other
// function of both modules:
//   1. without keywords, a positional count other than N, and with keywords
//      more than N positional arguments:
//        "%.200s() takes exactly %zd positional arguments (%zd given)";
//   2. with keywords, the first parameter found neither by position nor as a
//      keyword: the same message, "given" being that parameter's index;
//   3. leftover keywords, in the keyword dictionary's order: one naming a
//      parameter already filled by position ("got multiple values"), one
//      naming no parameter ("got an unexpected keyword argument"), or a key
//      that is no string ("keywords must be strings").
#pragma once

#include "common/python.h"
#include "common/ref.h"

#include <array>
#include <cstddef>
#include <initializer_list>

namespace common {

constexpr std::size_t kMaxParameters = 4;

// The values bound to a function's parameters, in parameter order, each held
// by a reference of our own for the whole call, as an interpreted function's
// frame holds its arguments.  A value passed by keyword may have no other
// owner than the caller's keyword dictionary (`f(**kw)` hands over `kw`
// itself), and Python code that runs during the call may empty it.
class BoundArguments {
  public:
    // Borrowed from this object.
    PyObject* operator[](std::size_t i) const noexcept { return values_[i].get(); }

  private:
    friend class Parameters;
    std::array<Ref, kMaxParameters> values_;
};

class Parameters {
  public:
    static constexpr std::size_t kMax = kMaxParameters;

    // `names` point at interned `str` constants that module start-up creates;
    // they are read at call time, so the table can be built statically.
    constexpr Parameters(const char* function, std::initializer_list<const Held*> names)
        : function_(function), count_(names.size()) {
        std::size_t i = 0;
        for (const Held* name : names) names_[i++] = name;
    }

    std::size_t size() const noexcept { return count_; }

    // Binds the call's arguments to the parameters, in parameter order.
    // Throws on a binding error.
    BoundArguments bind(PyObject* args, PyObject* kwds) const;

  private:
    PyObject* name(std::size_t i) const noexcept { return names_[i]->get(); }
    [[noreturn]] void raise_count(Py_ssize_t given) const;
    void check_leftover_keywords(PyObject* kwds, Py_ssize_t positional,
                                 BoundArguments& bound) const;

    const char* function_;
    std::size_t count_;
    std::array<const Held*, kMax> names_{};
};

}  // namespace common
