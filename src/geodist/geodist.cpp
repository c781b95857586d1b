// geodist: the great-circle distance between two points of a sphere of
// radius 3956 (the Earth in statute miles), the points given as longitude
// and latitude in degrees.  The trigonometry goes through the `math` module
// as it is bound at call time, so the distances follow the interpreter's
// math (and through it the C library), and a rebinding of `geodist.math`
// takes effect at the next call.
#include "common/python.h"

#include "common/call.h"
#include "common/binding.h"
#include "common/convert.h"
#include "common/entry.h"
#include "common/error.h"
#include "common/module.h"
#include "common/startup.h"
#include "common/trace.h"

COMMON_MAIN_MODULE_MARKER(geodist)

namespace geodist {

namespace {

using common::own;
using common::Ref;
using common::Trace;

// Interned `str` constants (byte strings on 2.7): (member, text).
#define GEODIST_STRINGS(X)            \
    /* parameter names */             \
    X(lon1, "lon1")                   \
    X(lat1, "lat1")                   \
    X(lon2, "lon2")                   \
    X(lat2, "lat2")                   \
    /* the math module and what is read from it */ \
    X(math, "math")                   \
    X(pi, "pi")                       \
    X(acos, "acos")                   \
    X(cos, "cos")                     \
    X(sin, "sin")

#define GEODIST_DECLARE_STRING(member, text) common::Held member;

// Made at start-up and held for the life of the process.
struct Constants {
    GEODIST_STRINGS(GEODIST_DECLARE_STRING)
    common::Held degrees_per_half_turn;  // the float 180.0
};

#undef GEODIST_DECLARE_STRING

Constants k;

// Creates what is still missing: a start-up that failed may have made part
// of it, and a later import reuses that.  Throws.
void make_constants() {
#define GEODIST_MAKE_STRING(member, text) \
    if (k.member == nullptr) common::hold(k.member, own(common::intern_text(text)));
    GEODIST_STRINGS(GEODIST_MAKE_STRING)
#undef GEODIST_MAKE_STRING
    if (k.degrees_per_half_turn == nullptr) {
        common::hold(k.degrees_per_half_turn, own(PyFloat_FromDouble(180.0)));
    }
}

constexpr double kRadius = 3956.0;

constexpr common::Parameters kGreatCircleParameters(
    "great_circle", {&k.lon1, &k.lat1, &k.lon2, &k.lat2});

// `math.<name>`, with `math` looked up at this moment in the module
// dictionary, then among the builtins.  Returns a new reference.
Ref math_attribute(PyObject* name) {
    Ref math = common::lookup_global(k.math);
    return common::attribute(math.get(), name);
}

// `math.<name>(value)`: the function read afresh and called with a new float
// of `value`.  Returns a new reference.
Ref call_math(PyObject* name, double value) {
    Ref function = math_attribute(name);
    Ref argument = own(PyFloat_FromDouble(value));
    return common::call_one(function.get(), argument.get());
}

// The argument of the arc cosine is cos(a - b) in exact arithmetic, but the
// two products and their sum are each rounded, and for two identical points
// the sum can come out one unit in the last place beyond 1 (latitude -78),
// where the arc cosine is undefined.  A float outside [-1, 1] is therefore
// brought to the nearer end of that interval.  Anything else is passed on as
// it is: a NaN (a NaN coordinate gives a NaN distance) and whatever a
// rebound `math` returns that is not a float.  Returns a new reference.
Ref clamp_to_unit_interval(Ref sum) {
    if (!PyFloat_Check(sum.get())) return sum;
    const double value = PyFloat_AS_DOUBLE(sum.get());
    if (value > 1.0) return own(PyFloat_FromDouble(1.0));
    if (value < -1.0) return own(PyFloat_FromDouble(-1.0));
    return sum;
}

// left * right and left + right by the host's operators.  Two exact floats
// are combined as float_mul and float_add combine them, each result rounded
// to double on its own, without the dispatch through the number protocol.
// Return new references.
Ref multiply(PyObject* left, PyObject* right) {
    if (PyFloat_CheckExact(left) && PyFloat_CheckExact(right)) {
        return own(PyFloat_FromDouble(PyFloat_AS_DOUBLE(left) * PyFloat_AS_DOUBLE(right)));
    }
    return own(PyNumber_Multiply(left, right));
}

Ref add(PyObject* left, PyObject* right) {
    if (PyFloat_CheckExact(left) && PyFloat_CheckExact(right)) {
        return own(PyFloat_FromDouble(PyFloat_AS_DOUBLE(left) + PyFloat_AS_DOUBLE(right)));
    }
    return own(PyNumber_Add(left, right));
}

// great_circle(lon1, lat1, lon2, lat2): the distance in miles, a new float.
PyObject* great_circle(PyObject*, PyObject* args, PyObject* kwds) noexcept {
    enum Line { kBind = 3, kRatio = 7, kAcos = 12, kSines = 13, kResult = 14 };
    Trace trace("geodist.great_circle", kBind);
    return common::guard(trace, [&] {
        const auto arguments = kGreatCircleParameters.bind(args, kwds);
        const double lon1 = common::to_double(arguments[0]);
        const double lat1 = common::to_double(arguments[1]);
        const double lon2 = common::to_double(arguments[2]);
        const double lat2 = common::to_double(arguments[3]);

        // x = math.pi / 180.0, with the host's division (classic on 2.7, true on 3).
        trace.at(kRatio);
        Ref pi = math_attribute(k.pi);
        Ref ratio = own(common::divide(pi.get(), k.degrees_per_half_turn));
        const double x = common::to_double(ratio.get());

        // The colatitudes and the difference of longitudes, in radians.  No
        // coordinate is validated, wrapped or normalised.
        const double a = (90.0 - lat1) * x;
        const double b = (90.0 - lat2) * x;
        const double theta = (lon2 - lon1) * x;

        // c = acos(cos a * cos b + sin a * sin b * cos theta), on host
        // objects, each product and the sum rounded on its own.
        trace.at(kAcos);
        Ref acos = math_attribute(k.acos);
        Ref cos_a = call_math(k.cos, a);
        Ref cos_b = call_math(k.cos, b);
        Ref cosines = multiply(cos_a.get(), cos_b.get());

        trace.at(kSines);
        Ref sin_a = call_math(k.sin, a);
        Ref sin_b = call_math(k.sin, b);
        Ref sines = multiply(sin_a.get(), sin_b.get());
        Ref cos_theta = call_math(k.cos, theta);
        Ref sines_term = multiply(sines.get(), cos_theta.get());

        trace.at(kAcos);
        Ref sum = clamp_to_unit_interval(add(cosines.get(), sines_term.get()));
        Ref angle = common::call_one(acos.get(), sum.get());
        const double c = common::to_double(angle.get());

        trace.at(kResult);
        return own(PyFloat_FromDouble(kRadius * c));
    });
}

PyMethodDef great_circle_method = {
    "great_circle",
    common::as_cfunction(great_circle),
    METH_VARARGS | METH_KEYWORDS,
    nullptr,
};

void startup(Trace& trace) {
    enum Line { kFunction = 3 };

    // The module, with `__builtins__` set, then the constants.
    common::begin_module(trace, "geodist", "<geodist>", make_constants,
                         geodist_module_is_main != 0);

    common::bind_global(k.math, common::import_module(k.math).get());

    trace.at(kFunction);
    common::add_function(great_circle_method);

    common::end_module(trace);
}

}  // namespace
}  // namespace geodist

COMMON_MODULE_STARTUP(geodist, geodist::startup)
