#include "fakes/fake_bios.h"

#include <cstring>

#include "fakes/fake_cpu.h"
#include "setup/realmode_ops.h"

extern "C" {
u8 setup_segment_start[0x10000];
}

namespace {
fake_bios g_bios;

// Offsets handed out for objects outside the simulated segment: 16-byte
// slots in the boot sector's spare area, which no code uses as a buffer.
constexpr uint32_t TOKEN_BASE = 0x100;
constexpr uint32_t TOKEN_END = 0x1f0;
constexpr uint32_t TOKEN_SLOT = 0x10;
std::vector<const void *> g_tokens;

std::vector<uint8_t> &memory() { return the_fake_cpu().low_memory; }

uint32_t a20_wrap(uint32_t linear) { return g_bios.a20_on ? linear : (linear & 0xfffff); }

uint32_t read32(uint32_t linear)
{
    uint32_t v = 0;
    linear = a20_wrap(linear);
    if (linear + 4 <= memory().size())
        memcpy(&v, memory().data() + linear, 4);
    return v;
}

void write32(uint32_t linear, uint32_t v)
{
    linear = a20_wrap(linear);
    if (linear + 4 <= memory().size())
        memcpy(memory().data() + linear, &v, 4);
}

void update_a20(void)
{
    if (g_bios.a20.always_on)
        g_bios.a20_on = true;
}

bool default_service(uint8_t vec, bios_regs &r)
{
    switch (vec) {
    case 0x10:
        if (r.ah == 0x0e) {
            g_bios.teletype.push_back((char)r.al);
            return true;
        }
        if (r.ah == 0x03) {
            r.dx = 0x0500;  // row 5, column 0
            r.cx = 0x0607;
            return true;
        }
        if (r.ax == 0x1200 && r.bl == 0x10) {  // EGA information: colour, 256 KiB
            r.bx = 0x0003;
            return true;
        }
        if (r.ax == 0x1a00) {  // display combination: VGA with colour display
            r.al = 0x1a;
            r.bx = 0x0008;
            return true;
        }
        if (r.ah == 0x0f) {
            r.al = 0x03;
            r.ah = 80;
            r.bh = 0;
            return true;
        }
        return true;
    case 0x16:
        if (r.ah == 0x01) {
            r.eflags |= X86_EFLAGS_ZF;  // no key waiting
            return true;
        }
        if (r.ah == 0x02) {
            r.al = 0;
            return true;
        }
        return true;
    case 0x15:
        if (r.ax == 0x2401 && g_bios.a20.bios) {
            g_bios.a20_on = true;
            r.eflags &= ~X86_EFLAGS_CF;
            r.ah = 0;
            return true;
        }
        return true;  // carry stays set: unsupported
    default:
        return true;
    }
}

uint32_t port_in(uint16_t port, int)
{
    switch (port) {
    case 0x64:
        return g_bios.kbc_present ? 0x00 : 0xff;
    case 0x60:
        return g_bios.kbc_present ? 0x00 : 0xff;
    case 0x92:
        return g_bios.a20.fast ? g_bios.port92 : 0xff;
    case 0x3fd:
        return 0x60;  // transmitter empty
    default:
        return 0xff;
    }
}

void port_out(uint16_t port, uint32_t value, int)
{
    switch (port) {
    case 0x64:
        if (g_bios.kbc_present)
            g_bios.kbc_expect_data = value == 0xd1;
        return;
    case 0x60:
        if (g_bios.kbc_present && g_bios.kbc_expect_data) {
            g_bios.kbc_expect_data = 0;
            if (g_bios.a20.kbc)
                g_bios.a20_on = (value & 0x02) != 0;
        }
        return;
    case 0x92:
        if (g_bios.a20.fast) {
            g_bios.port92 = (uint8_t)value;
            g_bios.a20_on = (value & 0x02) != 0;
        }
        return;
    case 0x3f8:
        g_bios.serial.push_back((char)value);
        return;
    default:
        return;
    }
}
}  // namespace

fake_bios &the_fake_bios() { return g_bios; }

void fake_bios_reset()
{
    fake_cpu_reset();
    g_bios = fake_bios{};
    g_tokens.clear();
    memset(setup_segment_start, 0, sizeof(setup_segment_start));
    memory().assign(0x110000, 0);
    the_fake_cpu().on_in = port_in;
    the_fake_cpu().on_out = port_out;
}

void *fake_bios_pointer(uint16_t seg, uint32_t off)
{
    if (seg == g_bios.ds) {
        if (off >= TOKEN_BASE && off < TOKEN_END) {
            size_t i = (off - TOKEN_BASE) / TOKEN_SLOT;
            if (i < g_tokens.size())
                return (uint8_t *)g_tokens[i] + (off - TOKEN_BASE) % TOKEN_SLOT;
        }
        return setup_segment_start + (off & 0xffff);
    }
    return memory().data() + ((uint32_t)seg * 16 + off);
}

int fake_bios_count(uint8_t vec, int ah)
{
    int n = 0;
    for (auto &c : g_bios.calls)
        if (c.first == vec && (ah < 0 || c.second.ah == ah))
            n++;
    return n;
}

extern "C" {

void bios_int_call(u8 int_no, const bios_regs *in, bios_regs *out)
{
    bios_regs r = *in;
    g_bios.calls.emplace_back(int_no, r);
    update_a20();
    auto it = g_bios.services.find(int_no);
    if (it == g_bios.services.end() || !it->second(r))
        default_service(int_no, r);
    update_a20();
    if (out)
        *out = r;
}

u16 setup_offset(const void *p)
{
    const uint8_t *b = (const uint8_t *)p;
    if (b >= setup_segment_start && b < setup_segment_start + sizeof(setup_segment_start))
        return (u16)(b - setup_segment_start);
    for (size_t i = 0; i < g_tokens.size(); i++)
        if (g_tokens[i] == p)
            return (u16)(TOKEN_BASE + i * TOKEN_SLOT);
    g_tokens.push_back(p);
    if (TOKEN_BASE + g_tokens.size() * TOKEN_SLOT > TOKEN_END)
        abort();
    return (u16)(TOKEN_BASE + (g_tokens.size() - 1) * TOKEN_SLOT);
}

u16 rm_read_ds(void) { return g_bios.ds; }
u16 rm_read_fs(void) { return the_fake_cpu().fs; }
u16 rm_read_gs(void) { return g_bios.gs; }
u32 rm_read_sp(void) { return g_bios.sp; }
void rm_set_gs(u16 seg) { g_bios.gs = seg; }
u32 rm_fs_read32(u16 off) { update_a20(); return read32((uint32_t)the_fake_cpu().fs * 16 + off); }
void rm_fs_write32(u16 off, u32 v) { update_a20(); write32((uint32_t)the_fake_cpu().fs * 16 + off, v); }
u32 rm_gs_read32(u16 off) { update_a20(); return read32((uint32_t)g_bios.gs * 16 + off); }
u8 rm_fs_read8(u16 off)
{
    uint32_t linear = a20_wrap((uint32_t)the_fake_cpu().fs * 16 + off);
    return linear < memory().size() ? memory()[linear] : 0;
}
void rm_fs_write8(u16 off, u8 v)
{
    uint32_t linear = a20_wrap((uint32_t)the_fake_cpu().fs * 16 + off);
    if (linear < memory().size())
        memory()[linear] = v;
}
void rm_sti(void) { g_bios.sti = true; }
void rm_lidt(const rm_desc_ptr *p) { g_bios.lidt.emplace_back(p->limit, p->base); }
void rm_lgdt(const rm_desc_ptr *p) { g_bios.lgdt.emplace_back(p->limit, p->base); }

void realmode_halt(void)
{
    for (;;)
        prim_hlt();
}

void enter_pm32_stub(u32 entry, u32 boot_params_linear)
{
    g_bios.pm_entered = true;
    g_bios.pm_entry = entry;
    g_bios.pm_boot_params = boot_params_linear;
    for (;;)
        prim_hlt();
}

void realmode_far_call(u32 seg_off) { g_bios.far_calls.push_back(seg_off); }
}
