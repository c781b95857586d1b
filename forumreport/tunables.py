"""How both backends cut the text analyses' work into pieces and hand them
out.  What they were measured with is in docs/performance.md."""

# Pieces per worker: enough that the last ones to finish are short.
PIECES_PER_WORKER = 6
# No piece longer than this (characters), whatever the number of workers:
# NLTK 3.10 gives one sentence split 5 s, and a piece of this size takes a
# small part of that.
LONGEST_PIECE = 1000000
# Pieces each worker (each worker thread, on a cluster) holds: the next one
# waits beside it while it counts one.
IN_HAND = 2
# The local engine's workers count the report's own analyses in parts of
# at least this many questions, one part to a worker (their tables come
# back to the parent, which merges them): 4 parts of the big dump; see
# "The report's own analyses" in docs/performance.md.
HEALTH_PART = 8000
