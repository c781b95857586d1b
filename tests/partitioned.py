"""Forums written as partition files, for the tests of partitioned input."""
from __future__ import print_function

import io
import json
import os


def write_partitions(folder, data, size, first=0):
    """Writes `data` into `folder` as partition files of `size` questions
    each (the last one of the rest; one empty list for empty data), numbered
    from `first`; returns their paths in order."""
    if not os.path.isdir(folder):
        os.makedirs(folder)
    paths = []
    for number, start in enumerate(range(0, max(len(data), 1), size)):
        path = os.path.join(folder, "part-%05d.json" % (first + number))
        with io.open(path, "w", encoding="utf-8") as stream:
            text = json.dumps(data[start:start + size], ensure_ascii=False)
            stream.write(text if not isinstance(text, bytes) else text.decode("utf-8"))
        paths.append(path)
    return paths


def record(title, body="b", author="a", answers=()):
    return {"title": title, "body": body, "author": author,
            "answers": [{"author": who, "body": text} for who, text in answers]}


# What names the dump in the overview of a JSON report, and when it was made:
# a folder of partitions and its single file differ there alone (and in the
# report's title, by default the dump's name).
NAMING = ("file", "size", "made")


def without_naming(out):
    """The JSON report `out` (bytes) as data, less the overview's NAMING
    (in its table's row too) and the title."""
    import collections
    report = json.loads(out.decode("utf-8"), object_pairs_hook=collections.OrderedDict)
    row = report["tables"]["overview"]["rows"][0]
    for key in NAMING:
        report["overview"].pop(key)
        row.pop(key)
    row.pop("report_title")
    report.pop("title")
    return report
