// The test kernel's video facts: the whole screen_info record, the mode
// number the setup program left, the first rows of the text screen and the
// number of text rows the CRTC shows; and the test pattern of
// tk_screen_pattern.h painted into a linear frame buffer.
#pragma once

#include "boot/bootparam.h"
#include "lib/types.h"
#include "tests/test-kernel/tk_report.h"

#define TK_TEXT_ROWS_REPORTED 4

// The facts; returns what failed, or null.
const char *tk_report_video(const boot_params *bp, const tk_machine *m);
// Paints the pattern when the command line holds "tk.paint" and screen_info
// names a linear frame buffer of 24 or 32 bits per pixel that is mapped;
// true when it painted.
bool tk_video_paint(const boot_params *bp);
// With "tk.hold" on the command line: halts for good after the report (so
// that the host can take a screen dump), instead of reporting the verdict.
void tk_video_hold(const boot_params *bp);
