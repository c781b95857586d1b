"""One measured run of the report from any checkout (bench/health.py).

    PYTHONPATH=CHECKOUT python bench/onereport.py WHAT PATH TEXT_ENGINE

Run as a file, not as a module, so that forumstat and forumreport are
imported from CHECKOUT (PYTHONPATH), whichever checkout this file is in:
bench/health.py runs the side before its analyses and the side after
through this same file.  WHAT is engine-N (the engine of `--jobs N` on the
single file PATH) or cluster-N (a LocalCluster of N worker processes on
the partition files of the folder PATH); TEXT_ENGINE is auto, native or
nltk ("default" for a checkout without the choice).  Prints one JSON line:
the seconds of the report alone (loading the file, or starting the cluster,
apart), the cluster's start, and a digest of the six analyses of
analyze_data, which both sides must give alike.
"""
from __future__ import print_function

import hashlib
import json
import sys
import time


def lift_nltk_limit():
    """NLTK 3.10's limit on one match's processor time lifted, as the other
    benches lift it (bench/nltklimit.py); 3.4.5 on 2.7 has none."""
    try:
        from nltk import redos
    except ImportError:
        return
    redos.DEFAULT_TIMEOUT = None


def module_digest(report):
    """A digest of the module's six analyses in `report` (the report's own
    analyses apart: the side before has none)."""
    from forumreport import analyses
    keys = [a.key for kind in (analyses.RECORDS, analyses.TEXT)
            for a in analyses.of_kind(kind)]
    text = json.dumps(dict((key, report.get(key)) for key in keys), sort_keys=True,
                      ensure_ascii=True)
    return hashlib.sha1(text.encode("ascii")).hexdigest()


def report_settings(text_engine, **values):
    from forumreport.settings import settings
    if text_engine != "default":
        if "text_engine" not in settings()._fields:
            raise SystemExit("this checkout has no --text-engine")
        values["text_engine"] = text_engine
    return settings(**values)


def one(what, path, text_engine):
    lift_nltk_limit()
    import forumstat
    from forumreport import backend, cluster, local, partitions
    chosen = report_settings(text_engine, jobs=int(what.split("-")[1]))
    start = 0.0
    if hasattr(backend, "start_text_engine"):
        backend.start_text_engine(chosen.text_engine)
    if what.startswith("cluster-"):
        paths = partitions.files([path])
        began = time.time()
        engine = () if text_engine == "default" else (chosen.text_engine,)
        with cluster.connect(int(what.split("-")[1]), None, *engine) as client:
            # the cluster's workers are started afresh: the limit lifted there too
            client.run(lift_nltk_limit)
            start = time.time() - began
            began = time.time()
            result = cluster.analyze(client, paths, chosen)
            seconds = time.time() - began
    else:
        data = forumstat.load_json_data(path)
        began = time.time()
        result = local.analyze(data, chosen)
        seconds = time.time() - began
    if result.failures:
        raise SystemExit("failed: %r" % (result.failures,))
    print(json.dumps({"seconds": seconds, "start": start,
                      "digest": module_digest(result.report)}))


if __name__ == "__main__":
    one(*sys.argv[1:4])
