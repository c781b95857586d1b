#include "common/python.h"
#include "common/trace.h"

#include "common/internals.h"
#include "common/module.h"

#include <cstring>
#include <vector>

namespace common {

namespace {

struct CachedCode {
    const char* qualname;
    int line;
    PyCodeObject* code;  // owned, deliberately immortal: never released
};

// Code objects are made once per (function, line): failures are rare, and a
// function fails at few distinct lines, so a short list serves.
PyCodeObject* code_for(const char* qualname, int line) {
    static std::vector<CachedCode> cache;
    for (const CachedCode& entry : cache) {
        if (entry.line == line && std::strcmp(entry.qualname, qualname) == 0) {
            return entry.code;
        }
    }
    // The traceback shows the entry's line from the code object's first line.
    PyCodeObject* code =
        PyCode_NewEmpty(module_context().source, qualname, line);
    if (code == nullptr) return nullptr;
    try {
        cache.push_back({qualname, line, code});
    } catch (...) {
        Py_DECREF(code);
        PyErr_NoMemory();
        return nullptr;
    }
    return code;
}

}  // namespace

void add_traceback(const char* qualname, int line) noexcept {
    PyObject* globals = module_context().dict.get();
    if (globals == nullptr) return;

    const TakenException pending = take_pending();
    PyFrameObject* frame = nullptr;
    if (PyCodeObject* code = code_for(qualname, line)) {
        frame = PyFrame_New(PyThreadState_GET(), code, globals, nullptr);
    }
    // Whatever went wrong while building the entry, the original exception
    // is the one that travels on.
    PyErr_Clear();
    restore_pending(pending);
    if (frame != nullptr) {
        set_frame_line(frame, line);
        PyTraceBack_Here(frame);
        Py_DECREF(frame);
    }
}

}  // namespace common
