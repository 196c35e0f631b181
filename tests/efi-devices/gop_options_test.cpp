// The "efifb:" request: one row per list, the request it leaves.
#include <gtest/gtest.h>

#include "devices_support.h"

namespace {

// One option text and the request expected after it. mode_or_width holds the mode number for a
// mode request and the width for a resolution; format is 0 for rgb, 1 for bgr and -1 when a
// resolution names neither.
struct request_row {
    const char *text;
    u32 kind, mode_or_width, height;
    s32 format;
    u8 depth;
};

TEST(EfifbOptions, Rows)
{
    // Mode numbers follow C's base prefixes, so 010 is 8 and 0x2 is 2, but a width is decimal and
    // 0x400x768 is refused. A refused item leaves the request as it was and parsing goes on behind
    // the comma, so "autox,list,bogus" still gives a list. An "auto" behind a resolution keeps the
    // size and changes the kind.
    const request_row rows[] = {
        {"mode=3", EFIFB_REQ_MODE, 3, 0, 0, 0},
        {"mode=0x2", EFIFB_REQ_MODE, 2, 0, 0, 0},
        {"mode=010", EFIFB_REQ_MODE, 8, 0, 0, 0},
        {"mode=", EFIFB_REQ_MODE, 0, 0, 0, 0},
        {"mode=3z", EFIFB_REQ_NONE, 0, 0, 0, 0},
        {"1024x768", EFIFB_REQ_RES, 1024, 768, -1, 0},
        {"1024x768-rgb", EFIFB_REQ_RES, 1024, 768, 0, 0},
        {"1024x768-bgr", EFIFB_REQ_RES, 1024, 768, 1, 0},
        {"1024x768-24", EFIFB_REQ_RES, 1024, 768, -1, 24},
        {"1024x768-280", EFIFB_REQ_RES, 1024, 768, -1, 24}, // 280 stored in 8 bits
        {"0x400x768", EFIFB_REQ_NONE, 0, 0, 0, 0},
        {"1024x0x300", EFIFB_REQ_NONE, 0, 0, 0, 0},
        {"1024x", EFIFB_REQ_NONE, 0, 0, 0, 0},
        {"1024x768-", EFIFB_REQ_NONE, 0, 0, 0, 0},
        {"1024x768-rgbx", EFIFB_REQ_NONE, 0, 0, 0, 0},
        {"1024x768-rgb,auto", EFIFB_REQ_AUTO, 1024, 768, 0, 0},
        {"800x600-16,auto", EFIFB_REQ_AUTO, 800, 600, -1, 16},
        {"auto,mode=1", EFIFB_REQ_MODE, 1, 0, 0, 0},
        {"list", EFIFB_REQ_LIST, 0, 0, 0, 0},
        {"listing", EFIFB_REQ_NONE, 0, 0, 0, 0},
        {"autox,list,bogus", EFIFB_REQ_LIST, 0, 0, 0, 0},
        {"mode=1,1280x800", EFIFB_REQ_RES, 1280, 800, -1, 0},
        {",,mode=7,", EFIFB_REQ_MODE, 7, 0, 0, 0},
        {"", EFIFB_REQ_NONE, 0, 0, 0, 0},
    };
    for (const request_row &r : rows) {
        // The parser writes into one global request, so without this a refused text would show the
        // previous row's values instead of zeros.
        devices_reset();
        efi_parse_efifb_options(r.text);
        EXPECT_EQ(efifb_request.kind, r.kind) << r.text;
        EXPECT_EQ(efifb_request.mode_or_width, r.mode_or_width) << r.text;
        EXPECT_EQ(efifb_request.height, r.height) << r.text;
        EXPECT_EQ(efifb_request.format, r.format) << r.text;
        EXPECT_EQ(efifb_request.depth, r.depth) << r.text;
    }
    devices_reset();
}

TEST(EfifbOptions, ReachedThroughTheVideoOption)
{
    devices_reset();
    fake_efi fw(64);
    // The option stands behind another one, and the text after "efifb:" must reach the parser
    // without its prefix.
    fake_efi_outcome out = fw.run([&] { efi_apply_cmdline_options("quiet video=efifb:1280x800-bgr"); });
    EXPECT_TRUE(out.returned);
    EXPECT_EQ(efifb_request.kind, EFIFB_REQ_RES);
    EXPECT_EQ(efifb_request.mode_or_width, 1280u);
    EXPECT_EQ(efifb_request.format, 1);
    devices_reset();
}

} // namespace
