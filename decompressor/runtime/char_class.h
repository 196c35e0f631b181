// Character classes of the option parsers: one byte of class bits per byte
// value, ISO 8859-1.
#pragma once

#include "lib/types.h"

constexpr u8 CHAR_UPPER = 0x01;
constexpr u8 CHAR_LOWER = 0x02;
constexpr u8 CHAR_DIGIT = 0x04;
constexpr u8 CHAR_CONTROL = 0x08;
constexpr u8 CHAR_PUNCT = 0x10;
constexpr u8 CHAR_SPACE = 0x20;
constexpr u8 CHAR_HEX = 0x40;
constexpr u8 CHAR_HARD_SPACE = 0x80;

extern const u8 char_class_table[256];

static inline u8 char_class(char c) { return char_class_table[(u8)c]; }
static inline bool char_is_space(char c) { return (char_class(c) & CHAR_SPACE) != 0; }
