// Graphics output: screen_info for each pixel layout, the choice of GOP and
// of mode, the mode list with its key wait, and the UGA fallback, in both
// firmware widths.
#include <gtest/gtest.h>

#include <cstring>

#include "devices_support.h"

namespace {

// The macro makes Gop another name for DevicesTest with the widths 64 and 32, so each TEST_P here
// runs twice. The fixture resets the request around a case, not between table rows, hence the
// resets inside the loops.
DEVICES_TEST_SUITE(Gop);

constexpr u64 FB = 0x80000000;

// The step as the main flow runs it; the firmware's pool must be empty after.
screen_info run_step(fake_efi &fw)
{
    boot_params *bp = devices_boot_params(fw);
    // A fill other than zero gives a zero result its meaning: a record the step left alone would
    // read 0xee and fail all_zero.
    std::memset(&bp->screen_info, 0xee, sizeof bp->screen_info);
    size_t pool_before = fw.live_pool.size();
    fake_efi_outcome out = fw.run([&] { efi_init_screen_info(bp); });
    EXPECT_TRUE(out.returned);
    EXPECT_EQ(fw.live_pool.size(), pool_before) << "pool left behind";
    return bp->screen_info;
}

// True when no frame buffer was described. The comparison is bytewise, so fields that no test
// names count as well.
bool all_zero(const screen_info &si)
{
    static const screen_info zero{};
    return std::memcmp(&si, &zero, sizeof si) == 0;
}

// A mode for the fake GOP and the record it must give. The pixel format in the mode is 0 for rgb,
// 1 for bgr, 2 for masks and 3 for Blt only.
struct layout_row {
    const char *name;
    fake_gop_mode mode;
    u64 base;
    // Expected, from the record's definition.
    u16 depth, linelength;
    u8 red[2], green[2], blue[2], rsvd[2]; // size, position
    u32 lfb_base, ext_base, caps;
};

TEST_P(Gop, ScreenInfoOfEachLayout)
{
    // Line length is pixels per line times bytes per pixel: "rgb" has 1032 pixels for a width of
    // 1024, so 1032 * 4 = 4128. For "565" the mask 0xf800 is five bits from bit 11, giving {5,
    // 11}. A base of 0x4000000000 splits into a low half of 0 and a high half of 0x40, and the
    // capabilities go from 1 to 3.
    const layout_row rows[] = {
        {"rgb", {1024, 768, 0, 0, 0, 0, 0, 1032}, FB, 32, 4128, {8, 0}, {8, 8}, {8, 16}, {8, 24}, 0x80000000, 0, 1},
        {"bgr", {1280, 800, 1}, FB, 32, 5120, {8, 16}, {8, 8}, {8, 0}, {8, 24}, 0x80000000, 0, 1},
        {"565", {800, 600, 2, 0xf800, 0x07e0, 0x001f, 0, 800}, FB, 16, 1600, {5, 11}, {6, 5}, {5, 0}, {0, 0},
         0x80000000, 0, 1},
        {"888 masks", {1024, 768, 2, 0xff0000, 0xff00, 0xff, 0}, FB, 24, 3072, {8, 16}, {8, 8}, {8, 0}, {0, 0},
         0x80000000, 0, 1},
        {"base above 4 GiB", {640, 480, 1}, 0x4000000000, 32, 2560, {8, 16}, {8, 8}, {8, 0}, {8, 24}, 0, 0x40, 3},
        {"widest line that fits", {16383, 4, 1}, FB, 32, 65532, {8, 16}, {8, 8}, {8, 0}, {8, 24}, 0x80000000, 0, 1},
    };
    for (const layout_row &r : rows) {
        devices_reset();
        fake_efi fw(GetParam());
        fake_efi_devices dev(fw);
        dev.add_gop({r.mode}, 0, r.base, true);
        screen_info si = run_step(fw);
        EXPECT_EQ(si.orig_video_isVGA, 0x70) << r.name;
        EXPECT_EQ(si.lfb_width, r.mode.width) << r.name;
        EXPECT_EQ(si.lfb_height, r.mode.height) << r.name;
        EXPECT_EQ(si.lfb_depth, r.depth) << r.name;
        EXPECT_EQ(si.lfb_linelength, r.linelength) << r.name;
        EXPECT_EQ(si.lfb_size, (u32)r.mode.height * r.linelength) << r.name;
        EXPECT_EQ(si.lfb_base, r.lfb_base) << r.name;
        EXPECT_EQ(si.ext_lfb_base, r.ext_base) << r.name;
        EXPECT_EQ(si.capabilities, r.caps) << r.name;
        EXPECT_EQ(si.pages, 1) << r.name;
        const u8 got[8] = {si.red_size, si.red_pos, si.green_size, si.green_pos,
                           si.blue_size, si.blue_pos, si.rsvd_size, si.rsvd_pos};
        const u8 want[8] = {r.red[0], r.red[1], r.green[0], r.green[1], r.blue[0], r.blue[1], r.rsvd[0], r.rsvd[1]};
        EXPECT_EQ(std::memcmp(got, want, 8), 0) << r.name;
        // Everything else stays zero.
        screen_info rest = si;
        // Blanking the fields checked above leaves those without an expectation; run_step filled
        // them with 0xee, so a byte the step forgot to clear shows up here.
        rest.orig_video_isVGA = 0;
        rest.lfb_width = rest.lfb_height = rest.lfb_depth = rest.lfb_linelength = rest.pages = 0;
        rest.lfb_base = rest.lfb_size = rest.capabilities = rest.ext_lfb_base = 0;
        rest.red_size = rest.red_pos = rest.green_size = rest.green_pos = 0;
        rest.blue_size = rest.blue_pos = rest.rsvd_size = rest.rsvd_pos = 0;
        EXPECT_TRUE(all_zero(rest)) << r.name;
    }
}

// 16384 pixels of 4 bytes make a line of 65536 bytes, which the 16-bit
// field cannot hold: such a mode is not handed over as a frame buffer.
TEST_P(Gop, LineTooLongForTheRecordIsNotDescribed)
{
    fake_efi fw(GetParam());
    fake_efi_devices dev(fw);
    dev.add_gop({{16384, 4, 1}}, 0, FB, true);
    EXPECT_TRUE(all_zero(run_step(fw)));
}

TEST_P(Gop, ChoiceOfGop)
{
    const fake_gop_mode usable = {1024, 768, 1}, blt = {800, 600, 3};
    struct row {
        const char *name;
        std::vector<std::pair<fake_gop_mode, bool>> gops; // current mode, console out
        int chosen; // index, -1 none
    };
    // A usable GOP on the console wins over an earlier one; with none there, the first usable is
    // taken. A GOP whose current mode is Blt-only is passed over even though its second mode is
    // usable.
    const row rows[] = {
        {"console out second", {{usable, false}, {{640, 480, 1}, true}}, 1},
        {"first usable without console", {{{640, 480, 0}, false}, {usable, false}}, 0},
        {"blt-only current skipped", {{blt, true}, {usable, false}}, 1},
        {"only blt", {{blt, true}}, -1},
    };
    for (const row &r : rows) {
        devices_reset();
        fake_efi fw(GetParam());
        fake_efi_devices dev(fw);
        for (auto &g : r.gops)
            dev.add_gop({g.first, usable}, 0, FB + 0x1000000 * dev.gops.size(), g.second);
        screen_info si = run_step(fw);
        if (r.chosen < 0) {
            EXPECT_TRUE(all_zero(si)) << r.name;
            continue;
        }
        // Each GOP got its own base, 16 MiB apart in the order of adding, so the base tells which
        // one was used: index 1 is 0x81000000.
        EXPECT_EQ(si.lfb_base, FB + 0x1000000 * r.chosen) << r.name;
        EXPECT_EQ(si.lfb_width, r.gops[r.chosen].first.width) << r.name;
    }
}

// A request against a list of modes. With set_mode at -1 the current mode stays: without a message
// nothing had to change, with one the request was refused.
struct mode_row {
    const char *request;
    std::vector<fake_gop_mode> modes;
    u32 current;
    int set_mode;     // number passed to SetMode, -1 none
    u32 width_after;  // screen_info.lfb_width
    std::vector<std::string> messages;
};

TEST_P(Gop, ChoiceOfMode)
{
    // At the same size m1280rgb has 32 bits per pixel and m1280mask 24. The format of wide is
    // usable, but its line of 65536 bytes does not fit the record.
    const fake_gop_mode m1024 = {1024, 768, 1}, m1280rgb = {1280, 1024, 0},
                        m1280mask = {1280, 1024, 2, 0xff0000, 0xff00, 0xff, 0}, m800blt = {800, 600, 3},
                        m640 = {640, 480, 1}, wide = {16384, 2, 1};
    // Modes count from 0, so five modes put mode=5 out of range. A resolution passes over unusable
    // modes, and a format or depth in the request must match as well: m1024 is bgr, so
    // 1024x768-rgb finds nothing. With auto, 1280x1024 at 32 bits beats the same size at 24 in
    // either list order, and the current mode is kept when another merely equals it, as mode 3
    // does mode 1 in the last row but one.
    const mode_row rows[] = {
        {"", {m1024, m640}, 0, -1, 1024, {}},
        {"mode=1", {m1024, m640}, 0, 1, 640, {}},
        {"mode=0", {m1024, m640}, 0, -1, 1024, {}},
        {"mode=5", {m1024, m640, m640, m640, m640}, 0, -1, 1024, {EFI_MSG_GOP_MODE_INVALID}},
        {"mode=1", {m1024, m800blt}, 0, -1, 1024, {EFI_MSG_GOP_PIXEL_FORMAT}},
        {"mode=1", {m1024, wide}, 0, -1, 1024, {EFI_MSG_GOP_PIXEL_FORMAT}},
        {"640x480", {m1024, m800blt, m640}, 0, 2, 640, {}},
        {"1024x768", {m640, m1024}, 1, -1, 1024, {}},
        {"1024x768-rgb", {m640, m1024}, 0, -1, 640, {EFI_MSG_GOP_NO_MATCH}},
        {"1280x1024-24", {m1024, m1280rgb, m1280mask}, 0, 2, 1280, {}},
        {"1280x1024-32", {m1024, m1280mask, m1280rgb}, 0, 2, 1280, {}},
        {"800x600", {m1024, m800blt}, 0, -1, 1024, {EFI_MSG_GOP_NO_MATCH}},
        {"auto", {m1024, m1280rgb, m1280mask}, 0, 1, 1280, {}},
        {"auto", {m1024, m1280mask, m1280rgb}, 0, 2, 1280, {}},
        {"auto", {m640, m1024, m800blt, {1024, 768, 0}}, 1, -1, 1024, {}},
        {"auto", {m640, wide, m1024}, 0, 2, 1024, {}},
    };
    for (const mode_row &r : rows) {
        devices_reset();
        // The parse has to follow the reset and precede the step, which reads the request from the
        // global.
        efi_parse_efifb_options(r.request);
        fake_efi fw(GetParam());
        fake_efi_devices dev(fw);
        fake_gop &g = dev.add_gop(r.modes, r.current, FB, true);
        screen_info si = run_step(fw);
        std::vector<u32> want_set;
        if (r.set_mode >= 0)
            want_set.push_back((u32)r.set_mode);
        EXPECT_EQ(g.set_mode_calls, want_set) << r.request;
        EXPECT_EQ(si.lfb_width, r.width_after) << r.request;
        EXPECT_EQ(fw.console_text(), console_of(r.messages)) << r.request;
    }
}

TEST_P(Gop, QueryModeFailureKeepsTheCurrentMode)
{
    efi_parse_efifb_options("mode=1");
    fake_efi fw(GetParam());
    fake_efi_devices dev(fw);
    fake_gop &g = dev.add_gop({{1024, 768, 1}, {640, 480, 1}}, 0, FB, true);
    // The first QueryMode call fails; with nothing known about the requested mode, the step must
    // not set it.
    fw.fail(dev.gop_query_mode, 1, EFI_DEVICE_ERROR);
    screen_info si = run_step(fw);
    EXPECT_TRUE(g.set_mode_calls.empty());
    EXPECT_EQ(si.lfb_width, 1024);
    EXPECT_EQ(fw.console_text(), console_of({EFI_MSG_GOP_MODE_INFO}));
}

TEST_P(Gop, FailedSetModeDescribesTheModeInForce)
{
    efi_parse_efifb_options("640x480");
    fake_efi fw(GetParam());
    fake_efi_devices dev(fw);
    // The modes differ in size and in colour order, so a record built from the refused mode would
    // show in both: rgb puts blue at bit 16, bgr at bit 0.
    fake_gop &g = dev.add_gop({{1024, 768, 1}, {640, 480, 0}}, 0, FB, true);
    g.set_mode_fails = true;
    screen_info si = run_step(fw);
    EXPECT_EQ(g.set_mode_calls, std::vector<u32>{1});
    EXPECT_EQ(si.lfb_width, 1024);
    EXPECT_EQ(si.blue_pos, 0); // BGR: the mode in force, not the one asked for
    EXPECT_EQ(fw.console_text(), console_of({EFI_MSG_GOP_SET_MODE}));
}

const char LIST_HEAD[] = "  * = current mode\n  - = unusable mode\n";
const char LIST_TAIL[] = "\nPress any key to continue (or wait 10 seconds)\n";

TEST_P(Gop, ListWithAKey)
{
    efi_parse_efifb_options("list");
    fake_efi fw(GetParam());
    fake_efi_devices dev(fw);
    dev.enable_con_in();
    dev.keys.push_back({0, '\r'});
    // Each mode shows another way to name a layout: formats 1 and 0 by colour order, 2 by its
    // depth of 24 bits, 3 as blt and the unknown 7 as xxx. The last two are marked unusable.
    dev.add_gop({{1280, 800, 1}, {640, 480, 0}, {1024, 768, 2, 0xff0000, 0xff00, 0xff, 0}, {800, 600, 3},
                 {320, 200, 7}},
                1, FB, true);
    screen_info si = run_step(fw);
    EXPECT_EQ(fw.console_text(), console_of({"Available graphics modes are 0-4\n", LIST_HEAD,
                                              "Mode   0   : Resolution 1280x800-bgr\n",
                                              "Mode   1 * : Resolution 640x480-rgb\n",
                                              "Mode   2   : Resolution 1024x768-24\n",
                                              "Mode   3  -: Resolution 800x600-blt\n",
                                              "Mode   4  -: Resolution 320x200-xxx\n", LIST_TAIL}));
    EXPECT_EQ(si.lfb_width, 640); // the current mode stays
    // SetTimer counts in units of 100 ns: 100000000 of them are the 10 seconds named in the
    // prompt.
    EXPECT_EQ(dev.timer_triggers, std::vector<u64>{100000000});
    EXPECT_EQ(dev.events_created, 1u);
    EXPECT_EQ(dev.events_closed, 1u);
    EXPECT_TRUE(dev.keys.empty()) << "the key was read";
    EXPECT_EQ(fw.count(FAKE_BS_STALL), 0u);
}

TEST_P(Gop, ListWithoutConsoleInputStalls)
{
    efi_parse_efifb_options("list");
    fake_efi fw(GetParam());
    fake_efi_devices dev(fw);
    // Console input is not enabled here, so no key can be awaited; the step reports that after the
    // prompt and pauses instead, which leaves time to read the list.
    dev.add_gop({{1280, 800, 1}}, 0, FB, true);
    run_step(fw);
    EXPECT_EQ(fw.console_text(), console_of({"Available graphics modes are 0-0\n", LIST_HEAD,
                                              "Mode   0 * : Resolution 1280x800-bgr\n", LIST_TAIL,
                                              EFI_MSG_GOP_KEY}));
    ASSERT_EQ(fw.count(FAKE_BS_STALL), 1u);
    // Stall counts in microseconds, so this is the same 10 seconds as the timer.
    EXPECT_EQ(fw.calls[fw.index_of(FAKE_BS_STALL)].args[0], 10000000u);
}

// A GOP whose current mode is usable but that counts no modes: no range
// "0-4294967295" is printed.
TEST_P(Gop, ListOfNoModes)
{
    efi_parse_efifb_options("list");
    fake_efi fw(GetParam());
    fake_efi_devices dev(fw);
    // No key is queued, so the wait ends by timeout; that is a normal end and puts no message
    // behind LIST_TAIL.
    dev.enable_con_in();
    fake_gop &g = dev.add_gop({{1280, 800, 1}}, 0, FB, true);
    ((efi_gop_mode_64_t *)(uptr)g.mode_record)->max_mode = 0;
    run_step(fw);
    EXPECT_EQ(fw.console_text(), console_of({"No graphics modes are available\n", LIST_HEAD, LIST_TAIL}));
}

TEST_P(Gop, AwaitKeystrokeResults)
{
    struct row {
        const char *name;
        bool con_in, key;
        // The service numbers live in the fake devices object, which is made anew for each row; a
        // member pointer can name one before that object exists.
        unsigned fake_efi_devices::*failing; // service failed once, or null
        efi_status_t want;
        // Also the number of events created: whichever later call fails, the event is closed, and
        // where none was created none is closed.
        unsigned closed;
    };
    // The named service fails on its first call and its status must come back unchanged. Missing
    // console input is noticed before an event is created.
    const row rows[] = {
        {"key", true, true, nullptr, EFI_SUCCESS, 1},
        {"timeout", true, false, nullptr, EFI_TIMEOUT, 1},
        {"no console input", false, false, nullptr, EFI_UNSUPPORTED, 0},
        {"CreateEvent fails", true, true, &fake_efi_devices::create_event, EFI_OUT_OF_RESOURCES, 0},
        {"SetTimer fails", true, true, &fake_efi_devices::set_timer, EFI_OUT_OF_RESOURCES, 1},
        {"WaitForEvent fails", true, true, &fake_efi_devices::wait_for_event, EFI_OUT_OF_RESOURCES, 1},
        {"ReadKeyStroke fails", true, true, &fake_efi_devices::read_key_stroke, EFI_OUT_OF_RESOURCES, 1},
    };
    for (const row &r : rows) {
        fake_efi fw(GetParam());
        fake_efi_devices dev(fw);
        if (r.con_in)
            dev.enable_con_in();
        if (r.key)
            dev.keys.push_back({0, 'y'});
        if (r.failing)
            fw.fail(dev.*r.failing, 1, EFI_OUT_OF_RESOURCES);
        efi_input_key_t key = {0, 0};
        efi_status_t got = 0;
        // The key record on the firmware's (low) stack, as in the stub.
        fw.run([&] {
            efi_input_key_t k = {0, 0};
            got = efi_await_keystroke(2500000, &k);
            key = k;
        });
        EXPECT_EQ(got, r.want) << r.name;
        EXPECT_EQ(dev.events_closed, r.closed) << r.name;
        EXPECT_EQ(dev.events_created, r.closed) << r.name;
        if (r.want == EFI_SUCCESS)
            EXPECT_EQ(key.unicode_char, 'y') << r.name;
        // The argument is in microseconds and the timer in units of 100 ns, so 2500000 becomes
        // 25000000, which is 2.5 seconds.
        if (r.con_in && !r.failing)
            EXPECT_EQ(dev.timer_triggers, std::vector<u64>{25000000}) << r.name;
    }
}

// The UGA fallback follows whatever ends the GOP step without success, not
// only a missing GOP: a failing probe, handle buffer or handle lookup, or
// GOPs of which none is usable.
TEST_P(Gop, UgaAfterAnyGopFailure)
{
    struct row {
        const char *name;
        unsigned service; // 0: the locate-handle model of the devices
        unsigned nth;
        efi_status_t inject;
        bool blt_only;
    };
    // nth counts the calls of the service, and 0 injects nothing. Handles are found in two calls:
    // the first is the probe, the second fills the buffer allocated in between.
    const row rows[] = {
        {"the GOP probe fails", 0, 1, EFI_DEVICE_ERROR, false},
        {"no pool for the GOP handles", FAKE_BS_ALLOCATE_POOL, 1, EFI_OUT_OF_RESOURCES, false},
        {"the GOP handle lookup fails", 0, 2, EFI_DEVICE_ERROR, false},
        {"only a Blt-only GOP", 0, 0, EFI_SUCCESS, true},
    };
    for (const row &r : rows) {
        devices_reset();
        fake_efi fw(GetParam());
        fake_efi_devices dev(fw);
        dev.add_gop({r.blt_only ? fake_gop_mode{1024, 768, 3} : fake_gop_mode{1024, 768, 1}}, 0, FB, true);
        dev.add_uga(800, 600, true);
        if (r.nth)
            fw.fail(r.service ? r.service : dev.locate_handle, r.nth, r.inject);
        screen_info si = run_step(fw);
        EXPECT_EQ(si.orig_video_isVGA, 0x70) << r.name;
        EXPECT_EQ(si.lfb_width, 800) << r.name;
        EXPECT_EQ(si.lfb_height, 600) << r.name;
        // UGA does not tell a frame buffer address, so the record carries the size and colour
        // layout without a base.
        EXPECT_EQ(si.lfb_base, 0u) << r.name;
    }
}

TEST_P(Gop, UgaFallback)
{
    struct uga { u32 w, h; bool pci; efi_status_t get_mode; };
    struct row {
        const char *name;
        std::vector<uga> ugas;
        u32 width, height; // 0: all zero
    };
    // The first UGA with PCI I/O that answers GetMode is taken, even behind one without; failing
    // that, the first that answers serves. In the fourth row the one with PCI I/O fails, so the
    // size is 640x480.
    const row rows[] = {
        {"second has PCI I/O", {{800, 600, false, EFI_SUCCESS}, {1024, 768, true, EFI_SUCCESS}}, 1024, 768},
        {"first with PCI I/O wins",
         {{800, 600, false, EFI_SUCCESS}, {1024, 768, true, EFI_SUCCESS}, {640, 480, true, EFI_SUCCESS}}, 1024, 768},
        {"none has PCI I/O", {{800, 600, false, EFI_SUCCESS}, {1024, 768, false, EFI_SUCCESS}}, 800, 600},
        {"GetMode fails on the first", {{800, 600, true, EFI_DEVICE_ERROR}, {640, 480, false, EFI_SUCCESS}}, 640, 480},
        {"no GOP, no UGA", {}, 0, 0},
    };
    for (const row &r : rows) {
        devices_reset();
        fake_efi fw(GetParam());
        fake_efi_devices dev(fw);
        for (const uga &u : r.ugas)
            dev.add_uga(u.w, u.h, u.pci, u.get_mode);
        screen_info si = run_step(fw);
        if (!r.width) {
            EXPECT_TRUE(all_zero(si)) << r.name;
            continue;
        }
        // Comparing the whole record shows that base, size, line length and pages stay 0, unlike
        // after a GOP.
        screen_info want{};
        want.orig_video_isVGA = 0x70;
        want.lfb_width = (u16)r.width;
        want.lfb_height = (u16)r.height;
        want.lfb_depth = 32;
        want.red_size = 8, want.red_pos = 16, want.green_size = 8, want.green_pos = 8;
        want.blue_size = 8, want.blue_pos = 0, want.rsvd_size = 8, want.rsvd_pos = 24;
        EXPECT_EQ(std::memcmp(&si, &want, sizeof si), 0) << r.name;
    }
}

} // namespace
