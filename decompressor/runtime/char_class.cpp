// The 256-entry character class table (ISO 8859-1).
#include "decompressor/runtime/char_class.h"

namespace {
// Gives a class byte for each character code, so that a parser can test several properties with
// one lookup and a mask. The short names here exist only to keep the table readable at sixteen
// entries a row, and some combine two bits.
constexpr u8 C = CHAR_CONTROL;
constexpr u8 CS = CHAR_CONTROL | CHAR_SPACE;
constexpr u8 SP = CHAR_SPACE | CHAR_HARD_SPACE;
constexpr u8 P = CHAR_PUNCT;
constexpr u8 D = CHAR_DIGIT;
constexpr u8 UX = CHAR_UPPER | CHAR_HEX;
constexpr u8 U = CHAR_UPPER;
constexpr u8 LX = CHAR_LOWER | CHAR_HEX;
constexpr u8 L = CHAR_LOWER;
}  // namespace

// Indexed by the unsigned byte value. For example 'a' (0x61) holds 0x42, lower case plus hex
// digit, while 'g' holds only 0x02. 0xa0 carries the space bit, so char_is_space accepts it,
// though the option search does not treat it as a separator. Codes 0x80 to 0x9f belong to no
// class.
const u8 char_class_table[256] = {
    C,  C,  C,  C,  C,  C,  C,  C,  C,  CS, CS, CS, CS, CS, C,  C,   // 0x00-0x0f
    C,  C,  C,  C,  C,  C,  C,  C,  C,  C,  C,  C,  C,  C,  C,  C,   // 0x10-0x1f
    SP, P,  P,  P,  P,  P,  P,  P,  P,  P,  P,  P,  P,  P,  P,  P,   // 0x20-0x2f
    D,  D,  D,  D,  D,  D,  D,  D,  D,  D,  P,  P,  P,  P,  P,  P,   // 0x30-0x3f
    P,  UX, UX, UX, UX, UX, UX, U,  U,  U,  U,  U,  U,  U,  U,  U,   // 0x40-0x4f
    U,  U,  U,  U,  U,  U,  U,  U,  U,  U,  U,  P,  P,  P,  P,  P,   // 0x50-0x5f
    P,  LX, LX, LX, LX, LX, LX, L,  L,  L,  L,  L,  L,  L,  L,  L,   // 0x60-0x6f
    L,  L,  L,  L,  L,  L,  L,  L,  L,  L,  L,  P,  P,  P,  P,  C,   // 0x70-0x7f
    0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,   // 0x80-0x8f
    0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,   // 0x90-0x9f
    SP, P,  P,  P,  P,  P,  P,  P,  P,  P,  P,  P,  P,  P,  P,  P,   // 0xa0-0xaf
    P,  P,  P,  P,  P,  P,  P,  P,  P,  P,  P,  P,  P,  P,  P,  P,   // 0xb0-0xbf
    U,  U,  U,  U,  U,  U,  U,  U,  U,  U,  U,  U,  U,  U,  U,  U,   // 0xc0-0xcf
    U,  U,  U,  U,  U,  U,  U,  P,  U,  U,  U,  U,  U,  U,  U,  L,   // 0xd0-0xdf
    L,  L,  L,  L,  L,  L,  L,  L,  L,  L,  L,  L,  L,  L,  L,  L,   // 0xe0-0xef
    L,  L,  L,  L,  L,  L,  L,  P,  L,  L,  L,  L,  L,  L,  L,  L,   // 0xf0-0xff
};
