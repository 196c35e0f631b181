// The stub's output while boot services last: the firmware text console,
// UTF-8 to UTF-16 conversion with CR LF line ends, levelled messages and
// the freestanding formatter.
//
// Message formats may start with the marker byte 0x01 and a level digit
// ("\x013ERROR: ...", 3 error, 4 warning, 6 information, 7 debug) or
// "\x01c" (continuation, no level). A message prints when efi_log_level is
// above its level; messages without a level always print, those with one
// get the prefix "EFI stub: ".
#pragma once

#include "efi-stub/console/efi_format.h"
#include "efi/efi_stub_services.h"
#include "lib/types.h"

// Threshold: 7 at start, 4 under "quiet", 10 under "efi=debug".
extern s32 efi_log_level;

#define EFI_LOG_BUFFER_SIZE 256
#define EFI_UTF16_CHUNK_UNITS 132

// OutputString(ConOut, text); returns the firmware's status.
efi_status_t efi_output_char16(const u16 *text);
// Writes UTF-8 text, converted to UTF-16 in chunks of at most 127 units.
void efi_write_utf8(const char *text);

#define EFI_FATAL_BUFFER_SIZE 1024
extern char fatal_error_buffer[EFI_FATAL_BUFFER_SIZE];

