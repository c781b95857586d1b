# Type stubs of the forumstat extension module (Python 2.7).  A parameter
# before "/" is positional only; the others may be given by keyword under
# exactly these names.  No parameter has a default.  In Python 2 terms `str`
# is a byte string and `Text` a unicode string.
import json as json
import operator as operator
import re as re
import string as string

import nltk as nltk
from nltk.util import ngrams as ngrams
from typing import (Any, Dict, Iterable, List, Mapping, Sequence, SupportsInt,
                    Text, Tuple, Union)

# A question record: "title", "body", "author" and "answers" (a list of
# answer records, each with "author" and "body"); other keys are ignored.
_Record = Mapping[Any, Any]
# The forum data: what load_json_data returns, walked once per analysis.
_ForumData = Iterable[_Record]
# A string built by joining: unicode when any part is unicode, else bytes.
_Joined = Union[str, Text]

# "./scrapping-results.json", a byte string: the default path of the dump.
SOURCE_FILE: str
__test__: Dict[Any, Any]

# Rankings: (key, count) pairs, highest count first, ties in the counting
# dict's order, cut as sorted_pairs[:limit] (a negative limit drops entries
# from the end).
def get_most_active_users(data: _ForumData, limit: SupportsInt) -> List[Tuple[Any, int]]: ...
def get_most_helpful_user(data: _ForumData, limit: SupportsInt) -> List[Tuple[Any, int]]: ...
# The first parameter is `d` here, not `data`.
def get_most_answered_questions(d: _ForumData, limit: SupportsInt) -> List[Tuple[Any, int]]: ...
def get_most_active_topics(data: _ForumData, limit: SupportsInt) -> List[Tuple[_Joined, int]]: ...
def get_most_common_phrases(d: _ForumData, limit: SupportsInt,
                            length: SupportsInt) -> List[Tuple[_Joined, int]]: ...

# {"question": question body, "body": answer body, "length": its length}, or,
# when the data hold no answer, {"body": "", "length": -1}.
def get_shortest_answer(d: _ForumData, /) -> Dict[str, Any]: ...

def flatten_questions_body(data: _ForumData, /) -> _Joined: ...
def flatten_questions_titles(data: _ForumData, /) -> _Joined: ...
def get_node_content(node: Iterable[Sequence[Any]], /) -> _Joined: ...

# The decoded JSON document of the file (any path that open() accepts).
def load_json_data(file: Any, /) -> Any: ...
# The six analyses under "shortest_answer", "most_active_users",
# "most_active_topics", "most_helpful_user", "most_answered_questions" and
# "most_common_phrases" (limits 10, phrase length 4).
def analyze_data(d: _ForumData, /) -> Dict[str, Any]: ...
