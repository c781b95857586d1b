"""The NLTK data of the Python 3 environment: the models converted from the
pickled ones (scripts/convert_nltk_data.py) and the choice of data directory
(scripts/nltk-data.sh), held against NLTK 3.4.5 on Python 2.7.

Both environments are driven by subprocess (.venv/ for 2.7, .venv3/ for 3),
so this runs under either interpreter.  Run as a program, this file is the
tagging side of such a subprocess: it reads a request as JSON on its standard
input and writes the result as JSON to its standard output.
"""
from __future__ import division, print_function

import difflib
import io
import json
import os
import re
import shutil
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SHARED = os.path.join(os.path.dirname(ROOT), "shared")
PYTHON2 = os.path.join(ROOT, ".venv", "bin", "python")
PYTHON3 = os.path.join(ROOT, ".venv3", "bin", "python")
CONVERTER = os.path.join(ROOT, "scripts", "convert_nltk_data.py")
NLTK_DATA_SH = os.path.join(ROOT, "scripts", "nltk-data.sh")
DUMPS = ["beer-forum.json", "coffee-forum.json", "quantumcomputing-forum.json"]
# The fixed sample: the first questions of each dump, body and title.
QUESTIONS_PER_DUMP = 100


def tag_request(request):
    """What the subprocess does: for each text of the sample, its sentences
    with their tokens and tags; and the tags of the given token lists."""
    import nltk

    texts = []
    for path in request["dumps"]:
        with io.open(path, encoding="utf-8") as f:
            questions = json.load(f)[:request["count"]]
        for question in questions:
            for text in (question["body"], question["title"]):
                sentences = []
                for sentence in nltk.sent_tokenize(text):
                    tokens = nltk.word_tokenize(sentence)
                    sentences.append([sentence, tokens,
                                      [tag for _, tag in nltk.pos_tag(tokens)]])
                texts.append(sentences)
    tagged = [[tag for _, tag in nltk.pos_tag(tokens)] for tokens in request["token_lists"]]
    return {"texts": texts, "tagged": tagged}


if __name__ == "__main__":
    request = json.loads(sys.stdin.read())
    sys.stdout.write(json.dumps(tag_request(request)))
    sys.exit(0)


import pytest  # noqa: E402  (the subprocess side above needs no pytest)


def require_environments():
    for python, version, target in ((PYTHON2, "2.7", "make env"), (PYTHON3, "3", "make env3")):
        if not os.path.exists(python):
            pytest.skip("the Python %s environment %s is absent (made by `%s`)"
                        % (version, os.path.relpath(python, ROOT), target))


def require_shared_nltk_data():
    if not os.path.isdir(os.path.join(SHARED, "nltk_data")):
        pytest.skip("the pickled models are not at %s" % os.path.join(SHARED, "nltk_data"))


def script_env(**changes):
    env = dict(os.environ)
    env.pop("NLTK_DATA", None)
    env.pop("PYTHON", None)
    for name, value in changes.items():
        if value is not None:
            env[name] = value
    return env


def run(command, env=None, stdin=None):
    """(exit status, standard output, standard error) of a command."""
    process = subprocess.Popen(command, env=env, cwd=ROOT, stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out, err = process.communicate(stdin)
    return process.returncode, out.decode("utf-8"), err.decode("utf-8")


def nltk_data_for(python):
    """The NLTK data directory nltk-data.sh chooses for an interpreter."""
    status, out, err = run([NLTK_DATA_SH], env=script_env(PYTHON=python))
    assert status == 0, err
    return out.strip()


def tag_with(python, dumps, token_lists=()):
    request = {"dumps": dumps, "count": QUESTIONS_PER_DUMP, "token_lists": list(token_lists)}
    env = script_env(NLTK_DATA=nltk_data_for(python))
    status, out, err = run([python, os.path.abspath(__file__)], env=env,
                           stdin=json.dumps(request).encode("utf-8"))
    assert status == 0, err
    return json.loads(out)


@pytest.fixture(scope="module")
def tagged_on_both():
    """The sample tokenized and tagged by NLTK 3.4.5 with the pickled models
    on 2.7, and by the NLTK of Python 3 with the converted models; the latter
    also tags 2.7's token lists."""
    require_environments()
    require_shared_nltk_data()
    dumps = [os.path.join(SHARED, "realdata", name) for name in DUMPS]
    if not all(os.path.exists(path) for path in dumps):
        pytest.skip("real forum dumps not found at %s" % os.path.join(SHARED, "realdata"))
    old = tag_with(PYTHON2, dumps)
    token_lists = [tokens for text in old["texts"] for _, tokens, _ in text]
    new = tag_with(PYTHON3, dumps, token_lists)
    assert len(old["texts"]) == len(new["texts"]) == 2 * QUESTIONS_PER_DUMP * len(DUMPS)
    return old, new


def matched_sentences(old_texts, new_texts):
    """Pairs (old, new) of the sentences that both sentence tokenizers cut
    alike, text by text, and the number of 2.7's sentences."""
    pairs, total = [], 0
    for old, new in zip(old_texts, new_texts):
        total += len(old)
        matcher = difflib.SequenceMatcher(None, [s[0] for s in old], [s[0] for s in new],
                                          autojunk=False)
        for block in matcher.get_matching_blocks():
            pairs.extend(zip(old[block.a:block.a + block.size],
                             new[block.b:block.b + block.size]))
    return pairs, total


def test_converted_tagger_tags_every_sentence_as_the_pickled_one(tagged_on_both):
    old, new = tagged_on_both
    old_sentences = [s for text in old["texts"] for s in text]
    assert len(new["tagged"]) == len(old_sentences)
    differ = [(tokens, tags, new_tags)
              for (_, tokens, tags), new_tags in zip(old_sentences, new["tagged"])
              if tags != new_tags]
    assert differ == []


def test_converted_models_tokenize_and_tag_the_dumps_as_on_2_7(tagged_on_both):
    old, new = tagged_on_both
    pairs, total = matched_sentences(old["texts"], new["texts"])
    same_tokens = [(a, b) for a, b in pairs if a[1] == b[1]]
    # Where NLTK's word tokenizer gives the same tokens, the tags must agree.
    assert [(a, b) for a, b in same_tokens if a[2] != b[2]] == []
    share = len(same_tokens) / total
    print("identical tokens and tags: %d of %d sentences (%.1f %%)"
          % (len(same_tokens), total, 100 * share))
    # The rest differ where NLTK's word tokenizer changed (an opening quote,
    # a dash or an asterisk now split off a word).
    assert share >= 0.95


def cut(sentences):
    """A text's sentences joined without white space, and the offsets in
    that where each sentence ends."""
    joined, ends = "", []
    for sentence in sentences:
        joined += re.sub(r"\s+", "", sentence)
        ends.append(len(joined))
    return joined, ends


# NLTK's Punkt now also ends a sentence after a closing quotation mark that
# follows its final punctuation.
CLOSING_QUOTE_END = re.compile(u"[.?!][\"'\u2019\u201d]$")


def test_sentences_are_cut_as_on_2_7_but_after_closing_quotes(tagged_on_both):
    # A lost or altered Punkt parameter cuts sentences elsewhere (after "vs."
    # or "Dec." without the abbreviations) or joins them.
    old, new = tagged_on_both
    unexplained, cut_after_quote = [], 0
    for old_text, new_text in zip(old["texts"], new["texts"]):
        old_joined, old_ends = cut(s[0] for s in old_text)
        new_joined, new_ends = cut(s[0] for s in new_text)
        assert new_joined == old_joined
        assert set(old_ends) <= set(new_ends), (old_text, new_text)
        for (sentence, _, _), end in zip(new_text, new_ends):
            if end not in old_ends:
                cut_after_quote += 1
                if not CLOSING_QUOTE_END.search(sentence):
                    unexplained.append(sentence)
    assert unexplained == []
    print("sentences cut after a closing quote on 3 only: %d" % cut_after_quote)


@pytest.fixture(scope="module")
def converted(tmpdir_factory):
    require_environments()
    require_shared_nltk_data()
    dest = str(tmpdir_factory.mktemp("nltk_data3"))
    status, _, err = run([PYTHON3, CONVERTER, os.path.join(SHARED, "nltk_data"), dest])
    assert status == 0, err
    return dest


def manifest_names():
    with io.open(os.path.join(ROOT, "scripts", "nltk-data3.sha256")) as f:
        return [line.split()[1] for line in f if line.strip() and not line.startswith("#")]


def test_conversion_writes_the_files_of_the_manifest(converted):
    written = []
    for folder, _, files in os.walk(converted):
        written.extend(os.path.relpath(os.path.join(folder, name), converted) for name in files)
    assert sorted(written) == sorted(manifest_names())
    status, _, err = run([PYTHON3, CONVERTER, "--check", converted])
    assert (status, err) == (0, "")


def test_damaged_files_are_found_and_converted_again(converted, tmpdir):
    dest = str(tmpdir.join("data"))
    shutil.copytree(converted, dest)
    changed, removed = [os.path.join(dest, name) for name in manifest_names()[:2]]
    with open(changed, "ab") as f:
        f.write(b"x")
    os.remove(removed)
    status, _, err = run([PYTHON3, CONVERTER, "--check", dest])
    assert status == 1 and changed in err and removed in err
    status, _, err = run([PYTHON3, CONVERTER, os.path.join(SHARED, "nltk_data"), dest])
    assert status == 0, err
    assert run([PYTHON3, CONVERTER, "--check", dest]) == (0, "", "")


@pytest.mark.parametrize("damage", ["change", "remove"])
def test_conversion_refuses_other_pickled_models(tmpdir, damage):
    require_environments()
    require_shared_nltk_data()
    source = str(tmpdir.join("source"))
    shutil.copytree(os.path.join(SHARED, "nltk_data"), source)
    victim = os.path.join(source, "tokenizers", "punkt", "english.pickle")
    os.chmod(victim, 0o644)
    if damage == "change":
        with open(victim, "ab") as f:
            f.write(b".")
    else:
        os.remove(victim)
    dest = str(tmpdir.join("dest"))
    status, _, err = run([PYTHON3, CONVERTER, source, dest])
    assert status == 1 and victim in err
    assert not os.path.exists(os.path.join(dest, "tokenizers"))


# (PYTHON, NLTK_DATA, the directory chosen, or None when it must fail, and
# the models named when it fails)
CHOICES = [
    (None, None, os.path.join(SHARED, "nltk_data"), None),
    (".venv/bin/python", None, os.path.join(SHARED, "nltk_data"), None),
    (".venv3/bin/python", None, os.path.join(ROOT, ".nltk_data3"), None),
    (PYTHON3, None, os.path.join(ROOT, ".nltk_data3"), None),
    (".venv3/bin/python", "converted", "converted", None),
    # 2.7's models only: converted for 3 (see below).
    (".venv3/bin/python", os.path.join(SHARED, "nltk_data"),
     os.path.join(ROOT, ".nltk_data3") + os.pathsep + os.path.join(SHARED, "nltk_data"), None),
    (None, "converted", None, "punkt, averaged_perceptron_tagger"),
]


@pytest.mark.parametrize("python, nltk_data, chosen, missing", CHOICES)
def test_nltk_data_sh_chooses_the_data_of_the_interpreter(converted, python, nltk_data,
                                                          chosen, missing):
    require_shared_nltk_data()
    nltk_data = converted if nltk_data == "converted" else nltk_data
    chosen = converted if chosen == "converted" else chosen
    status, out, err = run([os.path.join(ROOT, "scripts", "with-nltk-data.sh"),
                            "printenv", "NLTK_DATA"],
                           env=script_env(PYTHON=python, NLTK_DATA=nltk_data))
    if missing is None:
        assert (status, out.strip()) == (0, chosen), err
    else:
        assert status != 0 and out == ""
        assert ("models %s not found" % missing) in err


# Python 2.7 with NLTK 3.4.5: the Punkt model of ../shared/nltk_data loaded
# and pickled again with the protocol given, one abbreviation dropped when
# asked (another model).
REPICKLE = """
import pickle, sys
source, dest, protocol, change = sys.argv[1:]
with open(source, "rb") as f:
    tokenizer = pickle.load(f)
if change == "drop":
    tokenizer._params.abbrev_types.discard(sorted(tokenizer._params.abbrev_types)[0])
with open(dest, "wb") as f:
    pickle.dump(tokenizer, f, int(protocol))
"""


def make_models_2_7(dest, protocol=2, change="same", punkt_zip=False, tagger_zip=True):
    """An NLTK data directory of 2.7's two models as NLTK's downloader may
    leave it: each model as its file or inside its package's zip only."""
    import zipfile
    shared = os.path.join(SHARED, "nltk_data")
    punkt = os.path.join(dest, "tokenizers", "punkt", "english.pickle")
    os.makedirs(os.path.dirname(punkt))
    status, _, err = run([PYTHON2, "-c", REPICKLE,
                          os.path.join(shared, "tokenizers", "punkt", "english.pickle"),
                          punkt, str(protocol), change])
    assert status == 0, err
    if punkt_zip:
        with zipfile.ZipFile(os.path.join(dest, "tokenizers", "punkt.zip"), "w") as z:
            z.write(punkt, "punkt/english.pickle")
        shutil.rmtree(os.path.dirname(punkt))
    os.makedirs(os.path.join(dest, "taggers"))
    tagger = os.path.join(shared, "taggers", "averaged_perceptron_tagger.zip")
    if tagger_zip:
        shutil.copy(tagger, os.path.join(dest, "taggers"))
    else:
        with zipfile.ZipFile(tagger) as z:
            z.extractall(os.path.join(dest, "taggers"))
    return dest


@pytest.mark.parametrize("protocol, punkt_zip, tagger_zip", [
    (0, False, True),
    (2, True, False),
], ids=["pickled with protocol 0", "punkt in its zip, the tagger extracted"])
def test_the_same_models_pickled_otherwise_convert_alike(tmpdir, protocol, punkt_zip,
                                                         tagger_zip):
    require_environments()
    require_shared_nltk_data()
    source = make_models_2_7(str(tmpdir.join("source")), protocol, punkt_zip=punkt_zip,
                             tagger_zip=tagger_zip)
    dest = str(tmpdir.join("dest"))
    status, _, err = run([PYTHON3, CONVERTER, source, dest])
    assert status == 0, err
    assert run([PYTHON3, CONVERTER, "--check", dest]) == (0, "", "")


@pytest.mark.parametrize("existing", [False, True])
def test_another_model_is_refused_and_nothing_written(converted, tmpdir, existing):
    source = make_models_2_7(str(tmpdir.join("source")), change="drop")
    dest = str(tmpdir.join("dest"))
    if existing:
        shutil.copytree(converted, dest)
    status, _, err = run([PYTHON3, CONVERTER, source, dest])
    assert status == 1
    assert ("the models of %s are not those" % source) in err
    assert "abbrev_types.txt" in err
    if existing:
        assert run([PYTHON3, CONVERTER, "--check", dest]) == (0, "", "")
    else:
        assert not os.path.exists(dest)
    assert [name for name in os.listdir(str(tmpdir)) if "converting" in name] == []


def test_nltk_data_of_2_7_only_is_converted_for_3(converted, tmpdir):
    """NLTK_DATA, a path list whose second directory holds 2.7's models as
    NLTK's downloader leaves them: for Python 3 the models converted into
    .nltk_data3 come first, and the scripts say so."""
    empty = str(tmpdir.mkdir("empty"))
    models = make_models_2_7(str(tmpdir.join("nltk_data")), punkt_zip=True)
    nltk_data = empty + os.pathsep + models
    status, out, err = run([os.path.join(ROOT, "scripts", "with-nltk-data.sh"),
                            "printenv", "NLTK_DATA"],
                           env=script_env(PYTHON=".venv3/bin/python", NLTK_DATA=nltk_data))
    dest = os.path.join(ROOT, ".nltk_data3")
    assert (status, out.strip()) == (0, dest + os.pathsep + nltk_data), err
    assert "holds the pickled models of NLTK 3.4.5" in err and dest in err
    assert run([PYTHON3, CONVERTER, "--check", dest]) == (0, "", "")
