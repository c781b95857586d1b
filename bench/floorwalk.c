/* The memory floor of the counting walks: a C walk that reads what each
 * walk must read of the records (the list's items, each record dict, its
 * keys object, the field values and their hashes or lengths) and nothing
 * else: no counting table, no reference counts, no binding, no trace.
 * Each field is read the cheapest way: at its key's first slot when the
 * record holds it there, else by the general lookup.
 * Built and timed by bench/floor.py, never part of the package; it reads
 * the dicts' private layout from the interpreter's own internal header
 * (3.11 to 3.13).  Each walk comes plain and with prefetch hints ("_pf"),
 * each level reading only what the level before fetched some records
 * earlier. */
#define PY_SSIZE_T_CLEAN
#define Py_BUILD_CORE_MODULE 1
#include <Python.h>
#include "internal/pycore_dict.h"

static PyObject *k_answers, *k_title, *k_author, *k_body;
static Py_ssize_t acc;

#define PF(p) __asm__ volatile("prefetcht0 (%0)" : : "r"(p))

static inline PyObject* item(PyObject* l, Py_ssize_t i) {
    return i < PyList_GET_SIZE(l) ? PyList_GET_ITEM(l, i) : NULL;
}

/* The value at the entry of the key's first slot in a dict of str keys in
 * one table, when that entry holds a key of the same hash; NULL else. */
static inline PyObject* guess_value(PyObject* d, PyObject* key) {
    PyDictObject* mp = (PyDictObject*)d;
    if (!PyDict_CheckExact(d) || mp->ma_values) return NULL;
    PyDictKeysObject* dk = mp->ma_keys;
    if (dk->dk_kind != DICT_KEYS_UNICODE) return NULL;
    Py_hash_t h = ((PyASCIIObject*)key)->hash;
    size_t slot = h & (DK_SIZE(dk) - 1);
    Py_ssize_t ix;
    switch (dk->dk_log2_index_bytes - dk->dk_log2_size) {
    case 0: ix = ((int8_t*)dk->dk_indices)[slot]; break;
    case 1: ix = ((int16_t*)dk->dk_indices)[slot]; break;
    default: ix = ((int32_t*)dk->dk_indices)[slot]; break;
    }
    if (ix < 0) return NULL;
    PyDictUnicodeEntry* e = &DK_UNICODE_ENTRIES(dk)[ix];
    if (e->me_key != key && ((PyASCIIObject*)e->me_key)->hash != h) return NULL;
    return e->me_value;
}

/* The value of a field read the cheapest way: the key's first slot, else
 * the general lookup. */
static inline PyObject* lookup(PyObject* d, PyObject* key) {
    PyObject* v = guess_value(d, key);
    return v ? v : PyDict_GetItemWithError(d, key);
}

static inline void pf_keys(PyObject* d) {
    if (!PyDict_CheckExact(d) || ((PyDictObject*)d)->ma_values) return;
    PyDictKeysObject* dk = ((PyDictObject*)d)->ma_keys;
    PF(dk);
    PF((char*)dk + 64);
}

static inline PyObject* list_field(PyObject* d, PyObject* key) {
    PyObject* v = guess_value(d, key);
    return v && PyList_CheckExact(v) ? v : NULL;
}

static inline void use_text(PyObject* s) {
    if (s && PyUnicode_CheckExact(s)) acc += ((PyASCIIObject*)s)->hash + *(char*)PyUnicode_DATA(s);
}
static inline void use_length(PyObject* s) {
    if (s && PyUnicode_CheckExact(s)) acc += PyUnicode_GET_LENGTH(s);
}

/* Flat walks: one or two fields of each record. */
static void flat(PyObject* list, PyObject* key, PyObject* length_key, int hints) {
    const Py_ssize_t n = PyList_GET_SIZE(list), S = 4;
    for (Py_ssize_t i = 0; i < n; i++) {
        PyObject* r;
        if (hints) {
            if ((r = item(list, i + 4 * S))) PF(r);
            if ((r = item(list, i + 3 * S))) pf_keys(r);
            if ((r = item(list, i + 2 * S))) {
                PyObject* v = guess_value(r, key);
                if (v) PF(v);
                if (length_key && (v = guess_value(r, length_key))) PF(v);
            }
            if ((r = item(list, i + S))) {
                PyObject* v = guess_value(r, key);
                if (v) PF((char*)v + 64);
            }
        }
        PyObject* q = PyList_GET_ITEM(list, i);
        if (length_key) acc += Py_SIZE(lookup(q, length_key));
        use_text(lookup(q, key));
    }
}

/* Nested walks: one field of each answer of each question. */
static void nested(PyObject* list, PyObject* key, int text, int hints) {
    const Py_ssize_t n = PyList_GET_SIZE(list), D = 2;
    for (Py_ssize_t i = 0; i < n; i++) {
        PyObject *r, *v;
        if (hints) {
            if ((r = item(list, i + 7 * D))) PF(r);
            if ((r = item(list, i + 6 * D))) pf_keys(r);
            if ((r = item(list, i + 5 * D)) && (v = guess_value(r, k_answers))) PF(v);
            if ((r = item(list, i + 4 * D)) && (v = list_field(r, k_answers)) && PyList_GET_SIZE(v))
                PF(((PyListObject*)v)->ob_item);
            if ((r = item(list, i + 3 * D)) && (v = list_field(r, k_answers)))
                for (Py_ssize_t j = 0; j < PyList_GET_SIZE(v) && j < 16; j++) PF(PyList_GET_ITEM(v, j));
            if ((r = item(list, i + 2 * D)) && (v = list_field(r, k_answers)))
                for (Py_ssize_t j = 0; j < PyList_GET_SIZE(v) && j < 16; j++) pf_keys(PyList_GET_ITEM(v, j));
            if ((r = item(list, i + D)) && (v = list_field(r, k_answers)))
                for (Py_ssize_t j = 0; j < PyList_GET_SIZE(v) && j < 16; j++) {
                    PyObject* f = guess_value(PyList_GET_ITEM(v, j), key);
                    if (f) PF(f);
                }
        }
        PyObject* as = lookup(PyList_GET_ITEM(list, i), k_answers);
        for (Py_ssize_t j = 0; j < PyList_GET_SIZE(as); j++) {
            PyObject* f = lookup(PyList_GET_ITEM(as, j), key);
            if (text) use_text(f); else use_length(f);
        }
    }
}

#define WALK(name, call)                                                  \
    static PyObject* name(PyObject* self, PyObject* list) {               \
        if (!PyList_CheckExact(list)) {                                    \
            PyErr_SetString(PyExc_TypeError, "a list of decoded records"); \
            return NULL;                                                   \
        }                                                                  \
        call;                                                              \
        return PyLong_FromSsize_t(acc);                                    \
    }
WALK(active, flat(list, k_author, NULL, 0))
WALK(active_pf, flat(list, k_author, NULL, 1))
WALK(answered, flat(list, k_title, k_answers, 0))
WALK(answered_pf, flat(list, k_title, k_answers, 1))
WALK(helpful, nested(list, k_author, 1, 0))
WALK(helpful_pf, nested(list, k_author, 1, 1))
WALK(shortest, nested(list, k_body, 0, 0))
WALK(shortest_pf, nested(list, k_body, 0, 1))

static PyMethodDef methods[] = {
    {"get_most_active_users", active, METH_O, NULL},
    {"get_most_active_users_pf", active_pf, METH_O, NULL},
    {"get_most_answered_questions", answered, METH_O, NULL},
    {"get_most_answered_questions_pf", answered_pf, METH_O, NULL},
    {"get_most_helpful_user", helpful, METH_O, NULL},
    {"get_most_helpful_user_pf", helpful_pf, METH_O, NULL},
    {"get_shortest_answer", shortest, METH_O, NULL},
    {"get_shortest_answer_pf", shortest_pf, METH_O, NULL},
    {NULL}};
static struct PyModuleDef def = {PyModuleDef_HEAD_INIT, "floorwalk", NULL, -1, methods};

PyMODINIT_FUNC PyInit_floorwalk(void) {
    k_answers = PyUnicode_InternFromString("answers");
    k_title = PyUnicode_InternFromString("title");
    k_author = PyUnicode_InternFromString("author");
    k_body = PyUnicode_InternFromString("body");
    if (!k_answers || !k_title || !k_author || !k_body) return NULL;
    PyObject_Hash(k_answers), PyObject_Hash(k_title), PyObject_Hash(k_author), PyObject_Hash(k_body);
    return PyModule_Create(&def);
}
