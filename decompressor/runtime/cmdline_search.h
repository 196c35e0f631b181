// Command-line option search: one option at a time, straight over the
// NUL-terminated line named by its physical address (0 = no command line).
// A search stops at the NUL or at the 16-byte-aligned start of the line plus
// 64 KiB, whichever comes first.
//
// In the real-mode setup program (BOOT_SETUP16) the line is read through FS
// (segment = address >> 4, offset = address & 0xf); a line at or above 1 MiB
// is out of reach, and both searches then answer -1 without reading it.
#pragma once

#include "lib/types.h"

constexpr u32 CMDLINE_SCAN_LIMIT = 0x10000;
constexpr u64 REALMODE_CMDLINE_LIMIT = 0x100000;

// Value of the last word "option=value": -1 when the address is 0 or no such
// word exists, else the value's full length. buffer receives the value cut
// to bufsize - 1 bytes and NUL-terminated; nothing is written when bufsize
// is 0 (or negative).
int cmdline_find_option(u64 cmdline, const char *option, char *buffer, int bufsize);
// 1-based position of the first byte of the first word equal to option; 0
// when there is none; -1 when the address is 0.
int cmdline_find_option_bool(u64 cmdline, const char *option);

// The command line of active_boot_params: hdr.cmd_line_ptr plus
// ext_cmd_line_ptr << 32 (the setup program reads hdr.cmd_line_ptr only).
u64 boot_cmdline_address(void);
int boot_cmdline_find_option(const char *option, char *buffer, int bufsize);
int boot_cmdline_find_option_bool(const char *option);

#ifdef BOOT_SETUP16
// The setup program's lookups on its own boot_params (active_boot_params
// points at it).
int cmdline_find_option(const char *option, char *buffer, int bufsize);
int cmdline_find_option_bool(const char *option);
#endif
