"""Checks that NLTK finds the models the text analyses need.

Exits 0 when both are found on NLTK's data path (which honours $NLTK_DATA),
else prints which model is missing and how to get it, and exits 1.

NLTK 3.4.5 on Python 2.7 reads the pickled models; the NLTK of Python 3
reads only their newer formats, the `punkt_tab` tables and the JSON
`averaged_perceptron_tagger_eng`, so there every file it reads is looked for.
"""
from __future__ import print_function

import sys

import nltk

if sys.version_info[0] == 2:
    PYTHON = ".venv/bin/python"
    MODELS = [
        ("punkt", ["tokenizers/punkt/english.pickle"]),
        ("averaged_perceptron_tagger",
         ["taggers/averaged_perceptron_tagger/averaged_perceptron_tagger.pickle"]),
    ]
else:
    PYTHON = ".venv3/bin/python"
    MODELS = [
        ("punkt_tab",
         ["tokenizers/punkt_tab/english/" + name
          for name in ("collocations.tab", "sent_starters.txt", "abbrev_types.txt",
                       "ortho_context.tab")]),
        ("averaged_perceptron_tagger_eng",
         ["taggers/averaged_perceptron_tagger_eng/averaged_perceptron_tagger_eng.%s.json"
          % part for part in ("weights", "tagdict", "classes")]),
    ]


def main():
    missing = []
    for name, resources in MODELS:
        try:
            for resource in resources:
                nltk.data.find(resource)
        except LookupError:
            missing.append(name)
    if missing:
        print("NLTK data: model%s %s not found on the NLTK data path %s.\n"
              "Set NLTK_DATA to a directory that holds %s, or run\n"
              "  %s -m nltk.downloader %s"
              % ("s" if len(missing) > 1 else "", ", ".join(missing),
                 nltk.data.path, " and ".join(missing), PYTHON, " ".join(missing)),
              file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
