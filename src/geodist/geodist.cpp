// geodist: the great-circle distance between two points of a sphere of
// radius 3956 (the Earth in statute miles), the points given as longitude
// and latitude in degrees.  The trigonometry goes through the `math` module
// as it is bound at call time, so the distances follow the interpreter's
// math (and through it the C library), and a rebinding of `geodist.math`
// takes effect at the next call.  Where a lookup finds the math module's own
// function (or `math.pi` is a float), its work is done here on doubles, with
// the same results and exceptions (geodist/native_math.h).
#include "common/python.h"

#include "common/call.h"
#include "common/binding.h"
#include "common/convert.h"
#include "common/entry.h"
#include "common/error.h"
#include "common/module.h"
#include "common/startup.h"
#include "common/trace.h"
#include "geodist/math_lookup.h"
#include "geodist/native_math.h"

#include <utility>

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
// dictionary, then among the builtins (geodist/math_lookup.h).
MathLookup read_pi(&k.math, &k.pi);
MathLookup read_acos(&k.math, &k.acos);
MathLookup read_cos(&k.math, &k.cos);
MathLookup read_sin(&k.math, &k.sin);

// A value of the formula: a double while the steps that made it were the
// math module's own functions and float arithmetic, else the host object
// that the steps gave.
class Term {
  public:
    explicit Term(double value) noexcept : value_(value) {}
    explicit Term(Ref object) noexcept : object_(std::move(object)) {}

    bool is_double() const noexcept { return !object_; }
    double value() const noexcept { return value_; }

    // As a host object: the one the steps gave, or a new float of the
    // value, which is what the math module's function would have returned.
    // Returns a new reference.
    Ref object() const {
        if (object_) return Ref::borrow(object_.get());
        return own(PyFloat_FromDouble(value_));
    }

  private:
    double value_ = 0.0;
    Ref object_;
};

// `which`(value) by the function `function` that a lookup found: done here
// when it is the math module's own and the module would not raise, else
// called with a new float of `value`.
Term call_found(PyObject* function, MathFunction which, double value) {
    double result;
    if (is_math_function(function, which) && compute(which, value, result)) {
        return Term(result);
    }
    Ref argument = own(PyFloat_FromDouble(value));
    return Term(common::call_one(function, argument.get()));
}

// `math.<name>(value)`: the function read afresh, then called.
Term call_math(MathLookup& read, MathFunction which, double value) {
    Ref function = read.read();
    return call_found(function.get(), which, value);
}

// The argument of the arc cosine is cos(a - b) in exact arithmetic, but the
// two products and their sum are each rounded, and for two identical points
// the sum can come out one unit in the last place beyond 1 (latitude -78),
// where the arc cosine is undefined.  A float outside [-1, 1] is therefore
// brought to the nearer end of that interval.  Anything else is passed on as
// it is: a NaN (a NaN coordinate gives a NaN distance) and whatever a
// rebound `math` returns that is not a float.  Returns a new reference.
double clamp_to_unit_interval(double value) {
    if (value > 1.0) return 1.0;
    if (value < -1.0) return -1.0;
    return value;
}

Term clamp_to_unit_interval(Term sum) {
    if (sum.is_double()) return Term(clamp_to_unit_interval(sum.value()));
    Ref object = sum.object();
    if (!PyFloat_Check(object.get())) return sum;
    const double value = PyFloat_AS_DOUBLE(object.get());
    if (value > 1.0 || value < -1.0) return Term(own(PyFloat_FromDouble(clamp_to_unit_interval(value))));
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

// The same of two terms: two doubles as two exact floats would combine.
Term multiply(const Term& left, const Term& right) {
    if (left.is_double() && right.is_double()) return Term(left.value() * right.value());
    return Term(multiply(left.object().get(), right.object().get()));
}

Term add(const Term& left, const Term& right) {
    if (left.is_double() && right.is_double()) return Term(left.value() + right.value());
    return Term(add(left.object().get(), right.object().get()));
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
        // An exact float is divided as float division divides it.
        trace.at(kRatio);
        Ref pi = read_pi.read();
        double x;
        if (PyFloat_CheckExact(pi.get())) {
            x = PyFloat_AS_DOUBLE(pi.get()) / 180.0;
        } else {
            Ref ratio = own(common::divide(pi.get(), k.degrees_per_half_turn));
            x = common::to_double(ratio.get());
        }

        // The colatitudes and the difference of longitudes, in radians.  No
        // coordinate is validated, wrapped or normalised.
        const double a = (90.0 - lat1) * x;
        const double b = (90.0 - lat2) * x;
        const double theta = (lon2 - lon1) * x;

        // c = acos(cos a * cos b + sin a * sin b * cos theta), on host
        // objects, each product and the sum rounded on its own.
        trace.at(kAcos);
        Ref acos = read_acos.read();
        const Term cos_a = call_math(read_cos, MathFunction::kCos, a);
        const Term cos_b = call_math(read_cos, MathFunction::kCos, b);
        const Term cosines = multiply(cos_a, cos_b);

        trace.at(kSines);
        const Term sin_a = call_math(read_sin, MathFunction::kSin, a);
        const Term sin_b = call_math(read_sin, MathFunction::kSin, b);
        const Term sines = multiply(sin_a, sin_b);
        const Term cos_theta = call_math(read_cos, MathFunction::kCos, theta);
        const Term sines_term = multiply(sines, cos_theta);

        trace.at(kAcos);
        const Term sum = clamp_to_unit_interval(add(cosines, sines_term));
        double c;
        if (sum.is_double()) {
            const Term angle = call_found(acos.get(), MathFunction::kAcos, sum.value());
            c = angle.is_double() ? angle.value() : common::to_double(angle.object().get());
        } else {
            Ref angle = common::call_one(acos.get(), sum.object().get());
            c = common::to_double(angle.get());
        }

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

    Ref math = common::import_module(k.math);
    learn_math_functions(math.get());
    common::bind_global(k.math, math.get());

    trace.at(kFunction);
    common::add_function(great_circle_method);

    common::end_module(trace);
}

}  // namespace
}  // namespace geodist

COMMON_MODULE_STARTUP(geodist, geodist::startup)
