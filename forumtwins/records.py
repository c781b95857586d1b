"""The record analyses of forumstat counted over one partition of a forum.

Each counter walks the records of partition number `index` and gives its
table with, for every key, the first position where the key appears in the
whole forum: index * SPAN plus the key's rank in the partition (of its
question, or of its answer among the partition's answers).  The partitions'
tables merged by key, counts added and each key kept with its earliest
position (forumreport.merging), then ranked by count and first position,
are the module's rankings of the whole forum: the module's counting table
holds its keys in the order they first appear, and its ranking rule sorts
stably by count.
"""
from __future__ import absolute_import, division, print_function, unicode_literals

# A position is index * SPAN + rank: a rank in a partition is far below it.
SPAN = 1 << 40


def _count(table, key, position):
    if key in table:
        table[key][1] += 1
    else:
        table[key] = [key, 1, position]


def askers(records, index):
    """get_most_active_users's table: {author: [author, questions, first
    position]}, the positions those of the questions."""
    table = {}
    for number, question in enumerate(records):
        _count(table, question["author"], index * SPAN + number)
    return table


def answerers(records, index):
    """get_most_helpful_user's table: {author: [author, answers, first
    position]}, the positions those of the answers."""
    table = {}
    number = 0
    for question in records:
        for answer in question["answers"]:
            _count(table, answer["author"], index * SPAN + number)
            number += 1
    return table


def answered(records, index):
    """get_most_answered_questions's table: {title: [title, answers, first
    position, last position]}; the count is that of the last question with
    the title, as the module's table keeps it."""
    table = {}
    for number, question in enumerate(records):
        here = index * SPAN + number
        title = question["title"]
        answers = len(question["answers"])
        if title in table:
            entry = table[title]
            entry[1], entry[3] = answers, here
        else:
            table[title] = [title, answers, here, here]
    return table


def shortest(records, index):
    """get_shortest_answer's candidate: None when the partition has no
    answer, else (length, position, question body, answer body, question
    title, question id or None) of its first shortest answer."""
    found = None
    number = 0
    for question in records:
        for answer in question["answers"]:
            length = len(answer["body"])
            if found is None or length < found[0]:
                found = (length, index * SPAN + number, question["body"], answer["body"],
                         question["title"], question.get("id"))
            number += 1
    return found
