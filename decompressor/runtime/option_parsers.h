// Small parsers for option values and argument lists.
#pragma once

#include "lib/types.h"

// str advanced past every byte of class CHAR_SPACE.
char *skip_spaces(const char *str);
// One number of a list: 0 none read, 1 last number, 2 a "," follows (and is
// skipped), 3 a "-" follows (a range).
int get_option(char **str, int *pint);
// Fills ints[1..nints-1] from a list such as 1,3,5-8 and stores the count in
// ints[0] (never more than were stored); with nints = 0 only counts.
// Returns the first byte not parsed.
char *get_options(const char *str, int nints, int *ints);
// A size with an optional suffix K, M, G, T, P or E (either case).
u64 memparse(const char *ptr, char **retptr);
// True when the comma-separated list str has an item equal to option.
bool parse_option_str(const char *str, const char *option);
// Splits one argument off args in place: *param, *val (NULL without "="),
// and the start of the next argument.
char *next_arg(char *args, char **param, char **val);
