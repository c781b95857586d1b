"""The importer: a site of the public Stack Exchange data dump (its
Posts.xml and Users.xml, a folder holding them, or its .7z archive) made
into a forum dump that forumstat and forumstat-report read.

    forumstat-import POSTS [--users USERS] -o OUT.json
    forumstat-import POSTS --partitions N -o OUTDIR
    python -m forumimport ...

Pure Python, for 2.7 and 3; it does not need the modules.
"""
