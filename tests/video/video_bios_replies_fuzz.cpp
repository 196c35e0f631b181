// The video set-up over arbitrary BIOS replies and key strokes: the VBE
// controller record (signature, version, capabilities, memory), a mode list
// of any length with any numbers, the mode records function 01h returns for
// them, and the keys typed into the menu. Checked: the mode lists and the
// saved screen stay inside the heap, every listed VESA number lies in the
// card's range, and the step ends (the scripted keyboard answers ENTER,
// and the clock runs, once the keys are used up).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "decompressor/runtime/port_io.h"
#include "fakes/fake_bios.h"
#include "fakes/fake_cpu.h"
#include "fakes/fake_video.h"
#include "setup/setup_globals.h"
#include "setup/video/video.h"

struct boot_params boot_params;
u32 heap_end;
u32 heap_next;

namespace {

struct reader {
    const uint8_t *p;
    size_t n;
    uint8_t byte() { return n ? (n--, *p++) : 0; }
    uint16_t word() { return (uint16_t)(byte() | byte() << 8); }
};

void reset_video_globals()
{
    memset(&boot_params, 0, sizeof(boot_params));
    memset(video_card_table, 0, sizeof(video_card_table));
    video_adapter_kind = 0;
    video_text_segment = 0;
    video_cols_override = video_lines_override = 0;
    video_graphics_active = video_restore_wanted = 0;
    video_probed[0] = video_probed[1] = 0;
    memset(&video_saved_screen, 0, sizeof(video_saved_screen));
    video_mode_set = 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    reader in{data, size};
    fake_video_reset();
    reset_video_globals();
    port_io_use_defaults();

    fake_video &v = the_fake_video();
    v.kind = in.byte() % 3;
    fake_vbe_card &c = v.vbe;
    uint8_t flags = in.byte();
    c.present = flags & 1;
    if (flags & 2)
        memcpy(c.signature, "VBE2", 4);
    c.version = in.word();
    c.capabilities = in.byte();
    c.total_memory = in.word();
    c.dac_switch_works = flags & 4;
    c.pm_interface = flags & 8;
    unsigned modes = in.byte() % 40;
    for (unsigned i = 0; i < modes; i++) {
        fake_vbe_mode m{};
        m.number = in.word();
        m.attributes = in.word();
        m.pitch = in.word();
        m.x = in.word();
        m.y = in.word();
        m.planes = in.byte();
        m.bpp = in.byte();
        m.model = in.byte();
        m.pages = in.byte();
        for (auto &b : m.masks)
            b = in.byte();
        m.lfb = (uint32_t)in.word() << 16;
        c.modes.push_back(m);
        c.list.push_back(in.byte() & 1 ? m.number : in.word());
    }
    u32 room = in.word();
    heap_end = flags & 16 ? 0 : SETUP_END + room % (0x10000 - SETUP_END);
    heap_next = SETUP_END;
    uint16_t vid_mode = in.word();
    boot_params.hdr.vid_mode = flags & 32 ? VID_MODE_ASK : vid_mode;
    while (in.n)
        v.keys.push_back({in.byte(), in.byte() & 3});

    video_mode_setup();

    if (heap_end && heap_next > heap_end)
        abort();
    const video_card_entry &vesa = video_card_table[VIDEO_CARD_VESA];
    for (int i = 0; i < vesa.mode_count; i++)
        if (vesa.modes[i].mode < 0x200 || vesa.modes[i].mode > 0x3ff)
            abort();
    if (video_saved_screen.data &&
        video_saved_screen.data + video_saved_screen.cols * video_saved_screen.lines * 2 > heap_end)
        abort();
    return 0;
}
