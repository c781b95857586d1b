// Runs the start-up interpreter check against a running version given on
// the command line, in an embedded interpreter, and reports what happened:
// "continued" when start-up would go on (a warning, if any, went to the
// warnings machinery), or "stopped: <exception>" when the warnings filter
// turned the warning into an error (a third argument "error" sets that
// filter).
#include "common/python.h"
#include "common/error.h"
#include "common/startup.h"

#include <cstdio>

static const char* text_of(PyObject* text) {
#if PY_MAJOR_VERSION >= 3
    return PyUnicode_AsUTF8(text);
#else
    return PyString_AsString(text);
#endif
}

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: %s MODULE RUNNING_VERSION [error]\n", argv[0]);
        return 2;
    }
    Py_Initialize();
    if (argc == 4) {
        PyRun_SimpleString("import warnings\n"
                           "warnings.simplefilter('error', RuntimeWarning)\n");
    }
    try {
        common::check_interpreter_version(argv[1], argv[2]);
        std::printf("continued\n");
    } catch (const common::PyErrSet&) {
        PyObject *type, *value, *traceback;
        PyErr_Fetch(&type, &value, &traceback);
        PyErr_NormalizeException(&type, &value, &traceback);
        PyObject* text = PyObject_Str(value);
        std::printf("stopped: %s: %s\n", reinterpret_cast<PyTypeObject*>(type)->tp_name,
                    text ? text_of(text) : "?");
        Py_XDECREF(text);
        Py_XDECREF(type);
        Py_XDECREF(value);
        Py_XDECREF(traceback);
    }
    std::fflush(stdout);
    Py_Finalize();
    return 0;
}
