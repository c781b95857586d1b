"""The NLTK models that the text analyses need (each analysis's row in
forumreport.analyses says which), found before they run.

Without them NLTK fails deep inside the analysis with a long message that
names neither NLTK_DATA nor the downloader command that fixes it; looking
first lets the report keep the analyses that need no model.
"""
from __future__ import absolute_import, division, print_function, unicode_literals

import os
import sys

import nltk

# (model, resources that NLTK loads for it).  NLTK 3.4.5 on Python 2.7 reads
# the pickled models; the NLTK of Python 3 reads only their newer formats.
if sys.version_info[0] == 2:
    PUNKT = ("punkt", ["tokenizers/punkt/english.pickle"])
    TAGGER = ("averaged_perceptron_tagger",
              ["taggers/averaged_perceptron_tagger/averaged_perceptron_tagger.pickle"])
else:
    PUNKT = ("punkt_tab", ["tokenizers/punkt_tab/english/" + name for name in (
        "collocations.tab", "sent_starters.txt", "abbrev_types.txt", "ortho_context.tab")])
    TAGGER = ("averaged_perceptron_tagger_eng", [
        "taggers/averaged_perceptron_tagger_eng/averaged_perceptron_tagger_eng.%s.json"
        % part for part in ("weights", "tagdict", "classes")])


def missing_models():
    """The names of the models that NLTK does not find, in the order of
    first need."""
    missing = []
    for model, resources in [PUNKT, TAGGER]:
        try:
            for resource in resources:
                nltk.data.find(resource)
        except LookupError:
            missing.append(model)
    return missing


def cannot_run(missing, analyses):
    """The keys of the `analyses` (rows of forumreport.analyses) that need one
    of the `missing` models, sorted."""
    return sorted(analysis.key for analysis in analyses
                  if any(model in missing for model, _ in analysis.needs))


def runnable(analyses, say):
    """The `analyses` that NLTK's models let run, and the keys of those that
    cannot run for want of one, after `say` has been told which models are
    missing and where NLTK looked."""
    missing = missing_models()
    skipped = cannot_run(missing, analyses)
    if skipped:
        say(message(missing, skipped))
    return [analysis for analysis in analyses if analysis.key not in skipped], skipped


def message(missing, skipped):
    """What to tell the user about the `missing` models, which stop the
    `skipped` analyses."""
    many = len(missing) > 1
    python = os.path.basename(sys.executable) or "python"
    return ("NLTK model%s %s not found, so %s not run.\n"
            "  searched: %s\n"
            "  to get %s: set NLTK_DATA to a directory that holds %s, or run\n"
            "    %s -m nltk.downloader %s"
            % ("s" if many else "", " and ".join('"%s"' % m for m in missing),
               " and ".join(skipped) + (" were" if len(skipped) > 1 else " was"),
               ", ".join(nltk.data.path),
               "them" if many else "it", "them" if many else "it",
               python, " ".join(missing)))


def load(model):
    """Loads `model` (PUNKT or TAGGER) into this process, where NLTK keeps
    it: processes forked afterwards share it."""
    if model == TAGGER:
        nltk.pos_tag(["loading"])
    elif model == PUNKT:
        from forumreport import pieces
        pieces.sentence_tokenizer()
