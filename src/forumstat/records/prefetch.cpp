#include "common/python.h"
#include "forumstat/records/prefetch.h"

namespace forumstat::records {

#ifdef COMMON_HAVE_DICT_TABLE  // else there are no hints (prefetch.h)

FieldHint::FieldHint(PyObject* key, ValueText value_text) noexcept
    // An interned byte string has its hash cached; hashing str cannot fail.
    : hash_(PyObject_Hash(key)), value_text_(value_text) {
    // The first two slots that a probe for the key visits in a table of the
    // minimum size, the one that a dict of up to five keys keeps inside its
    // object; the same steps as the interpreter's lookup.
    const std::size_t mask = PyDict_MINSIZE - 1;
    std::size_t i = static_cast<std::size_t>(hash_) & mask;
    first_slot_ = common::kDictSmallTableOffset + i * sizeof(common::DictEntry);
    i = ((i << 2) + i + static_cast<std::size_t>(hash_) + 1) & mask;
    second_slot_ = common::kDictSmallTableOffset + i * sizeof(common::DictEntry);
}

#endif

}  // namespace forumstat::records
