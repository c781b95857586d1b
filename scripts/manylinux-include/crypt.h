/* What Python 2.7's Python.h asks of <crypt.h> (its configure found one):
   the declaration that glibc 2.17's own header makes.  zig's copy of the
   glibc headers leaves this one out, as later glibc releases moved it to
   libxcrypt.  The modules never call it. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

char* crypt(const char* key, const char* salt);

#ifdef __cplusplus
}
#endif
