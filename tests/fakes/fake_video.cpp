/*
 * Plays a display adapter, keyboard and clock on top of the fake BIOS and fake processor, with all
 * state in the global g_video. fake_video_reset must run first: it hooks the three BIOS services
 * and puts port_in and port_out in front of the processor's earlier port handlers, which still get
 * the ports not handled here. BIOS services change the register arrays directly, while port writes
 * to the CRTC go through crtc_write and its write protection. Screen cells and the BIOS data area
 * live in the fake processor's low memory, so the code under test reads them there.
 */
#include "fakes/fake_video.h"

#include <cstdlib>
#include <cstring>

#include "fakes/fake_bios.h"
#include "fakes/fake_cpu.h"

namespace {
fake_video g_video;
std::function<uint32_t(uint16_t, int)> g_next_in;
std::function<void(uint16_t, uint32_t, int)> g_next_out;

constexpr uint32_t MODE_LIST_LINEAR = 0xc1000;  // c000:1000, in the video ROM
constexpr int CALL_LIMIT = 2000000;

uint8_t *mem(uint32_t linear) { return the_fake_cpu().low_memory.data() + linear; }

void put16(uint32_t linear, uint16_t v) { memcpy(mem(linear), &v, 2); }

uint32_t text_base() { return g_video.mode == 7 ? 0xb0000 : 0xb8000; }

void set_vertical_end(int scan_lines)
{
    int ve = scan_lines - 1;
    g_video.crtc[0x12] = (uint8_t)ve;
    // The last scan line is a 10-bit number: bits 0-7 go to register 0x12, bit 8 to bit 1 and bit
    // 9 to bit 6 of register 7. For 400 lines, 399 is 0x18f, giving 0x8f in register 0x12 and bit
    // 1 set. The mask 0xbd clears just those two bits, so the other overflow bits survive.
    g_video.crtc[0x07] = (uint8_t)((g_video.crtc[0x07] & 0xbd) | ((ve >> 7) & 0x02) | ((ve >> 3) & 0x40));
}

void set_bda(uint16_t cols, int rows, int height)
{
    put16(0x44a, cols);
    mem(0x484)[0] = (uint8_t)(rows - 1);
    put16(0x485, (uint16_t)height);
}

// Performs INT 10h function 00h; bit 7 of AL asks to keep the screen contents. State is touched
// only once the mode is known to exist, so a probe can detect a missing mode by reading back the
// old one.
void mode_set(uint8_t al)
{
    fake_video &v = g_video;
    uint8_t m = al & 0x7f;
    auto it = v.bios_modes.find(m);
    if (it == v.bios_modes.end())
        return;  // not a mode of this adapter: the BIOS stays where it is
    if (it->second.ends_in >= 0) {
        // The redirect is followed once; the target mode's own ends_in is not looked at.
        m = (uint8_t)it->second.ends_in;
        it = v.bios_modes.find(m);
    }
    const fake_bios_mode &info = it->second;
    v.mode = m;
    v.vbe_mode = -1;
    // Only a VGA obeys the scan-line select; the other kinds get 350 lines and so a 14-line
    // character cell. The select counts for one mode set, then falls back to 400.
    int scan_lines = v.kind == 2 ? v.pending_scan_lines : 350;
    v.pending_scan_lines = 400;
    int height = scan_lines == 400 ? 16 : 14;
    // Stored straight into the array, since the protect bit set here would make crtc_write drop
    // the writes to register 7 that follow.
    v.crtc[0x11] = 0x8e;  // registers 0-7 write-protected
    v.crtc[0x07] = 0x1f;
    set_vertical_end(scan_lines);
    v.crtc[0x09] = (uint8_t)(height - 1);
    v.crtc[0x0f] = info.cursor_low;
    v.attr[0x10] = info.attr_graphics ? 0x01 : 0x0c;
    v.gc[0x06] = info.gc_graphics ? 0x05 : 0x0e;
    v.misc = m == 7 ? 0x66 : 0x67;
    set_bda(info.cols, info.rows, height);
    // Fills with blanks of attribute 7. text_base looks at v.mode, which is why the mode is stored
    // before this point.
    if (!(al & 0x80))
        for (int i = 0; i < info.cols * info.rows; i++)
            put16(text_base() + 2 * i, 0x0720);
    v.cursor_row = v.cursor_col = 0;
}

// Refits the rows to the scan lines already displayed, without a mode set: 400 lines with the
// 8-line font give 50 rows, with the 14-line font 28, and 350 lines with the 8-line font give 43.
// The columns are read back from the BIOS data area because set_bda rewrites all three values.
void font_load(int height)
{
    int rows = (fake_video_vertical_end() + 1) / height;
    set_bda((uint16_t)(mem(0x44a)[0] | mem(0x44b)[0] << 8), rows, height);
    g_video.crtc[0x09] = (uint8_t)(height - 1);
}

// Serves INT 10h AH=4Fh. AX = 0x004f reports success and 0x014f a failure of a function that is
// supported, so a caller has to check both halves.
bool vbe_service(bios_regs &r)
{
    fake_vbe_card &c = g_video.vbe;
    if (!c.present)
        return true;  // AX stays as it was: no VBE
    const fake_vbe_mode *m = nullptr;
    auto find = [&](uint16_t n) -> const fake_vbe_mode * {
        for (auto &e : c.modes)
            if (e.number == n)
                return &e;
        return nullptr;
    };
    switch (r.al) {
    case 0x00: {
        uint8_t *b = (uint8_t *)fake_bios_pointer(r.es, r.di);
        memset(b, 0, 512);
        memcpy(b, c.signature, 4);
        memcpy(b + 4, &c.version, 2);
        memcpy(b + 0x0a, &c.capabilities, 4);
        // The block holds a real-mode far pointer: 0xc1000 - 0xc0000 gives c000:1000.
        uint16_t seg = 0xc000, off = (uint16_t)(MODE_LIST_LINEAR - seg * 16);
        memcpy(b + 0x0e, &off, 2);
        memcpy(b + 0x10, &seg, 2);
        memcpy(b + 0x12, &c.total_memory, 2);
        uint32_t at = MODE_LIST_LINEAR;
        // The list is taken from c.list, not from c.modes, so a card can list a number that
        // function 01h then rejects.
        for (uint16_t n : c.list)
            put16(at, n), at += 2;
        put16(at, 0xffff);
        r.ax = 0x004f;
        return true;
    }
    case 0x01:
        m = find(r.cx);
        if (!m) {
            r.ax = 0x014f;
            return true;
        }
        {
            uint8_t *b = (uint8_t *)fake_bios_pointer(r.es, r.di);
            memcpy(b, &m->attributes, 2);
            memcpy(b + 0x10, &m->pitch, 2);
            memcpy(b + 0x12, &m->x, 2);
            memcpy(b + 0x14, &m->y, 2);
            b[0x18] = m->planes;
            b[0x19] = m->bpp;
            b[0x1b] = m->model;
            b[0x1d] = m->pages;
            memcpy(b + 0x1f, m->masks, 8);
            memcpy(b + 0x28, &m->lfb, 4);
        }
        r.ax = 0x004f;
        return true;
    case 0x02:
        // Drops the flag bits before the lookup, so 0x4118 finds mode 0x118. It also makes numbers
        // above 0x1ff unsettable: 0x210 becomes 0x10, which is not found in the cards below even
        // though function 01h describes 0x210.
        m = find(r.bx & 0x1ff);
        if (!m) {
            r.ax = 0x014f;
            return true;
        }
        g_video.vbe_mode = r.bx;
        // Attribute bit 4 clear means a text mode, whose x and y are columns and rows. A graphics
        // mode leaves the BIOS data area as it was.
        if ((m->attributes & 0x10) == 0)
            set_bda(m->x, m->y, 8);
        r.ax = 0x004f;
        return true;
    case 0x08:
        // BL = 0 is the set request. With dac_switch_works false, a card can advertise the switch
        // in its capabilities and still refuse it; dac_bits then keeps its value.
        if (r.bl != 0 || !(c.capabilities & 1) || !c.dac_switch_works) {
            r.ax = 0x014f;
            return true;
        }
        g_video.dac_bits = r.bh;
        r.ax = 0x004f;
        return true;
    case 0x0a:
        if (!c.pm_interface) {
            r.ax = 0x014f;
            return true;
        }
        r.es = c.pm_seg;
        r.di = c.pm_off;
        r.cx = 0x100;
        r.ax = 0x004f;
        return true;
    default:
        r.ax = 0x014f;
        return true;
    }
}

bool video_service(bios_regs &r)
{
    fake_video &v = g_video;
    // The counter is shared with keyboard_service, so a loop that polls either service without end
    // aborts the test instead of hanging it.
    if (++v.int_calls > CALL_LIMIT)
        abort();
    switch (r.ah) {
    case 0x00:
        mode_set(r.al);
        return true;
    case 0x01:
        v.cursor_shape = r.cx;
        return true;
    case 0x02:
        v.cursor_row = r.dh;
        v.cursor_col = r.dl;
        return true;
    case 0x03:
        r.dh = v.cursor_row;
        r.dl = v.cursor_col;
        r.cx = v.cursor_shape;
        return true;
    case 0x0f:
        r.al = v.mode;
        r.ah = mem(0x44a)[0];
        r.bh = 0;
        return true;
    case 0x11:
        if (v.kind != 0 && (r.al == 0x11 || r.al == 0x12))
            font_load(r.al == 0x11 ? 14 : 8);
        return true;
    case 0x12:
        // Without EGA or VGA, BX is returned untouched: a caller still finds its own 0x10 in BL
        // and can tell that nobody answered.
        if (r.bl == 0x10) {
            if (v.kind != 0)
                r.bx = 0x0003;
            return true;
        }
        if (v.kind == 2 && r.al == 0x01 && r.bl == 0x30 && !v.ignores_350_lines)
            v.pending_scan_lines = 350;
        // AL = 0x12 says the function is supported, even with ignores_350_lines set. Such an
        // adapter claims success and changes nothing, which shows only after the next mode set.
        if (v.kind == 2)
            r.al = 0x12;
        return true;
    case 0x1a:
        if (v.kind == 2 && r.al == 0x00) {
            r.al = 0x1a;
            r.bx = 0x0008;
        }
        return true;
    case 0x4f:
        return vbe_service(r);
    default:
        return false;  // teletype and the rest: the fake BIOS
    }
}

bool keyboard_service(bios_regs &r)
{
    fake_video &v = g_video;
    if (++v.int_calls > CALL_LIMIT)
        abort();
    if (r.ah == 0x01) {
        // A key with delay 1 is hidden from the first poll, which raises empty_polls to 1, and
        // visible to the second. Polling does not remove the key; the read below does, and it also
        // restarts the count for the next key.
        if (!v.keys.empty() && v.empty_polls >= v.keys.front().delay) {
            r.eflags &= ~X86_EFLAGS_ZF;
            r.al = (uint8_t)v.keys.front().ascii;
        } else {
            v.empty_polls++;
            r.eflags |= X86_EFLAGS_ZF;
        }
        return true;
    }
    if (r.ah == 0x00) {
        // A read waits for the next key; with none left it gives ENTER.
        int k = '\r';
        if (!v.keys.empty()) {
            k = v.keys.front().ascii;
            v.keys.pop_front();
        }
        v.empty_polls = 0;
        r.ax = (uint16_t)k;
        return true;
    }
    return false;
}

bool clock_service(bios_regs &r)
{
    if (r.ah != 0x02)
        return false;
    g_video.rtc_reads++;
    // Advanced before answering, so the first read after a reset gives 1 and two reads in a row
    // differ. Code that waits for the second to change ends without real time passing.
    g_video.rtc_seconds++;
    r.dh = g_video.rtc_seconds;
    r.eflags &= ~X86_EFLAGS_CF;
    return true;
}

uint8_t *crtc_slot(uint8_t index) { return index < sizeof(g_video.crtc) ? &g_video.crtc[index] : nullptr; }

void crtc_write(uint8_t index, uint8_t value)
{
    fake_video &v = g_video;
    // Logged before the checks, so crtc_writes also shows writes that the protection or an unknown
    // index discards.
    v.crtc_writes.emplace_back(index, value);
    uint8_t *slot = crtc_slot(index);
    if (!slot)
        return;
    if (index <= 7 && (v.crtc[0x11] & 0x80)) {
        if (index == 7)  // only the line-compare bit stays writable
            *slot = (uint8_t)((*slot & ~0x10) | (value & 0x10));
        return;
    }
    *slot = value;
}

bool is_crtc(uint16_t port) { return port == 0x3d4 || port == 0x3b4; }

uint32_t port_in(uint16_t port, int width)
{
    fake_video &v = g_video;
    switch (port) {
    case 0x3d5:
    case 0x3b5: {
        uint8_t *slot = crtc_slot(v.crtc_index);
        return slot ? *slot : 0xff;
    }
    case 0x3cc:
        return v.misc;
    case 0x3da:
    case 0x3ba:
        // Reading the status port makes the next write to 0x3c0 an index again. Code that skips
        // this read may have its index taken as data.
        v.attr_flip_data = false;
        return 0;
    case 0x3c0:
        return v.attr_index;
    case 0x3c1:
        // The mask removes the palette bit, so index 0x30 reads register 0x10; the modulo keeps
        // indexes 0x15 to 0x1f inside the array.
        return v.attr[(v.attr_index & 0x1f) % sizeof(v.attr)];
    case 0x3cf:
        return v.gc[v.gc_index % sizeof(v.gc)];
    default:
        return g_next_in(port, width);
    }
}

void port_out(uint16_t port, uint32_t value, int width)
{
    fake_video &v = g_video;
    uint8_t lo = (uint8_t)value, hi = (uint8_t)(value >> 8);
    if (is_crtc(port)) {
        v.crtc_index = lo;
        // A 16-bit write carries the index in the low byte and the data in the high byte: 0x0e11
        // puts 0x0e into register 0x11, which lifts the write protection.
        if (width == 2)
            crtc_write(lo, hi);
        return;
    }
    switch (port) {
    case 0x3d5:
    case 0x3b5:
        crtc_write(v.crtc_index, lo);
        return;
    case 0x3c2:
        v.misc = lo;
        return;
    case 0x3c0:
        if (!v.attr_flip_data)
            v.attr_index = lo;
        else
            v.attr[(v.attr_index & 0x1f) % sizeof(v.attr)] = lo;
        v.attr_flip_data = !v.attr_flip_data;
        return;
    case 0x3ce:
        v.gc_index = lo;
        if (width == 2)
            v.gc[lo % sizeof(v.gc)] = hi;
        return;
    case 0x3cf:
        v.gc[v.gc_index % sizeof(v.gc)] = lo;
        return;
    default:
        g_next_out(port, value, width);
    }
}
}  // namespace

fake_video &the_fake_video() { return g_video; }

void fake_video_reset()
{
    fake_bios_reset();
    g_video = fake_video{};
    // The modes must be in the map before mode_set(0x03) below, which otherwise returns without
    // setting anything up.
    g_video.bios_modes[3] = fake_bios_mode{};
    g_video.bios_modes[7] = fake_bios_mode{};
    g_video.attr_index = 0x20;
    mode_set(0x03);
    fake_bios &b = the_fake_bios();
    b.services[0x10] = video_service;
    b.services[0x16] = keyboard_service;
    b.services[0x1a] = clock_service;
    fake_cpu &c = the_fake_cpu();
    // The old handlers are saved before the new ones go in. The other way round, port_in and
    // port_out would pass unknown ports to themselves without end.
    g_next_in = c.on_in;
    g_next_out = c.on_out;
    c.on_in = port_in;
    c.on_out = port_out;
}

uint16_t fake_video_cell(int row, int col, int width)
{
    uint16_t v;
    memcpy(&v, mem(text_base() + 2 * (row * width + col)), 2);
    return v;
}

void fake_video_set_cell(int row, int col, int width, uint16_t cell)
{
    put16(text_base() + 2 * (row * width + col), cell);
}

void fake_video_type(const std::string &s)
{
    // The cast keeps characters above 0x7f positive where char is signed.
    for (char ch : s)
        g_video.keys.push_back({(uint8_t)ch, 1});
}

// The inverse of set_vertical_end: 0x8f in register 0x12 with bit 1 of register 7 set gives 0x8f |
// 0x100 = 399. It reads the live registers, so changes made through the ports count too.
int fake_video_vertical_end()
{
    const uint8_t *c = g_video.crtc;
    return c[0x12] | ((c[0x07] & 0x02) << 7) | ((c[0x07] & 0x40) << 3);
}

namespace {
fake_vbe_mode graphics(uint16_t n, uint16_t x, uint16_t y, uint8_t bpp, uint32_t lfb, uint8_t model = 6)
{
    fake_vbe_mode m{};
    m.number = n;
    m.attributes = 0x9b;  // supported, BIOS output, colour, graphics, linear frame buffer
    m.x = x;
    m.y = y;
    m.bpp = bpp;
    m.planes = 1;
    m.model = bpp <= 8 ? 4 : model;
    m.pages = 3;
    // Whole bytes per pixel, rounded up: 640 pixels at 16 bpp give 1280 bytes, 1024 at 24 bpp give
    // 3072. A 4 bpp mode counts as one byte per pixel here.
    m.pitch = (uint16_t)(x * ((bpp + 7) / 8));
    m.lfb = lfb;
    if (bpp == 32 || bpp == 24) {
        const uint8_t rgb[8] = {8, 16, 8, 8, 8, 0, (uint8_t)(bpp == 32 ? 8 : 0), (uint8_t)(bpp == 32 ? 24 : 0)};
        memcpy(m.masks, rgb, 8);
    } else if (bpp == 16) {
        const uint8_t rgb[8] = {5, 11, 6, 5, 5, 0, 0, 0};
        memcpy(m.masks, rgb, 8);
    }
    return m;
}
}  // namespace

// Builds a card whose mode list mixes plain linear modes with ones a careful caller has to tell
// apart: planar, packed over four planes, text, and without a linear frame buffer.
fake_vbe_card fake_vbe_switchable_dac_card()
{
    fake_vbe_card c;
    c.present = true;
    c.version = 0x0300;
    c.capabilities = 0x01;
    c.total_memory = 256;  // 16 MiB
    c.pm_interface = true;
    c.pm_seg = 0xc000;
    c.pm_off = 0x4400;
    const uint32_t fb = 0xfd000000;
    c.modes = {
        graphics(0x101, 640, 480, 8, fb),
        graphics(0x111, 640, 480, 16, fb),
        graphics(0x112, 640, 480, 24, fb),
        graphics(0x118, 1024, 768, 24, fb),
        graphics(0x144, 1024, 768, 32, fb),
    };
    fake_vbe_mode planar = graphics(0x102, 800, 600, 4, fb);
    planar.model = 3;
    planar.planes = 4;
    c.modes.push_back(planar);
    fake_vbe_mode packed_planes = graphics(0x106, 1280, 1024, 8, fb);
    packed_planes.planes = 4;  // packed pixels over four planes
    c.modes.push_back(packed_planes);
    fake_vbe_mode text{};
    text.number = 0x10c;  // 132x43 text
    text.attributes = 0x0f;
    text.x = 132;
    text.y = 43;
    c.modes.push_back(text);
    fake_vbe_mode no_lfb = graphics(0x105, 1024, 768, 8, 0);
    no_lfb.attributes = 0x1b;  // graphics without a linear frame buffer
    c.modes.push_back(no_lfb);
    // Numbers above 0x1ff that the card describes as usable modes all the
    // same.
    c.modes.push_back(graphics(0x200, 800, 600, 16, fb));
    c.modes.push_back(graphics(0x210, 1280, 1024, 32, fb));
    // 0x120 is listed but has no entry in c.modes, so function 01h fails for it.
    c.list = {0x101, 0x111, 0x112, 0x118, 0x144, 0x102, 0x106, 0x10c, 0x105, 0x0200, 0x0210, 0x120};
    return c;
}

fake_vbe_card fake_vbe_fixed_dac_card()
{
    fake_vbe_card c;
    c.present = true;
    c.version = 0x0300;
    // With bit 0 clear, function 08h is refused and the DAC stays at 6 bits. pm_interface keeps
    // its default of false, so function 0Ah fails as well.
    c.capabilities = 0;
    c.total_memory = 64;  // 4 MiB
    const uint32_t fb = 0xfc000000;
    c.modes = {
        graphics(0x101, 640, 480, 8, fb),
        graphics(0x111, 640, 480, 16, fb),
        graphics(0x118, 1024, 768, 24, fb),
    };
    c.list = {0x101, 0x111, 0x118};
    return c;
}
