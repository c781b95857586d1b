// forumstat's public functions, as the interpreter calls them.  The function
// table in module.cpp registers them.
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

}  // namespace forumstat
