// get_most_active_topics(data, limit): the noun phrases that occur most
// often in the question titles.
//
// The titles text is split into sentences; all sentences are tokenized,
// then all are tagged, then each is chunked by the one-rule grammar
// "NP: {<JJ>?<NN.*>}" and every NP chunk is counted under its words.
#include "common/python.h"

#include "common/binding.h"
#include "common/call.h"
#include "common/convert.h"
#include "common/entry.h"
#include "common/error.h"
#include "common/module.h"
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

constexpr common::Parameters kParameters(signature::get_most_active_topics.name,
                                          {&k.data, &k.limit});

// [nltk.<function>(sent) for sent in sentences], `nltk` looked up for every
// sentence.  Returns a new list.
Ref map_nltk(PyObject* function, PyObject* sentences) {
    Ref result = own(PyList_New(0));
    Iteration iteration(sentences);
    while (Ref sent = iteration.next()) {
        Ref done = call_nltk(function, sent.get());
        check(PyList_Append(result.get(), done.get()));
    }
    return result;
}

// cp.parse(sent).subtrees(filter=<a new NP filter>).  Returns a new
// reference to what `subtrees` returns.
Ref np_subtrees(Trace& trace, PyObject* cp, PyObject* sent, int parse_line, int trees_line) {
    trace.at(parse_line);
    Ref parse = common::attribute(cp, k.parse);
    Ref parsed = common::call_one(parse.get(), sent);

    trace.at(trees_line);
    Ref subtrees = common::attribute(parsed.get(), k.subtrees);
    Ref filter = make_np_filter();
    Ref no_args = own(PyTuple_New(0));
    Ref kwargs = own(PyDict_New());
    check(PyDict_SetItem(kwargs.get(), k.filter, filter.get()));
    return own(PyObject_Call(subtrees.get(), no_args.get(), kwargs.get()));
}

}  // namespace

PyObject* get_most_active_topics(PyObject*, PyObject* args, PyObject* kwds) noexcept {
    enum Line {
        kBind = signature::get_most_active_topics.first_line,
        kBody = 26, kSentences = 27, kTokenize = 28, kTag = 29,
        kGrammar = 30, kParser = 31, kTable = 32, kLoop = 33, kParse = 34,
        kTrees = 35, kTreeLoop = 36, kKey = 37, kTest = 38, kIncrement = 39,
        kFirst = 41, kRank = 42,
    };
    Trace trace(signature::get_most_active_topics.qualname, kBind);
    return common::guard(trace, [&] {
        const auto arguments = kParameters.bind(args, kwds);
        PyObject* data = arguments[0];
        const int limit = common::to_int(arguments[1]);

        trace.at(kBody);
        Ref flatten = lookup_global(k.flatten_questions_titles);
        Ref body = common::call_one(flatten.get(), data);

        trace.at(kSentences);
        Ref sentences = sent_tokenize(body.get());

        trace.at(kTokenize);
        sentences = map_nltk(k.word_tokenize, sentences.get());

        trace.at(kTag);
        sentences = map_nltk(k.pos_tag, sentences.get());

        trace.at(kGrammar);
        PyObject* grammar = k.np_grammar;

        trace.at(kParser);
        Ref cp = call_nltk(k.RegexpParser, grammar);

        trace.at(kTable);
        CountingTable results;

        trace.at(kLoop);
        Iteration tagged(sentences.get());
        while (Ref sent = tagged.next()) {
            Ref trees = np_subtrees(trace, cp.get(), sent.get(), kParse, kTrees);

            trace.at(kTreeLoop);
            Iteration subtrees(trees.get());
            while (Ref t = subtrees.next()) {
                trace.at(kKey);
                Ref get_node_content = lookup_global(k.get_node_content);
                Ref key = common::call_one(get_node_content.get(), t.get());

                results.count(trace, key.get(), {kTest, kFirst, kIncrement});
                trace.at(kTreeLoop);
            }
            trace.at(kLoop);
        }

        trace.at(kRank);
        return results.rank(limit);
    });
}

}  // namespace forumstat
