// The few helpers zlib's inflate expects from its own utility file, which
// the image does not use (its error-string table is an array of pointers
// that would need load-time fixups). Built with Z_SOLO: no C library.
// Plain loops: inflate copies through them only for stored blocks and for
// its history window.
#include "lib/types.h"

extern "C" {

__attribute__((visibility("hidden"))) void zmemcpy(unsigned char *dest, const unsigned char *source,
                                                   unsigned int len)
{
    for (unsigned int i = 0; i < len; i++)
        dest[i] = source[i];
}

__attribute__((visibility("hidden"))) int zmemcmp(const unsigned char *s1, const unsigned char *s2,
                                                  unsigned int len)
{
    for (unsigned int i = 0; i < len; i++) {
        if (s1[i] != s2[i])
            return s1[i] < s2[i] ? -1 : 1;
    }
    return 0;
}

__attribute__((visibility("hidden"))) void zmemzero(unsigned char *dest, unsigned int len)
{
    for (unsigned int i = 0; i < len; i++)
        dest[i] = 0;
}

}
