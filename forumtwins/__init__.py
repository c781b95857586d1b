"""forumstat's analyses in plain Python, the twins that the native module is
held to.

- `forumtwins.reference`: every public function of forumstat and geodist,
  whole-forum, in straightforward Python (what a user would run instead of
  the native modules; the benchmarks' baseline);
- `forumtwins.records`: the record analyses counted over one partition of a
  forum, each key with its first position in the whole forum, so that the
  partitions' tables merge into the whole forum's;
- `forumtwins.text`: the text analyses counted over one piece of their text,
  sentence by sentence, keys in the order they first appear, so that the
  pieces' tables added in text order are the whole text's.

The tests hold each to the native module; forumreport's backends count with
the last two.
"""
