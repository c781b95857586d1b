// Text flattening: the question bodies as one text, the cleaned titles as one
// text, and the words of one chunk node as one phrase.  The language analyses
// find these functions by name in the module dictionary and call them.
//
// Every result is the interpreter's own string join of a list
// (what `separator.join(list)` runs): "" for an empty list,
// the item itself for a one-item list of an exact str or unicode, a unicode
// result as soon as one item is unicode, TypeError for an item that is not a
// string.
#include "common/python.h"

#include "common/call.h"
#include "common/entry.h"
#include "common/error.h"
#include "common/internals.h"
#include "common/module.h"
#include "forumstat/constants.h"
#include "forumstat/functions.h"
#include "forumstat/re_sub.h"
#include "forumstat/records/iteration.h"
#include "forumstat/records/prefetch.h"
#include "forumstat/records/subscript.h"

namespace forumstat {

using common::check;
using records::Iteration;
using records::Lookahead;
using records::LookaheadIteration;
using records::ValueText;
using common::own;
using common::Ref;
using common::Trace;

namespace {

// `separator.join(items)`; `separator` is a `str` constant.  Returns a new
// reference (possibly to the only item of `items`).
Ref join(PyObject* separator, PyObject* items) {
    return own(common::join_text(separator, items));
}

// Appends `item` to the list `items` (which takes its own reference).
void append(PyObject* items, const Ref& item) {
    check(PyList_Append(items, item.get()));
}

// The C function of `str.lower`: str is a static type, which no code can
// change.
PyCFunction str_lower_function() noexcept {
    static const PyCFunction function = common::noargs_method_function(&PyUnicode_Type, k.lower);
    return function;
}

// The title of `q`, lower-cased: `string.lower(q["title"])`, `string.lower`
// fetched before the title is read.  Python 3's `string` has no `lower`:
// there it is `q["title"].lower()`, the method looked up on the title; for
// an exact str, whose `lower` is always str's own, its C function is called
// directly (where the call's own check of the recursion depth would pass).
// Returns a new reference.
Ref lower_title(PyObject* q) {
    if constexpr (common::kPython3) {
        Ref title = records::subscript(q, k.title);
        PyCFunction str_lower = str_lower_function();
        if (PyUnicode_CheckExact(title.get()) && str_lower != nullptr &&
            common::below_recursion_limits(1)) {
            return own(str_lower(title.get(), nullptr));
        }
        Ref lower = common::attribute(title.get(), k.lower);
        return own(PyObject_CallObject(lower.get(), nullptr));
    } else {
        Ref string = common::lookup_global(k.string);
        Ref lower = common::attribute(string.get(), k.lower);
        Ref title = records::subscript(q, k.title);
        return common::call_one(lower.get(), title.get());
    }
}

}  // namespace

// get_node_content(node): the first items of the node's elements, joined
// with " ".  Any iterable whose elements support `[0]` serves.  Returns a
// new reference.
PyObject* get_node_content(PyObject*, PyObject* node) noexcept {
    enum Line {
        kFirst = signature::get_node_content.first_line,
        kWords = 22,
    };
    Trace trace(signature::get_node_content.qualname, kFirst);
    return common::guard(trace, [&] {
        trace.at(kWords);
        // `x[0]` subscripts with the int 0, as the interpreter does: a
        // mapping element is looked up under the key 0.  Small ints are
        // cached by the interpreter, so this allocates nothing.
        Ref zero = own(common::new_int(0));
        Ref words = own(PyList_New(0));
        Iteration elements(node);
        while (Ref x = elements.next()) {
            append(words.get(), own(PyObject_GetItem(x.get(), zero.get())));
        }
        return join(k.space, words.get());
    });
}

// flatten_questions_body(data): the "body" of every question record, in
// order, joined with ". ".  The bodies are taken as they are.  Returns a new
// reference (the body itself when there is exactly one record).
PyObject* flatten_questions_body(PyObject*, PyObject* data) noexcept {
    enum Line {
        kFirst = signature::flatten_questions_body.first_line,
        kList = 67, kLoop = 68, kAppend = 69, kJoin = 70,
    };
    Trace trace(signature::flatten_questions_body.qualname, kFirst);
    return common::guard(trace, [&] {
        trace.at(kList);
        Ref body = own(PyList_New(0));

        trace.at(kLoop);
        // The bodies' texts are read by the join, after the walk.
        LookaheadIteration questions(data, Lookahead::field(k.body, ValueText::kNo));
        while (Ref q = questions.next()) {
            trace.at(kAppend);
            append(body.get(), records::subscript(q.get(), k.body));
            trace.at(kLoop);
        }

        trace.at(kJoin);
        return join(k.record_separator, body.get());
    });
}

// flatten_questions_titles(data): the "title" of every question record,
// lower-cased by `string.lower` (on 3 its own `lower`) and with each "[" and "]" replaced by one
// space through `re.sub`, joined with ". ".  `re` and `string` are looked up
// in the module dictionary at each use, so a rebinding takes effect even in
// the middle of a call; where `re.sub` is the standard library's own, its
// work is done here (forumstat/re_sub.h).  Returns a new reference.
PyObject* flatten_questions_titles(PyObject*, PyObject* data) noexcept {
    enum Line {
        kFirst = signature::flatten_questions_titles.first_line,
        kList = 75, kPattern = 76, kLoop = 77,
        kLower = 78, kFilter = 79, kAppend = 80, kJoin = 81,
    };
    Trace trace(signature::flatten_questions_titles.qualname, kFirst);
    return common::guard(trace, [&] {
        trace.at(kList);
        Ref body = own(PyList_New(0));

        // Compiled once per call, before the loop, even when there is no
        // record at all.
        trace.at(kPattern);
        Ref pattern;
        {
            Ref re = common::lookup_global(k.re);
            Ref compile = common::attribute(re.get(), k.compile);
            pattern = common::call_one(compile.get(), k.bracket_pattern);
        }

        BracketSub substitute(pattern.get());

        trace.at(kLoop);
        LookaheadIteration questions(data, Lookahead::field(k.title, ValueText::kYes));
        while (Ref q = questions.next()) {
            trace.at(kLower);
            Ref lowered = lower_title(q.get());

            trace.at(kFilter);
            Ref re = common::lookup_global(k.re);
            Ref sub = common::attribute(re.get(), k.sub);
            Ref filtered = substitute(sub.get(), lowered.get());

            trace.at(kAppend);
            append(body.get(), filtered);
            trace.at(kLoop);
        }

        trace.at(kJoin);
        return join(k.record_separator, body.get());
    });
}

}  // namespace forumstat
