/*
 * Fills the shared constants member by member, skipping those already set, so that a retry after a
 * throw makes only the rest.
 */
#include "common/python.h"
#include "forumstat/constants.h"

#include "common/error.h"

namespace forumstat {

Constants k;

void make_constants() {
    using common::hold;
    using common::own;
    if (k.minus_one != nullptr) return;  // a start-up that failed made them
#define FORUMSTAT_MAKE_STRING(member, text) \
    if (k.member == nullptr) hold(k.member, own(common::intern_text(text)));
    FORUMSTAT_STRINGS(FORUMSTAT_MAKE_STRING)
#undef FORUMSTAT_MAKE_STRING
    if (k.one == nullptr) hold(k.one, own(common::new_int(1)));
    if (k.four == nullptr) hold(k.four, own(common::new_int(4)));
    if (k.ten == nullptr) hold(k.ten, own(common::new_int(10)));
    // Must stay last: the early return above takes a set minus_one to mean that all the others
    // exist.
    hold(k.minus_one, own(common::new_int(-1)));
}

}  // namespace forumstat
