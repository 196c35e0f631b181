// COM1 output of the test kernel: "TK key=value" lines.
#pragma once

#include "lib/types.h"

void tk_serial_init(void);
void tk_putc(char c);
void tk_puts(const char *s);
// 0x-prefixed lower-case hexadecimal, no leading zeros.
void tk_hex(u64 v);
// n values as tk_hex prints them, separated by ','.
void tk_hex_list(const u64 *values, int n);
// "TK <key>=" at the start of a line.
void tk_key(const char *key);
void tk_end_line(void);
