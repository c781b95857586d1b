// The activity statistics.  The counting rankings: who asks most, who
// answers most, which questions get most answers; each makes a counting table
// in one pass over the forum data and ends in the ranking rule (ranking.h).
// Then the search for the shortest answer.
#include "common/python.h"

#include "common/binding.h"
#include "common/convert.h"
#include "common/entry.h"
#include "common/error.h"
#include "forumstat/constants.h"
#include "forumstat/functions.h"
#include "forumstat/ranking.h"
#include "forumstat/records/iteration.h"
#include "forumstat/records/prefetch.h"
#include "forumstat/records/subscript.h"

namespace forumstat {

using common::check;
using records::Field;
using records::Item;
using records::Iteration;
using records::Lookahead;
using records::LookaheadIteration;
using records::ValueText;
using common::own;
using common::Ref;
using common::Trace;

namespace {

constexpr common::Parameters kActiveUsersParameters(
    signature::get_most_active_users.name, {&k.data, &k.limit});
constexpr common::Parameters kHelpfulUserParameters(
    signature::get_most_helpful_user.name, {&k.data, &k.limit});
constexpr common::Parameters kAnsweredQuestionsParameters(
    signature::get_most_answered_questions.name, {&k.d, &k.limit});

// Counts `record[field]` in `table`.  The field is read once for the `in`
// test and once more for the store, as the Python
//     if r[f] in t: t[r[f]] += 1
//     else: t[r[f]] = 1
// reads it: a record type with a `__getitem__` of its own sees every read and
// may answer each one differently.  A plain dict record whose field is found
// without running Python code, holding a str or unicode value, cannot tell:
// nothing runs between the reads, so they would all give the same object,
// and one read serves.  `hold` is called before the first step that may run
// Python code (for a record borrowed from its list: records::Item).
template <typename Hold>
void count_field(Trace& trace, CountingTable& table, PyObject* record, Field& field,
                 CountLines lines, Hold hold) {
    trace.at(lines.test);
    // Counting such a key runs no code either: the record keeps it alive.
    if (PyObject* text = field.text(record)) {
        if (table.count_text_key(trace, text, lines)) return;
    }
    hold();
    Ref key = field.read(record);
    if (!table.contains(key.get())) {
        trace.at(lines.first);
        key = field.read(record);
        table.set_one(key.get());
    } else {
        trace.at(lines.again);
        key = field.read(record);
        table.increment(key.get());
    }
}

}  // namespace

// get_most_active_users(data, limit): question authors by number of questions.
PyObject* get_most_active_users(PyObject*, PyObject* args, PyObject* kwds) noexcept {
    enum Line {
        kBind = signature::get_most_active_users.first_line,
        kTable = 13, kLoop = 14, kRank = 19,
    };
    constexpr CountLines kCount{15, 16, 18};
    Trace trace(signature::get_most_active_users.qualname, kBind);
    return common::guard(trace, [&] {
        const auto arguments = kActiveUsersParameters.bind(args, kwds);
        const int limit = common::to_int(arguments[1]);

        trace.at(kTable);
        CountingTable names(records::size_hint(arguments[0]));

        trace.at(kLoop);
        Field author(k.author);
        LookaheadIteration questions(arguments[0], Lookahead::field(k.author, ValueText::kYes));
        while (Ref q = questions.next()) {
            count_field(trace, names, q.get(), author, kCount, [] {});
            trace.at(kLoop);
        }

        trace.at(kRank);
        return names.rank(limit);
    });
}

// get_most_helpful_user(data, limit): answer authors by number of answers.
PyObject* get_most_helpful_user(PyObject*, PyObject* args, PyObject* kwds) noexcept {
    enum Line {
        kBind = signature::get_most_helpful_user.first_line,
        kTable = 46, kQuestions = 47, kAnswers = 48, kRank = 54,
    };
    constexpr CountLines kCount{49, 50, 52};
    Trace trace(signature::get_most_helpful_user.qualname, kBind);
    return common::guard(trace, [&] {
        const auto arguments = kHelpfulUserParameters.bind(args, kwds);
        const int limit = common::to_int(arguments[1]);

        trace.at(kTable);
        CountingTable helpful_users(records::size_hint(arguments[0]));

        trace.at(kQuestions);
        Field answers_field(k.answers), author(k.author);
        LookaheadIteration questions(
            arguments[0], Lookahead::nested(k.answers, k.author, ValueText::kYes));
        while (Ref q = questions.next()) {
            trace.at(kAnswers);
            Ref answers_of_q = answers_field.read(q.get());
            Iteration answers(answers_of_q.get());
            for (Item a; answers.next(a);) {
                count_field(trace, helpful_users, a.get(), author, kCount, [&] { a.hold(); });
                trace.at(kAnswers);
            }
            trace.at(kQuestions);
        }

        trace.at(kRank);
        return helpful_users.rank(limit);
    });
}

// get_most_answered_questions(d, limit): titles by number of answers; a later
// question with an equal title replaces the count stored before.
PyObject* get_most_answered_questions(PyObject*, PyObject* args, PyObject* kwds) noexcept {
    enum Line {
        kBind = signature::get_most_answered_questions.first_line,
        kTable = 58, kLoop = 60, kStore = 61, kRank = 62,
    };
    Trace trace(signature::get_most_answered_questions.qualname, kBind);
    return common::guard(trace, [&] {
        const auto arguments = kAnsweredQuestionsParameters.bind(args, kwds);
        const int limit = common::to_int(arguments[1]);

        trace.at(kTable);
        CountingTable questions(records::size_hint(arguments[0]));

        trace.at(kLoop);
        Field answers_field(k.answers), title_field(k.title);
        LookaheadIteration records(arguments[0], Lookahead::fields(k.answers, ValueText::kNo,
                                                                   k.title, ValueText::kYes));
        while (Ref q = records.next()) {
            trace.at(kStore);
            Ref answers = answers_field.read(q.get());
            const Py_ssize_t count = common::check_size(PyObject_Size(answers.get()));
            Ref title = title_field.read(q.get());
            questions.store(title.get(), count);
            trace.at(kLoop);
        }

        trace.at(kRank);
        return questions.rank(limit);
    });
}

namespace {

// The host's length of `record["body"]`, read anew.
Py_ssize_t body_length(Field& body_field, PyObject* record) {
    Ref body = body_field.read(record);
    return common::check_size(PyObject_Size(body.get()));
}

}  // namespace

// get_shortest_answer(d): the answer with the shortest body in the whole
// forum data, as a new dict {"question": the question's body, "body": the
// answer's body, "length": its length}, or {"body": "", "length": -1} when
// there is no answer.  The first answer met is always taken, later ones only
// when strictly shorter, so among equally short bodies the first one wins.
//
// The length stays the host's Py_ssize_t throughout: a body longer than a
// 32-bit int can count is still reported with its true length.
PyObject* get_shortest_answer(PyObject*, PyObject* d) noexcept {
    enum Line {
        kFirst = signature::get_shortest_answer.first_line,
        kStart = 103, kQuestions = 107, kAnswers = 108, kMeasure = 109,
        kTake = 110, kStore = 111, kQuestion = 112, kBody = 113, kLength = 115,
    };
    Trace trace(signature::get_shortest_answer.qualname, kFirst);
    return common::guard(trace, [&] {
        trace.at(kStart);
        Py_ssize_t shortest_length = 0;
        bool taken = false;
        Ref shortest_answer = own(PyDict_New());
        check(PyDict_SetItem(shortest_answer.get(), k.body, k.empty));
        check(PyDict_SetItem(shortest_answer.get(), k.length, k.minus_one));

        trace.at(kQuestions);
        // Of an answer's body only the length is read, not the text.
        Field answers_field(k.answers), question_body_field(k.body), body_field(k.body);
        LookaheadIteration questions(d, Lookahead::nested(k.answers, k.body, ValueText::kNo));
        while (Ref q = questions.next()) {
            trace.at(kAnswers);
            Ref answers_of_q = answers_field.read(q.get());
            Iteration answers(answers_of_q.get());
            // Each answer is held by a reference of the walk's own: with so
            // little done per answer, a borrowed one (records::Item) and its
            // tests cost more than the count they save, on records in cache.
            while (Ref a = answers.next()) {
                // Every body is measured, the first one too, before the
                // decision.
                trace.at(kMeasure);
                // A body read without running code reads the same again
                // at the take, right after.
                PyObject* text = body_field.text(a.get());
                const Py_ssize_t length = text != nullptr
                                              ? common::check_size(common::text_length(text))
                                              : body_length(body_field, a.get());
                if (!taken || length < shortest_length) {
                    trace.at(kTake);
                    shortest_length = text != nullptr ? length : body_length(body_field, a.get());
                    taken = true;

                    // A new dict at every take; the one taken before is
                    // dropped, never changed.
                    trace.at(kStore);
                    Ref answer = own(PyDict_New());
                    trace.at(kQuestion);
                    Ref question_body = question_body_field.read(q.get());
                    trace.at(kStore);
                    check(PyDict_SetItem(answer.get(), k.question, question_body.get()));
                    trace.at(kBody);
                    Ref answer_body = body_field.read(a.get());
                    trace.at(kStore);
                    check(PyDict_SetItem(answer.get(), k.body, answer_body.get()));
                    trace.at(kLength);
                    Ref length_object = own(common::new_int_from_size(shortest_length));
                    trace.at(kStore);
                    check(PyDict_SetItem(answer.get(), k.length, length_object.get()));
                    shortest_answer = std::move(answer);
                }
                trace.at(kAnswers);
            }
            trace.at(kQuestions);
        }
        return shortest_answer;
    });
}

}  // namespace forumstat
