// forumstat's start-up: the module, its dictionary and its function table.
#include "common/python.h"

#include "common/error.h"
#include "common/module.h"
#include "common/startup.h"
#include "forumstat/builtins.h"
#include "forumstat/constants.h"
#include "forumstat/filters.h"
#include "forumstat/functions.h"

// The main-module marker: an embedding host that sets it non-zero before
// start-up gets the module named "__main__".
extern "C" {
__attribute__((visibility("default"))) int forumstat_module_is_main = 0;
}

namespace forumstat {

StartupBuiltins held;

namespace {

using common::own;
using common::Ref;

template <class Function>
PyCFunction as_cfunction(Function* function) {
    // The interpreter calls through PyCFunction and the flags tell it the
    // real signature; the detour through void(*)() says so to the compiler.
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

constexpr int kKeywords = METH_VARARGS | METH_KEYWORDS;

struct PublicFunction {
    PyMethodDef method;
    int first_line;  // of its traceback entries for binding errors, and of
                     // a failure to create it at start-up
    // Readies the type of the objects that it makes and hands to other code,
    // as part of creating it: then no call can meet a type that is not ready.
    void (*ready)() = nullptr;
};

// The function table, in order of creation.
PublicFunction functions[] = {
    {{"get_most_active_users", as_cfunction(get_most_active_users), kKeywords, nullptr}, 12},
    {{"get_node_content", as_cfunction(get_node_content), METH_O, nullptr}, 21},
    {{"get_most_active_topics", as_cfunction(get_most_active_topics), kKeywords, nullptr}, 25,
     ready_np_filter_type},
    {{"get_most_helpful_user", as_cfunction(get_most_helpful_user), kKeywords, nullptr}, 45},
    {{"get_most_answered_questions", as_cfunction(get_most_answered_questions), kKeywords, nullptr}, 57},
    {{"flatten_questions_body", as_cfunction(flatten_questions_body), METH_O, nullptr}, 66},
    {{"flatten_questions_titles", as_cfunction(flatten_questions_titles), METH_O, nullptr}, 74},
    {{"get_most_common_phrases", as_cfunction(get_most_common_phrases), kKeywords, nullptr}, 84,
     ready_punctuation_filter_type},
    {{"get_shortest_answer", as_cfunction(get_shortest_answer), METH_O, nullptr}, 100},
    {{"load_json_data", as_cfunction(load_json_data), METH_O, nullptr}, 119},
    {{"analyze_data", as_cfunction(analyze_data), METH_O, nullptr}, 123},
};

void startup(common::Trace& trace) {
    enum Line { kModule = 1, kSourceFile = 9 };

    common::check_interpreter_version("forumstat", Py_GetVersion());

    trace.at(kModule);
    common::create_module("forumstat", "<forumstat>");
    make_constants();
    if (forumstat_module_is_main) common::rename_as_main();

    common::hold(held.sorted, common::lookup_builtin(k.sorted));
    common::hold(held.all, common::lookup_builtin(k.all));
    common::hold(held.open, common::lookup_builtin(k.open));

    // Imports, in this order, each bound as soon as it succeeds.
    auto import_as_global = [&](PyObject* name, int line) {
        trace.at(line);
        common::bind_global(name, common::import_module(name).get());
    };
    import_as_global(k.operator_, 1);
    import_as_global(k.string, 2);
    import_as_global(k.nltk, 3);
    trace.at(4);  // from nltk.util import ngrams
    Ref from_list = own(PyList_New(1));
    Py_INCREF(k.ngrams);
    PyList_SET_ITEM(from_list.get(), 0, k.ngrams);
    Ref util = common::import_module(k.nltk_util, from_list.get());
    common::bind_global(k.ngrams, common::import_from(util.get(), k.ngrams).get());
    import_as_global(k.json, 5);
    import_as_global(k.re, 6);

    trace.at(kSourceFile);
    common::bind_global(k.source_file_name, k.source_file);

    PyObject* module_name = common::module_context().name.get();
    for (PublicFunction& function : functions) {
        trace.at(function.first_line);
        if (function.ready) function.ready();
        Ref object = own(PyCFunction_NewEx(&function.method, nullptr, module_name));
        Ref name = own(common::intern_text(function.method.ml_name));
        common::bind_global(name.get(), object.get());
    }

    trace.at(kModule);
    Ref test = own(PyDict_New());
    common::bind_global(k.test, test.get());
}

}  // namespace
}  // namespace forumstat

COMMON_STARTUP_FUNCTION(forumstat) {
    common::Trace trace("init forumstat", 1);
    return common::run_startup(trace, "init forumstat", [&] { forumstat::startup(trace); });
}
