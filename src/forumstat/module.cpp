// forumstat's start-up: the module, its dictionary and its function table.
#include "common/python.h"

#include "common/error.h"
#include "common/module.h"
#include "common/startup.h"
#include "forumstat/builtins.h"
#include "forumstat/re_sub.h"
#include "forumstat/constants.h"
#include "forumstat/filters.h"
#include "forumstat/functions.h"
#include "forumstat/ranking.h"

COMMON_MAIN_MODULE_MARKER(forumstat)

namespace forumstat {

StartupBuiltins held;

namespace {

using common::as_cfunction;
using common::own;
using common::Ref;

constexpr int kKeywords = METH_VARARGS | METH_KEYWORDS;

struct PublicFunction {
    PyMethodDef method;
    int first_line;  // its signature's
    // Readies the type of the objects that it makes and hands to other code,
    // as part of creating it: then no call can meet a type that is not ready.
    void (*ready)() = nullptr;
};

PublicFunction entry(const Signature& signature, PyCFunction function, int flags,
                     void (*ready)() = nullptr) {
    return {{signature.name, function, flags, nullptr}, signature.first_line, ready};
}

// A row of the table: the function `name` of functions.h with its signature.
#define FORUMSTAT_FUNCTION(name, ...) entry(signature::name, as_cfunction(name), __VA_ARGS__)

// The function table, in order of creation.
PublicFunction functions[] = {
    FORUMSTAT_FUNCTION(get_most_active_users, kKeywords),
    FORUMSTAT_FUNCTION(get_node_content, METH_O),
    FORUMSTAT_FUNCTION(get_most_active_topics, kKeywords, ready_np_filter_type),
    FORUMSTAT_FUNCTION(get_most_helpful_user, kKeywords),
    FORUMSTAT_FUNCTION(get_most_answered_questions, kKeywords),
    FORUMSTAT_FUNCTION(flatten_questions_body, METH_O),
    FORUMSTAT_FUNCTION(flatten_questions_titles, METH_O),
    FORUMSTAT_FUNCTION(get_most_common_phrases, kKeywords, ready_punctuation_filter_type),
    FORUMSTAT_FUNCTION(get_shortest_answer, METH_O),
    FORUMSTAT_FUNCTION(load_json_data, METH_O),
    FORUMSTAT_FUNCTION(analyze_data, METH_O),
};

#undef FORUMSTAT_FUNCTION

void startup(common::Trace& trace) {
    enum Line { kSourceFile = 9 };

    common::begin_module(trace, "forumstat", "<forumstat>", make_constants,
                         forumstat_module_is_main != 0);

    common::hold(held.sorted, common::lookup_builtin(k.sorted));
    common::hold(held.all, common::lookup_builtin(k.all));
    common::hold(held.open, common::lookup_builtin(k.open));

    // Imports, in this order, each bound as soon as it succeeds.
    auto import_as_global = [&](PyObject* name, int line) {
        trace.at(line);
        common::bind_global(name, common::import_module(name).get());
    };
    trace.at(1);
    Ref operator_module = common::import_module(k.operator_);
    common::bind_global(k.operator_, operator_module.get());
    hold_itemgetter_type(operator_module.get());
    import_as_global(k.string, 2);
    import_as_global(k.nltk, 3);
    trace.at(4);  // from nltk.util import ngrams
    Ref from_list = own(PyList_New(1));
    Py_INCREF(k.ngrams);
    PyList_SET_ITEM(from_list.get(), 0, k.ngrams);
    Ref util = common::import_module(k.nltk_util, from_list.get());
    common::bind_global(k.ngrams, common::import_from(util.get(), k.ngrams).get());
    import_as_global(k.json, 5);
    trace.at(6);
    Ref re_module = common::import_module(k.re);
    common::bind_global(k.re, re_module.get());
    hold_stdlib_re(re_module.get());

    trace.at(kSourceFile);
    common::bind_global(k.source_file_name, k.source_file);

    for (PublicFunction& function : functions) {
        trace.at(function.first_line);
        if (function.ready) function.ready();
        common::add_function(function.method);
    }

    common::end_module(trace);
}

}  // namespace
}  // namespace forumstat

COMMON_MODULE_STARTUP(forumstat, forumstat::startup)
