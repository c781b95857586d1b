// The one translation unit built with the interpreter's core flag, which its
// internal dict header asks for (common/internals.h): nothing else is built
// with it, since it changes other parts of Python.h too.
#define COMMON_READ_DICT_KINDS 1
#include "common/internals.h"

#include "forumstat/records/dictkeys.h"

namespace forumstat::records {

#ifndef COMMON_HAVE_DICT_TABLE
bool keys_are_all_str(PyObject* exact_dict) noexcept {
#ifdef COMMON_HAVE_DICT_KINDS
    return common::dict_keys_all_str(exact_dict);
#else
    (void)exact_dict;
    return false;
#endif
}
#endif

#ifdef COMMON_HAVE_DICT_KINDS
const KeysLayout keys_layout = {
    offsetof(PyDictKeysObject, dk_log2_size),
    offsetof(PyDictKeysObject, dk_log2_index_bytes),
    offsetof(PyDictKeysObject, dk_kind),
    offsetof(PyDictKeysObject, dk_indices),
    sizeof(PyDictUnicodeEntry),
    offsetof(PyDictUnicodeEntry, me_key),
    offsetof(PyDictUnicodeEntry, me_value),
    offsetof(PyDictKeysObject, dk_nentries),
    DICT_KEYS_GENERAL,
    DICT_KEYS_UNICODE,
};
#endif

}  // namespace forumstat::records
