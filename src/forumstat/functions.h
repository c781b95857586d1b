// forumstat's public functions, as the interpreter calls them, and their
// signatures.  The function table in module.cpp registers them.
#pragma once

#include "common/python.h"

namespace forumstat {

// Counting rankings (activity.cpp).
PyObject* get_most_active_users(PyObject* module, PyObject* args, PyObject* kwds) noexcept;
PyObject* get_most_helpful_user(PyObject* module, PyObject* args, PyObject* kwds) noexcept;
PyObject* get_most_answered_questions(PyObject* module, PyObject* args, PyObject* kwds) noexcept;

// The shortest answer (activity.cpp).
PyObject* get_shortest_answer(PyObject* module, PyObject* d) noexcept;

// Text flattening (text.cpp).
PyObject* get_node_content(PyObject* module, PyObject* node) noexcept;
PyObject* flatten_questions_body(PyObject* module, PyObject* data) noexcept;
PyObject* flatten_questions_titles(PyObject* module, PyObject* data) noexcept;

// The language analyses (phrases.cpp, topics.cpp).
PyObject* get_most_common_phrases(PyObject* module, PyObject* args, PyObject* kwds) noexcept;
PyObject* get_most_active_topics(PyObject* module, PyObject* args, PyObject* kwds) noexcept;

// Loading (loading.cpp) and the driver (driver.cpp).
PyObject* load_json_data(PyObject* module, PyObject* file) noexcept;
PyObject* analyze_data(PyObject* module, PyObject* d) noexcept;

// Each function's name, the name of its traceback entries, and its first
// line: that of its binding errors (the first step of a one-argument
// function) and of a failure to create it at start-up.  Written here once,
// for the function table and for the function's own steps.
struct Signature {
    const char* name;
    const char* qualname;
    int first_line;
};

namespace signature {

#define FORUMSTAT_SIGNATURE(function, line) \
    constexpr Signature function{#function, "forumstat." #function, line}

FORUMSTAT_SIGNATURE(get_most_active_users, 12);
FORUMSTAT_SIGNATURE(get_node_content, 21);
FORUMSTAT_SIGNATURE(get_most_active_topics, 25);
FORUMSTAT_SIGNATURE(get_most_helpful_user, 45);
FORUMSTAT_SIGNATURE(get_most_answered_questions, 57);
FORUMSTAT_SIGNATURE(flatten_questions_body, 66);
FORUMSTAT_SIGNATURE(flatten_questions_titles, 74);
FORUMSTAT_SIGNATURE(get_most_common_phrases, 84);
FORUMSTAT_SIGNATURE(get_shortest_answer, 100);
FORUMSTAT_SIGNATURE(load_json_data, 119);
FORUMSTAT_SIGNATURE(analyze_data, 123);

#undef FORUMSTAT_SIGNATURE

}  // namespace signature

}  // namespace forumstat
