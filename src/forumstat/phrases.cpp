// get_most_common_phrases(d, limit, length): the runs of `length` words
// that occur most often within the sentences of the question bodies.
//
// Every n-gram of every sentence is counted under its words joined by
// spaces, unless one of its words is in string.punctuation (a substring
// test: "." rejects an n-gram, ".." does not).
#include "common/python.h"

#include "common/binding.h"
#include "common/call.h"
#include "common/convert.h"
#include "common/entry.h"
#include "common/error.h"
#include "common/module.h"
#include "forumstat/builtins.h"
#include "forumstat/constants.h"
#include "forumstat/filters.h"
#include "forumstat/functions.h"
#include "forumstat/nltk_calls.h"
#include "forumstat/ranking.h"
#include "forumstat/records/iteration.h"

namespace forumstat {

using common::check;
using records::Iteration;
using common::lookup_global;
using common::own;
using common::Ref;
using common::Trace;

namespace {

constexpr common::Parameters kParameters(
    signature::get_most_common_phrases.name, {&k.d, &k.limit, &k.length});

}  // namespace

PyObject* get_most_common_phrases(PyObject*, PyObject* args, PyObject* kwds) noexcept {
    // Source lines reported in traceback entries; `trace.at` must name a step's line before that
    // step runs, or a failure is reported at the preceding one.
    enum Line {
        kBind = signature::get_most_common_phrases.first_line,
        kBody = 85, kTable = 86, kSentences = 87, kWords = 88,
        kNgrams = 89, kFilter = 90, kKey = 91, kTest = 92, kIncrement = 93,
        kFirst = 95, kRank = 97,
    };
    Trace trace(signature::get_most_common_phrases.qualname, kBind);
    return common::guard(trace, [&] {
        const auto arguments = kParameters.bind(args, kwds);
        PyObject* d = arguments[0];
        // Both conversions run while the trace still stands at kBind, so a bad limit or length is
        // reported there, before any text is flattened.
        const int limit = common::to_int(arguments[1]);
        const int length = common::to_int(arguments[2]);

        trace.at(kBody);
        Ref flatten = lookup_global(k.flatten_questions_body);
        Ref body = common::call_one(flatten.get(), d);

        trace.at(kTable);
        CountingTable phrases;

        trace.at(kSentences);
        Ref sentence_list = sent_tokenize(body.get());
        Iteration sentences(sentence_list.get());
        while (Ref sentence = sentences.next()) {
            trace.at(kWords);
            Ref words = call_nltk(k.word_tokenize, sentence.get());

            trace.at(kNgrams);
            // Looked up again for each sentence, so rebinding the global `ngrams` takes effect
            // from the next sentence on.
            Ref ngrams = lookup_global(k.ngrams);
            Ref n = own(common::new_int(length));
            Ref grams = own(PyObject_CallFunctionObjArgs(ngrams.get(), words.get(), n.get(), nullptr));
            Iteration phrase_iteration(grams.get());
            while (Ref phrase = phrase_iteration.next()) {
                trace.at(kFilter);
                Ref filter = make_punctuation_filter(phrase.get());
                Ref passed = common::call_one(held.all, filter.get());
                // Testing before joining means rejected n-grams never get a key. With length 2,
                // the words a, b, ".", c give three pairs, and only "a b" is counted.
                if (check(PyObject_IsTrue(passed.get()))) {
                    trace.at(kKey);
                    Ref key = own(common::join_text(k.space, phrase.get()));

                    // The lines go in CountLines order (test, first store, increment), so 95 comes
                    // before 93.
                    phrases.count(trace, key.get(), {kTest, kFirst, kIncrement});
                }
                // The loop condition fetches the next n-gram, which can run Python code and fail,
                // so the trace must be back on this line first.
                trace.at(kNgrams);
            }
            // Likewise for fetching the next sentence.
            trace.at(kSentences);
        }

        trace.at(kRank);
        // The limit acts as a slice end: with 5 distinct phrases, 2 lists the top two, -1 all but
        // the last, and 0 none.
        return phrases.rank(limit);
    });
}

}  // namespace forumstat
