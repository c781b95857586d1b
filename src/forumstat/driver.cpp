// analyze_data(d): runs the six analyses over one forum data object and
// gathers their results in the analysis report.
#include "common/python.h"

#include "common/entry.h"
#include "common/error.h"
#include "common/module.h"
#include "forumstat/constants.h"
#include "forumstat/functions.h"

namespace forumstat {

using common::check;
using common::own;
using common::Ref;

namespace {

// One row of the report: the key it is stored under, the function that
// fills it (looked up by name at each call, so that a rebound module
// attribute is what runs), the line of its call, and how many of the
// driver's constants follow `d` among its arguments: none, the limit 10, or
// the limit 10 and the phrase length 4.
struct Row {
    const common::Held* key;
    const common::Held* function;
    int line;
    int constants;
};

// The positional arguments of a row's call.  Returns a new reference.
Ref arguments(PyObject* d, int constants) {
    PyObject* const values[] = {k.ten, k.four};
    Ref args = own(PyTuple_New(1 + constants));
    Py_INCREF(d);
    PyTuple_SET_ITEM(args.get(), 0, d);
    for (int i = 0; i < constants; ++i) {
        Py_INCREF(values[i]);
        PyTuple_SET_ITEM(args.get(), 1 + i, values[i]);
    }
    return args;
}

const Row kRows[] = {
    {&k.shortest_answer, &k.get_shortest_answer, 125, 0},
    {&k.most_active_users, &k.get_most_active_users, 126, 1},
    {&k.most_active_topics, &k.get_most_active_topics, 127, 1},
    {&k.most_helpful_user, &k.get_most_helpful_user, 128, 1},
    {&k.most_answered_questions, &k.get_most_answered_questions, 129, 1},
    {&k.most_common_phrases, &k.get_most_common_phrases, 130, 2},
};

}  // namespace

PyObject* analyze_data(PyObject*, PyObject* d) noexcept {
    enum Line { kReport = 124 };
    common::Trace trace("forumstat.analyze_data", kReport);
    return common::guard(trace, [&] {
        Ref report = own(PyDict_New());
        for (const Row& row : kRows) {
            trace.at(row.line);
            Ref function = common::lookup_global(*row.function);
            Ref args = arguments(d, row.constants);
            Ref result = own(PyObject_Call(function.get(), args.get(), nullptr));
            trace.at(kReport);
            check(PyDict_SetItem(report.get(), *row.key, result.get()));
        }
        return report;
    });
}

}  // namespace forumstat
