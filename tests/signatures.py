"""The public functions' signatures, one table for every test file: each
function's parameter names and the first line of its traceback entries (the
line of its binding errors, and of a failure to create it at start-up)."""

# forumstat's functions, in the order of its function table.
FORUMSTAT = [
    ("get_most_active_users", ("data", "limit"), 12),
    ("get_node_content", ("node",), 21),
    ("get_most_active_topics", ("data", "limit"), 25),
    ("get_most_helpful_user", ("data", "limit"), 45),
    ("get_most_answered_questions", ("d", "limit"), 57),
    ("flatten_questions_body", ("data",), 66),
    ("flatten_questions_titles", ("data",), 74),
    ("get_most_common_phrases", ("d", "limit", "length"), 84),
    ("get_shortest_answer", ("d",), 100),
    ("load_json_data", ("file",), 119),
    ("analyze_data", ("d",), 123),
]

GEODIST = [
    ("great_circle", ("lon1", "lat1", "lon2", "lat2"), 3),
]

PARAMETERS = dict((name, parameters) for name, parameters, _ in FORUMSTAT + GEODIST)
FIRST_LINE = dict((name, line) for name, _, line in FORUMSTAT + GEODIST)

# The counting rankings, as (name, parameter names, first line).
RANKINGS = [(name, PARAMETERS[name], FIRST_LINE[name])
            for name in ("get_most_active_users", "get_most_helpful_user",
                         "get_most_answered_questions")]
