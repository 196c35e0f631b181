// Lines:
//   TK efi.initrd_table=base,size            or none
//   TK efi.seed=size,crc32                   or none (a fingerprint only,
//                                            to tell two boots apart)
//   TK efi.tpmlog=size,final_preboot,version or none
//   TK efi.tpm.<i>=type,sha256,data          each PCR 9 event of a version-2
//                                            log: event type, its SHA-256
//                                            digest and event data in hex
//   TK efi.tpm.<i>.digests=alg:digest,...    the same event's digest of every
//                                            bank (algorithm id in hex)
//   TK efi.final_events=count,bytes          the firmware's final-events
//                                            table as the kernel finds it
//   TK efi.final.<i>=type,sha256,data        each PCR 9 event of that table
//   TK efi.final.<i>.digests=alg:digest,...  logged after the stub's copy
//                                            (past its first final_preboot
//                                            bytes), as above
#include "tests/test-kernel/tk_report_efi_data.h"

#include "tests/test-kernel/tk_crc32.h"
#include "tests/test-kernel/tk_out.h"

namespace {

struct guid {
    u32 a;
    u16 b, c;
    u8 d[8];
};

constexpr guid kInitrd = {0x5568e427, 0x68fc, 0x4f3d, {0xac, 0x74, 0xca, 0x55, 0x52, 0x31, 0xcc, 0x68}};
constexpr guid kSeed = {0x1ce1e5bc, 0x7ceb, 0x42f2, {0x81, 0xe5, 0x8a, 0xad, 0xf1, 0x80, 0xf5, 0x7b}};
constexpr guid kTpmLog = {0xb7799cb0, 0xeca2, 0x4943, {0x96, 0x67, 0x1f, 0xae, 0x07, 0xb7, 0x47, 0xfa}};
constexpr guid kFinal = {0x1e2ed096, 0x30e2, 0x4254, {0xbd, 0x89, 0x86, 0x3b, 0xbe, 0xf8, 0x23, 0x25}};

constexpr u32 kTableWalkLimit = 256;
constexpr u32 kEventWalkLimit = 4096;
constexpr u32 kDataShown = 64;

u64 rd(const u8 *p, int n)
{
    u64 v = 0;
    for (int i = n - 1; i >= 0; i--)
        v = (v << 8) | p[i];
    return v;
}

bool same(const u8 *a, const guid &g)
{
    const u8 *b = (const u8 *)&g;
    for (int i = 0; i < 16; i++)
        if (a[i] != b[i])
            return false;
    return true;
}

// The configuration table under g, or 0.
u64 find_table(const boot_params *bp, const guid &g)
{
    const efi_info &e = bp->efi_info;
    bool w64 = e.efi_loader_signature == LOADER_SIG_EFI64;
    if (!w64 && e.efi_loader_signature != LOADER_SIG_EFI32)
        return 0;
    const u8 *st = (const u8 *)(uptr)((u64)e.efi_systab | ((u64)e.efi_systab_hi << 32));
    if (!st)
        return 0;
    u64 count = w64 ? rd(st + 0x68, 8) : rd(st + 0x40, 4);
    const u8 *tables = (const u8 *)(uptr)(w64 ? rd(st + 0x70, 8) : rd(st + 0x44, 4));
    u64 stride = w64 ? 24 : 20;
    for (u64 i = 0; i < count && i < kTableWalkLimit; i++) {
        const u8 *t = tables + i * stride;
        if (same(t, g))
            return w64 ? rd(t + 16, 8) : rd(t + 16, 4);
    }
    return 0;
}

void put_bytes(const u8 *p, u64 n)
{
    static const char digits[] = "0123456789abcdef";
    for (u64 i = 0; i < n; i++) {
        tk_putc(digits[p[i] >> 4]);
        tk_putc(digits[p[i] & 15]);
    }
}

// Digest sizes by algorithm from a log's log-header event (TCG 1.2 layout,
// "Spec ID Event03"): count of algorithms, or 0 when it is none.
struct log_header {
    u32 count;
    const u8 *table; // {u16 id, u16 size} entries
};

log_header read_log_header(const u8 *log, u64 size)
{
    static const char sig[] = "Spec ID Event03";
    if (size < 0x3c || rd(log, 4) != 0 || rd(log + 4, 4) != 3)
        return {0, nullptr};
    for (int i = 0; i < 16; i++)
        if (log[32 + i] != (u8)sig[i])
            return {0, nullptr};
    return {(u32)rd(log + 0x38, 4), log + 0x3c};
}

// One crypto-agile event: its SHA-256 digest (or null), its list of
// {u16 algorithm, digest} pairs and its data.
struct event_parts {
    const u8 *sha256;
    const u8 *digests;
    u32 digest_count;
    const u8 *data;
    u64 data_size;
};

// The digest size of algorithm id in the log header's table, or ~0.
u64 digest_size(const log_header &s, u16 id)
{
    for (u32 j = 0; j < s.count; j++)
        if (rd(s.table + 4 * j, 2) == id)
            return rd(s.table + 4 * j + 2, 2);
    return ~0ull;
}

// Size of one crypto-agile event (0 when malformed), its parts in *parts.
u64 event_size(const log_header &s, const u8 *e, event_parts *parts)
{
    const u8 **sha256 = &parts->sha256;
    u32 n = (u32)rd(e + 8, 4);
    if (n != s.count || n == 0)
        return 0;
    u64 at = 12;
    *sha256 = nullptr;
    parts->digests = e + at;
    parts->digest_count = n;
    for (u32 i = 0; i < n; i++) {
        u16 id = (u16)rd(e + at, 2);
        u64 dsize = digest_size(s, id);
        if (dsize == ~0ull)
            return 0;
        if (id == 0x0b)
            *sha256 = e + at + 2;
        at += 2 + dsize;
    }
    u64 data = rd(e + at, 4);
    if (rd(e + 4, 4) == 0 && data == 0)
        return 0;
    parts->data = e + at + 4;
    parts->data_size = data;
    return at + 4 + data;
}

// "TK <prefix><i>=type,sha256,data" and "TK <prefix><i>.digests=..." for
// the PCR 9 event e.
void report_pcr9_event(const log_header &s, const char *prefix, u32 i, const u8 *e, const event_parts &parts)
{
    tk_puts("TK ");
    tk_puts(prefix);
    tk_hex(i);
    tk_putc('=');
    tk_hex(rd(e + 4, 4));
    tk_putc(',');
    if (parts.sha256)
        put_bytes(parts.sha256, 32);
    tk_putc(',');
    put_bytes(parts.data, parts.data_size < kDataShown ? parts.data_size : kDataShown);
    tk_end_line();

    tk_puts("TK ");
    tk_puts(prefix);
    tk_hex(i);
    tk_puts(".digests=");
    const u8 *d = parts.digests;
    for (u32 k = 0; k < parts.digest_count; k++) {
        u16 id = (u16)rd(d, 2);
        u64 size = digest_size(s, id);
        if (k)
            tk_putc(',');
        tk_hex(id);
        tk_putc(':');
        put_bytes(d + 2, size);
        d += 2 + size;
    }
    tk_end_line();
}

void report_pcr9_events(const log_header &s, const u8 *log, u64 size)
{
    // The first event is the log-header event (TCG 1.2 layout).
    u64 at = 32 + rd(log + 28, 4);
    u32 shown = 0;
    for (u32 i = 0; at < size && i < kEventWalkLimit; i++) {
        event_parts parts = {};
        u64 n = event_size(s, log + at, &parts);
        if (!n || at + n > size)
            break;
        if (rd(log + at, 4) == 9)
            report_pcr9_event(s, "efi.tpm.", shown++, log + at, parts);
        at += n;
    }
}

const char *report_tpm(const boot_params *bp)
{
    u64 t = find_table(bp, kTpmLog);
    tk_key("efi.tpmlog");
    if (!t) {
        tk_puts("none");
        tk_end_line();
        return nullptr;
    }
    const u8 *p = (const u8 *)(uptr)t;
    u64 size = rd(p, 4), preboot = rd(p + 4, 4), version = p[8];
    const u64 fact[] = {size, preboot, version};
    tk_hex_list(fact, 3);
    tk_end_line();
    if (version != 1 && version != 2)
        return "event log table of an unknown version";
    if (version != 2)
        return nullptr;
    const u8 *log = p + 9;
    log_header s = read_log_header(log, size);
    if (!s.count)
        return "version-2 event log without a log-header event";
    report_pcr9_events(s, log, size);
    u64 f = find_table(bp, kFinal);
    if (!f)
        return nullptr;
    const u8 *fp = (const u8 *)(uptr)f;
    u64 count = rd(fp + 8, 8), bytes = 0;
    const u8 *e = fp + 16;
    u32 shown = 0;
    for (u64 i = 0; i < count && i < kEventWalkLimit; i++) {
        event_parts parts = {};
        u64 n = event_size(s, e, &parts);
        if (!n)
            break;
        // The first final_preboot bytes are events the stub's copy holds.
        if (bytes >= preboot && rd(e, 4) == 9)
            report_pcr9_event(s, "efi.final.", shown++, e, parts);
        bytes += n;
        e += n;
    }
    tk_key("efi.final_events");
    const u64 fin[] = {count, bytes};
    tk_hex_list(fin, 2);
    tk_end_line();
    if (preboot > bytes)
        return "final events at copy time exceed the final-events table";
    return nullptr;
}

} // namespace

const char *tk_report_efi_data(const boot_params *bp)
{
    const char *failed = nullptr;
    u64 initrd = find_table(bp, kInitrd);
    tk_key("efi.initrd_table");
    if (initrd) {
        const u8 *p = (const u8 *)(uptr)initrd;
        u64 base = rd(p, 8), size = rd(p + 8, 8);
        const u64 fact[] = {base, size};
        tk_hex_list(fact, 2);
        u64 rd_base = (u64)bp->hdr.ramdisk_image | ((u64)bp->ext_ramdisk_image << 32);
        u64 rd_size = (u64)bp->hdr.ramdisk_size | ((u64)bp->ext_ramdisk_size << 32);
        if (size && (base != rd_base || size != rd_size))
            failed = "initrd table differs from the ramdisk fields";
    } else {
        tk_puts("none");
    }
    tk_end_line();

    u64 seed = find_table(bp, kSeed);
    tk_key("efi.seed");
    if (seed) {
        const u8 *p = (const u8 *)(uptr)seed;
        u64 size = rd(p, 4);
        const u64 fact[] = {size, size <= 0x10000 ? tk_crc32(p + 4, size) : 0};
        tk_hex_list(fact, 2);
    } else {
        tk_puts("none");
    }
    tk_end_line();

    const char *tpm = report_tpm(bp);
    return failed ? failed : tpm;
}
