#include "common/python.h"
#include "forumstat/constants.h"

#include "common/error.h"

namespace forumstat {

Constants k;

void make_constants() {
    if (k.minus_one != nullptr) return;  // a start-up that failed made them
#define FORUMSTAT_MAKE_STRING(member, text) \
    if (k.member == nullptr) k.member = common::own(common::intern_text(text)).release();
    FORUMSTAT_STRINGS(FORUMSTAT_MAKE_STRING)
#undef FORUMSTAT_MAKE_STRING
    if (k.one == nullptr) k.one = common::own(common::new_int(1)).release();
    if (k.four == nullptr) k.four = common::own(common::new_int(4)).release();
    if (k.ten == nullptr) k.ten = common::own(common::new_int(10)).release();
    k.minus_one = common::own(common::new_int(-1)).release();
}

}  // namespace forumstat
