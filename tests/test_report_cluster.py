"""The report of a partitioned forum on a Dask cluster: a LocalCluster of
worker processes on 127.0.0.1, reports equal to analyze_data of the
concatenation (values, types, order), a worker killed mid-run, bad
partitions, and the exact reductions on their own."""
from __future__ import print_function

import collections
import contextlib
import os
import signal
import subprocess
import sys

import pytest

from conftest import realdata_path, same
from partitioned import record, without_naming, write_partitions
from py23 import PY3
from test_report_command import SAMPLE, command_env, run_command

pytestmark = pytest.mark.skipif(not PY3, reason="Dask has no release for Python 2.7")

# No test of this file may outlive this (seconds): a cluster that hangs
# fails it instead.
TIMEOUT = 120


@pytest.fixture(autouse=True)
def watchdog():
    def expired(signum, frame):
        raise RuntimeError("the test ran past %d s" % TIMEOUT)
    previous = signal.signal(signal.SIGALRM, expired)
    signal.alarm(TIMEOUT)
    yield
    signal.alarm(0)
    signal.signal(signal.SIGALRM, previous)


@pytest.fixture(scope="module")
def client():
    """A client of a LocalCluster of three worker processes on 127.0.0.1."""
    from forumreport import cluster
    with cluster.connect(workers=3) as connected:
        yield connected


# The site that the titles link to, when a test asks for their ids.
SITE = "https://site"


def reported(client, paths, pieces=None, progress=None, site=None):
    """The cluster's Result of the partitions `paths`, with no failure."""
    from forumreport import cluster
    from forumreport.settings import settings
    result = cluster.analyze(client, paths, settings(site=site), progress=progress,
                             pieces=pieces)
    assert result.failures == {}
    return result


def expected_of(forumstat, paths):
    data = []
    for path in paths:
        data += forumstat.load_json_data(path)
    return data, forumstat.analyze_data(data)


def tricky_forum():
    """Partitions whose joins are no sentence breaks or cannot be cuts: a
    body ending in an abbreviation before the next partition, partitions
    starting with a bracket, a quote or a lower-case word, one-word and empty
    bodies, empty partitions, phrases and authors tied across partitions,
    authors that are equal numbers, titles repeated with other counts."""
    same_words = "the valve of the pump leaks again. "
    return [
        [record("Pump [help]", same_words * 3 + "I asked Dr", 1, [(True, "x"), ("ann", "short one")])],
        [record("pump valve", "Smith said no. " + same_words, "bob", [(1.0, "yes")]),
         record("pump valve", "(Quoted) text here... and more. " + same_words, None, [])],
        [],
        [record("Nothing", "", 1, [(None, "")])],
        [record("x", "lowercase start. " + same_words * 2, "ann", [("bob", "ab")]),
         record("y", "oneword", "bob", [])],
        [record("pump valve", '"Quote" first. The valve of the pump leaks again.', "ann",
                [("ann", "zz"), ("bob", "")])],
    ]


@pytest.fixture(scope="module", params=["sample", "coffee-forum.json", "tricky", "meta"])
def forum(request, forumstat, tmpdir_factory):
    """The paths of a forum's partitions and (its data, analyze_data's
    report)."""
    folder = str(tmpdir_factory.mktemp("parts"))
    if request.param == "tricky":
        paths = []
        for number, part in enumerate(tricky_forum()):
            paths += write_partitions(folder, part, 10, number)
    elif request.param == "meta":
        paths = write_partitions(folder, forumstat.load_json_data(META_SAMPLE), 4)
    else:
        path = SAMPLE if request.param == "sample" else realdata_path(request.param)
        paths = write_partitions(folder, forumstat.load_json_data(path),
                                 4 if request.param == "sample" else 30)
    return paths, expected_of(forumstat, paths)


@pytest.mark.parametrize("pieces", [None, 60])
def test_the_report_is_analyze_data_of_the_concatenation(client, forum, pieces):
    from forumreport import overview
    paths, (data, expected) = forum
    result = reported(client, paths, pieces, site=SITE)
    report = result.report
    tally = result.overview.tally
    assert (tally.questions, tally.answers) == (
        len(data), sum(len(question["answers"]) for question in data))
    for key in expected:
        assert same(report[key], expected[key]), key
    # The overview and the links of the ranked titles, from small parts.
    figures = overview.figures(result.overview, "forum", 1, 0)
    assert same(figures, overview.summary(data, "forum", 1, now=0))
    ranked = set(title for title, _ in expected["most_answered_questions"])
    assert result.ids == dict((title, number) for title, number in ids_of(data).items()
                              if title in ranked)


def test_a_killed_worker_changes_nothing(client, forumstat, tmpdir):
    paths = write_partitions(str(tmpdir), forumstat.load_json_data(
        realdata_path("coffee-forum.json")), 20)
    _, expected = expected_of(forumstat, paths)
    killed = []

    def kill_one(key, done, total, state):
        if done and not killed:
            pid = sorted(client.run(os.getpid).values())[0]
            os.kill(pid, signal.SIGKILL)
            killed.append(pid)

    report = reported(client, paths, 40, kill_one).report
    assert killed
    for key in expected:
        assert same(report[key], expected[key]), key
    client.wait_for_workers(3, timeout=60)


def _replace(name, replacement):
    from forumreport import pieces
    setattr(pieces, "original_" + name, getattr(pieces, name))
    setattr(pieces, name, replacement)


def _restore(name):
    from forumreport import pieces
    setattr(pieces, name, getattr(pieces, "original_" + name))


@contextlib.contextmanager
def replaced_on_workers(client, name, replacement):
    """forumreport.pieces' function `name` replaced in every worker."""
    client.run(_replace, name, replacement)
    try:
        yield
    finally:
        client.run(_restore, name)


def _count_with(key, replacement):
    from forumreport import analyses
    analyses.BY_KEY[key] = analyses.BY_KEY[key]._replace(count=replacement)


def _count_again(key):
    from forumreport import analyses
    analyses.BY_KEY[key] = dict((analysis.key, analysis)
                                for analysis in analyses.ANALYSES)[key]


@contextlib.contextmanager
def counted_on_workers_by(client, key, replacement):
    """The counting function of the analysis `key` replaced in every
    worker."""
    client.run(_count_with, key, replacement)
    try:
        yield
    finally:
        client.run(_count_again, key)


def _always_a_cut(text, position, tokenizer):
    return True


def _no_tagger(sentences, length):
    raise LookupError("no tagger here")


def test_pieces_whose_cuts_are_refused_are_joined_and_counted_again(client, forumstat,
                                                                    tmpdir):
    # Cut at every ". " (abbreviations too), the workers' pieces are refused
    # and joined to the next ones: the report stays the same.
    body = "I asked Dr. Smith and Mr. Jones twice. The valve leaks. "
    data = [record("Dr. Smith on pumps %d" % (number % 3), body * (1 + number % 4),
                   "ann" if number % 2 else "bob", [("bob", "Ask Dr. Who.")])
            for number in range(24)]
    paths = write_partitions(str(tmpdir), data, 6)
    _, expected = expected_of(forumstat, paths)
    totals = []
    with replaced_on_workers(client, "likely_cut", _always_a_cut):
        report = reported(client, paths, 40, lambda key, done, total, state:
                          totals.append((key, total))).report
    for key in expected:
        assert same(report[key], expected[key]), key
    phrases = [total for key, total in totals if key == "most_common_phrases"]
    assert phrases[-1] < phrases[0]  # pieces were joined


def test_a_failing_analysis_is_reported_and_the_others_are_whole(client, forumstat, tmpdir):
    from forumreport import cluster
    from forumreport.settings import settings
    paths = write_partitions(str(tmpdir), forumstat.load_json_data(SAMPLE), 4)
    _, expected = expected_of(forumstat, paths)
    with counted_on_workers_by(client, "most_active_topics", _no_tagger):
        result = cluster.analyze(client, paths, settings(), pieces=12)
    results, failures = result.report, result.failures
    assert failures == {"most_active_topics": "LookupError: no tagger here"}
    assert sorted(results) == sorted(key for key in expected if key not in failures)
    for key in results:
        assert same(results[key], expected[key]), key


def test_pieces_go_to_the_workers_that_free_up_not_only_where_their_text_lies(
        client, forumstat, tmpdir, monkeypatch):
    # Every partition read by one worker: the others still count pieces.
    from dask.utils import key_split
    from distributed import get_task_stream
    from forumreport.cluster import placement
    paths = write_partitions(str(tmpdir), forumstat.load_json_data(SAMPLE), 4)
    _, expected = expected_of(forumstat, paths)
    first = placement.workers(client)[0][0]
    monkeypatch.setattr(placement, "share", lambda sizes, workers: [first] * len(sizes))
    with get_task_stream(client) as stream:
        report = reported(client, paths, 24).report
    for key in expected:
        assert same(report[key], expected[key]), key
    ran = dict((name, set(task["worker"] for task in stream.data
                          if key_split(task["key"]) == name))
               for name in ("read", "count_piece"))
    assert ran["read"] == {first}
    assert ran["count_piece"] == set(address for address, _ in placement.workers(client))


def test_a_bad_partition_stops_before_any_analysis(client, tmpdir):
    from forumreport import cluster
    from forumreport.dump import DumpError
    from forumreport.settings import settings
    paths = write_partitions(str(tmpdir), [record("t%d" % n) for n in range(6)], 2)
    with open(paths[1], "w") as stream:
        stream.write('[{"title": "T", "body": "b", "author": "a", "answers": [7]}]')
    events = []
    with pytest.raises(DumpError) as raised:
        cluster.analyze(client, paths, settings(), progress=lambda *e: events.append(e))
    assert str(raised.value) == ('%s is not a forum dump:\nrecord 0 ("T"): answer 0: '
                                 'a number, not an object' % paths[1])
    assert events == []


@pytest.mark.parametrize("source, options", [
    ("coffee-forum.json", []),
    # dates, tags and accepted answers in the overview; the settings; the
    # questions' ids and addresses in the tables
    ("sample-with-meta.json", ["--top", "3", "--ngram", "3", "--words-only",
                               "--site", "https://bicycles.example"]),
])
def test_the_command_on_a_local_cluster(forumstat, tmpdir, source, options):
    if source.startswith("sample"):
        path = os.path.join(os.path.dirname(SAMPLE), source)
    else:
        path = realdata_path(source)
    folder = str(tmpdir.join("parts"))
    write_partitions(folder, forumstat.load_json_data(path), 7)
    expected = run_command([path, "-f", "json", "--jobs", "1"] + options)
    status, out, err = run_command([folder, "-f", "json", "--dask-workers", "2"] + options)
    assert (status, err) == (0, "")
    assert expected[0] == 0 and without_naming(out) == without_naming(expected[1])


def test_the_command_on_an_existing_cluster(client, tmpdir):
    from test_report_cluster_access import credentials
    paths = write_partitions(str(tmpdir), tricky_forum()[0] + tricky_forum()[1], 1)
    expected = run_command(paths + ["-f", "json", "--jobs", "1"])
    address = client.scheduler.address
    # the cluster's credentials, as the README says (it talks TLS)
    status, out, err = run_command([str(tmpdir), "-f", "json", "--scheduler", address],
                                   env=credentials(client, str(tmpdir)))
    assert (status, err) == (0, "")
    assert expected[0] == 0 and without_naming(out) == without_naming(expected[1])


def test_the_command_names_a_bad_partition(tmpdir):
    folder = str(tmpdir.join("parts"))
    paths = write_partitions(folder, [record("t%d" % n) for n in range(4)], 2)
    with open(paths[1], "w") as stream:
        stream.write("[{]")
    status, out, err = run_command([folder, "--dask-workers", "2"])
    assert (status, out) == (2, b"")
    assert err.startswith("forumstat-report: %s is not a JSON document: " % paths[1])


def test_without_dask_the_option_says_how_to_install_it(tmpdir):
    # A `distributed` that cannot be imported stands before the real one:
    # run from its folder, which comes first on the path (an installed copy's
    # tests otherwise run from site-packages, where the real one lies).
    tmpdir.join("distributed.py").write("raise ImportError('No module named distributed')\n")
    path = os.pathsep.join([str(tmpdir), command_env()["PYTHONPATH"]])
    status, out, err = run_command([SAMPLE, "--dask-workers", "2"], env={"PYTHONPATH": path},
                                   cwd=str(tmpdir))
    assert (status, out) == (2, b"")
    assert err == ("forumstat-report: the cluster options need dask and distributed: "
                   "pip install dask==2026.11.0 distributed==2026.11.0 (or, from the "
                   "source tree, pip install '.[dask]')\n")


@pytest.mark.parametrize("served", [True, False])
def test_the_dashboard_is_linked_only_when_the_scheduler_serves_one(client, monkeypatch,
                                                                    served):
    from forumreport import cluster
    from forumreport.cluster import connection
    monkeypatch.setattr(connection, "_has_bokeh", lambda: served)
    said = cluster.dashboard(client)
    if served:
        assert said == "dashboard: %s" % client.dashboard_link
    else:
        assert said == ("no dashboard: the scheduler needs bokeh>=3.1.0 for one "
                        "(pip install 'bokeh>=3.1.0' where it runs)")


def test_the_cluster_options_exclude_each_other():
    status, out, err = run_command([SAMPLE, "--dask-workers", "2", "--scheduler",
                                    "tcp://127.0.0.1:8786"])
    assert (status, out) == (2, b"")
    assert "not allowed with argument" in err


# The reductions alone, without a cluster.

PHRASES = "most_common_phrases"
META_SAMPLE = os.path.join(os.path.dirname(SAMPLE), "sample-with-meta.json")


def ids_of(data):
    """{title: id} of the links that the local engine gives the forum
    `data`."""
    from forumreport import local
    return local.links(data)


def reduce_partitions(parts, limit):
    """The record analyses of partitions `parts` by the reduction's own
    steps."""
    from forumreport import analyses, merging
    from forumreport.cluster import tasks
    tables = [tasks.record_tables(part, index, 3) for index, part in enumerate(parts)]
    report = {}
    for analysis in analyses.of_kind(analyses.RECORDS):
        name = analysis.count.__name__
        if analysis.merge == analyses.LEAST:
            report[analysis.key] = merging.shortest_answer([table[name] for table in tables])
            continue
        reduced = [merging.reduce_counts([table[name][number] for table in reversed(tables)],
                                         limit, analysis.merge == analyses.LAST)
                   for number in range(3)]
        report[analysis.key] = merging.ranking(reduced, limit)
    return report


@pytest.mark.parametrize("limit", [10, 2, 0, -1, -100])
def test_the_record_reductions_are_the_modules_rankings(forumstat, limit):
    parts = tricky_forum()
    data = [question for part in parts for question in part]
    report = reduce_partitions(parts, limit)
    assert same(report["most_active_users"], forumstat.get_most_active_users(data, limit))
    assert same(report["most_helpful_user"], forumstat.get_most_helpful_user(data, limit))
    assert same(report["most_answered_questions"],
                forumstat.get_most_answered_questions(data, limit))
    assert same(report["shortest_answer"], forumstat.get_shortest_answer(data))


def test_no_answers_at_all(forumstat):
    parts = [[], [record("a")], [record("b")]]
    assert same(reduce_partitions(parts, 10)["shortest_answer"],
                forumstat.get_shortest_answer([]))


def test_a_piece_whose_cut_is_no_sentence_break_is_refused():
    from forumreport import merging
    from forumreport.cluster import tasks
    from forumtwins.records import SPAN
    window = "I asked Dr. Smith twice."
    cut = window.index("Smith")
    assert tasks.count_piece(PHRASES, [(window, 0, len(window))], cut, 0) is None
    accepted = tasks.count_piece(PHRASES, [(window, 0, len(window))], None, 5, 4, 1)
    at = 5 * SPAN
    assert [merging.unpack(bucket) for bucket in accepted] == [
        (["I asked Dr. Smith", "asked Dr. Smith twice"], [1, 1], [at, at + 1])]


def test_cuts_are_taken_where_punkt_likely_breaks():
    from forumreport import pieces
    from forumreport.cluster import tasks
    text = "The pump leaks a lot of water in the morning. I asked Dr. Smith twice. Then more."
    # Without the check the first candidate is the abbreviation's ". ".
    assert text[pieces.cut_points(text, 2)[1]:].startswith("Smith")
    points = tasks.cuts(text, 2)
    assert [text[point:end] for point, end in points[1:-1]] == ["Then"]


@pytest.mark.parametrize("before, expected", [
    (None, "Smith"), ("It leaks again", "Smith"), ("I asked Dr", None), ("", "Smith")])
def test_a_partition_start_is_a_cut_where_punkt_likely_breaks(before, expected):
    from forumreport import pieces
    from forumreport.cluster import tasks
    assert tasks.head("Smith said no. Then more.", before) == expected
    # what the client tries: the opening that a partition's read sends
    assert tasks.head(tasks.opening("Smith said no. Then more."), before) == expected
    assert tasks.head("(quoted) said no.", before) is None
    end = "x" * 500 + "I asked Dr"
    assert tasks.tail(end) == end[-pieces.CONTEXT:]


@pytest.mark.parametrize("sizes, workers, expected", [
    # One partition more than the workers: the smallest to the first of
    # those with the least work (a tie).
    ([5, 5, 2], [("a", 1), ("b", 1)], ["a", "b", "a"]),
    ([5, 6, 2], [("a", 1), ("b", 1)], ["b", "a", "b"]),
    # The largest first, wherever it lies in the forum's order.
    ([1, 1, 6, 1, 3], [("a", 1), ("b", 1)], ["b", "b", "a", "b", "b"]),
    # A worker of two threads takes twice the work.
    ([4, 4, 4], [("a", 2), ("b", 1)], ["a", "a", "b"]),
    ([3], [], [None]),
])
def test_partitions_are_shared_out_by_size(sizes, workers, expected):
    from forumreport.cluster import placement
    assert placement.share(sizes, workers) == expected


def test_buckets_are_the_same_in_every_process():
    code = ("from forumreport.merging import bucket; "
            "print([bucket(k, 7) for k in ['pump valve', u'caf\\xe9', 'x' * 100, 3, 2.5, None]])")
    seen = set()
    for seed in ["1", "2", "3"]:
        environment = dict(os.environ, PYTHONHASHSEED=seed)
        seen.add(subprocess.check_output([sys.executable, "-c", code], env=environment))
    assert len(seen) == 1


def overview_forums():
    """Forums as partitions, for the overview: with and without the
    optional fields, fields of the wrong kinds, empty partitions, none."""
    from test_report_overview import META, PLAIN, answer, question
    import forumstat
    wrong = [question("a", "T", [answer("b", date=7, accepted="yes")], date="yesterday",
                      tags="coffee"),
             question("c", "U", [answer("a", date="2013-12-01")], tags=["x", 5, "x"])]
    meta = forumstat.load_json_data(META_SAMPLE)
    return {
        "plain": [PLAIN[:2], [], PLAIN[2:]],
        "meta": [META[:1], [], META[1:4], META[4:]],
        "wrong kinds": [wrong[:1], META[2:3], wrong[1:]],
        "sample with meta": [meta[start:start + 7] for start in range(0, len(meta), 7)],
        "tricky": tricky_forum(),
        "empty": [[]],
    }


@pytest.mark.parametrize("name", sorted(overview_forums()))
@pytest.mark.parametrize("limit", [10, 2])
def test_the_overview_reduced_from_partitions_is_the_overview(tmpdir, name, limit):
    from forumreport import merging, overview
    from forumreport.cluster import tasks
    parts = overview_forums()[name]
    data = [question for part in parts for question in part]
    tables = [tasks.record_tables(part, index, 3) for index, part in enumerate(parts)]
    tables.reverse()  # the reductions take their parts in any order
    reduced = dict((table, [merging.reduce_counts([found[table][number] for found in tables],
                                                  limit) for number in range(3)])
                   for table in ["askers", "answerers", "tags"])
    counts = overview.Counts(
        tasks.tally(found[tasks.TALLY] for found in tables),
        (merging.distinct(reduced["askers"]), merging.distinct(reduced["answerers"])),
        merging.ranking(reduced["tags"], limit))
    figures = overview.figures(counts, "forum.json", 7, now=0)
    assert same(figures, overview.summary(data, "forum.json", 7, limit, now=0))


def test_the_title_ids_are_those_of_the_last_question_with_an_id(forumstat):
    from forumreport.cluster import tasks
    data = forumstat.load_json_data(META_SAMPLE)
    repeated = data[0]["title"]
    data += [dict(record(repeated), id=True), record(repeated),
             dict(record("new"), id=41), dict(record("new"), id=42)]
    parts = [data[start:start + 4] for start in range(0, len(data), 4)]
    titles = set(question["title"] for question in data)
    found = [tasks.title_ids(part, index, titles) for index, part in enumerate(parts)]
    assert tasks.last_ids(reversed(found)) == ids_of(data)
    assert ids_of(data)["new"] == 42


def test_tables_merged_a_few_pieces_at_a_time_are_the_whole_reduction():
    from forumreport import merging
    from forumreport.cluster import tasks
    texts = ["The pump leaks. The valve of the pump leaks.", "The valve of the pump leaks.",
             "", "A pump. The valve of the pump leaks again."]
    pieces = [tasks.count_piece(PHRASES, [(text, 0, len(text))], None, start, 4, 2)
              for start, text in enumerate(texts)]
    whole = [merging.reduce_counts([merging.unpack(piece[number]) for piece in pieces], 3)
             for number in (0, 1)]
    for groups in ([[3], [0, 1], [2]], [[0, 1, 2, 3]]):
        merged = []
        for number in (0, 1):
            table = None
            for step, group in enumerate(groups):
                table = merging.accumulate(table, [pieces[i][number] for i in group], step)
            merged.append(merging.finish(table, 3))
        assert merged == whole
    # "The valve of the", "valve of the pump", "of the pump leaks", "the pump
    # leaks again"
    assert merging.distinct(whole) == 4
    assert merging.finish(None, 3) == ([], 0)
    # A merge applied again to the table it already went into is refused.
    table = merging.accumulate(None, [pieces[0][0]], 0)
    with pytest.raises(RuntimeError):
        merging.accumulate(table, [pieces[1][0]], 0)


@pytest.mark.parametrize("reducers, workers", [([4, 4], 15), ([4, 4], 8), ([4, 4], 3),
                                               ([15, 15], 15), ([4], 1), ([4, 4], 0)])
def test_the_texts_reducers_are_shared_out_over_the_workers(reducers, workers):
    from forumreport import cluster
    addresses = ["tcp://w%d" % number for number in range(workers)]
    homes = cluster._homes(reducers, addresses)
    tables = collections.Counter(text[number % len(text)] for text, count in zip(homes, reducers)
                                 for number in range(count) if text)
    assert [sorted(text) for text in homes] == [sorted(addresses)] * len(reducers)
    if workers:
        assert max(tables.values()) == -(-sum(reducers) // workers)


def test_local_workers_spill_by_their_resident_memory_only(client):
    targets = client.run(lambda dask_worker: dask_worker.memory_manager.memory_target_fraction)
    assert len(targets) == 3 and set(targets.values()) == {False}


@pytest.mark.parametrize("callback, milliseconds", [
    ("profile", 100),   # Dask's 10
    ("tick", 1000),     # Dask's 20
    ("monitor", 2000),  # Dask's 500
    ("memory_monitor", 100),  # Dask's own: it guards the worker's memory
])
def test_local_workers_event_loops_wake_less_often(client, callback, milliseconds):
    intervals = client.run(
        lambda dask_worker: dask_worker.periodic_callbacks[callback].callback_time)
    assert len(intervals) == 3 and set(intervals.values()) == {milliseconds}


def test_local_scheduler_and_nannies_check_their_event_loop_every_second(client):
    servers = [client.cluster.scheduler] + list(client.cluster.workers.values())
    assert len(servers) == 4
    assert set(server.periodic_callbacks["tick"].callback_time for server in servers) == {1000}
