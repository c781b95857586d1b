"""Checks that NLTK finds the models the text analyses need.

Exits 0 when both are found on NLTK's data path (which honours $NLTK_DATA),
else prints which model is missing and how to get it, and exits 1.
"""
from __future__ import print_function

import sys

import nltk

MODELS = [
    ("punkt", "tokenizers/punkt/english.pickle"),
    ("averaged_perceptron_tagger",
     "taggers/averaged_perceptron_tagger/averaged_perceptron_tagger.pickle"),
]


def main():
    missing = []
    for name, resource in MODELS:
        try:
            nltk.data.find(resource)
        except LookupError:
            missing.append(name)
    if missing:
        print("NLTK data: model%s %s not found on the NLTK data path %s.\n"
              "Set NLTK_DATA to a directory that holds %s, or run\n"
              "  .venv/bin/python -m nltk.downloader %s"
              % ("s" if len(missing) > 1 else "", ", ".join(missing),
                 nltk.data.path, " and ".join(missing), " ".join(missing)),
              file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
