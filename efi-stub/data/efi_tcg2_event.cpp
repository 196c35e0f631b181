// The size of one event of a TCG 2 (crypto-agile) log, found through the
// digest sizes of the log's log-header event.
#include "decompressor/runtime/string_routines.h"
#include "efi-stub/data/efi_data.h"

static const u8 log_header_signature[16] = "Spec ID Event03";

static u32 read_u32(const u8 *p)
{
    u32 v;
    memcpy(&v, p, sizeof v);
    return v;
}

static u16 read_u16(const u8 *p)
{
    u16 v;
    memcpy(&v, p, sizeof v);
    return v;
}

// The number of digest algorithms of a valid log-header event, else 0.
static u32 log_header_algorithms(const u8 *first, u64 room)
{
    if (room < sizeof(tcg_pcr_event) + sizeof(tcg_log_header_event_head))
        return 0;
    const tcg_pcr_event *e = (const tcg_pcr_event *)first;
    if (e->pcr_idx != 0 || e->event_type != EV_NO_ACTION)
        return 0;
    for (u8 b : e->digest)
        if (b)
            return 0;
    if (memcmp(e->event, log_header_signature, sizeof log_header_signature))
        return 0;
    return read_u32(first + sizeof(tcg_pcr_event) + BOOT_OFFSET_OF(tcg_log_header_event_head, num_algs));
}

// The digest size of algorithm id in the log-header event's algorithm table, or -1.
static s64 log_header_digest_size(const u8 *first, u64 room, u32 algorithms, u16 id)
{
    u64 table = sizeof(tcg_pcr_event) + sizeof(tcg_log_header_event_head);
    for (u64 i = 0; i < algorithms; i++) {
        u64 at = table + i * sizeof(tcg_log_header_event_algs);
        if (at + sizeof(tcg_log_header_event_algs) > room)
            return -1;
        if (read_u16(first + at) == id)
            return read_u16(first + at + 2);
    }
    return -1;
}

u64 efi_tcg2_event_size(const u8 *event, u64 event_room, const u8 *first, u64 first_room)
{
    u32 algorithms = log_header_algorithms(first, first_room);
    if (!algorithms || event_room < sizeof(tcg_pcr_event2_head))
        return 0;
    const tcg_pcr_event2_head *head = (const tcg_pcr_event2_head *)event;
    if (head->count != algorithms)
        return 0;
    u64 at = sizeof(tcg_pcr_event2_head);
    for (u32 i = 0; i < head->count; i++) {
        if (at + 2 > event_room)
            return 0;
        s64 digest = log_header_digest_size(first, first_room, algorithms, read_u16(event + at));
        if (digest < 0)
            return 0;
        at += 2 + (u64)digest;
    }
    if (at + 4 > event_room)
        return 0;
    u32 data = read_u32(event + at);
    if (head->event_type == 0 && data == 0)
        return 0;
    return at + 4 + data;
}
