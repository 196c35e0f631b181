// The command-line options that shape the random placement: "memmap=",
// "mem=", "hugepagesz=" and "hugepages=". They are read from a private heap
// copy of the command line, which next_arg splits in place.
#include "decompressor/runtime/active_boot_params.h"
#include "decompressor/runtime/boot_heap.h"
#include "decompressor/runtime/cmdline_search.h"
#include "decompressor/runtime/early_console.h"
#include "decompressor/placement/kaslr.h"
#include "decompressor/runtime/number_parse.h"
#include "decompressor/runtime/option_parsers.h"
#include "decompressor/runtime/string_routines.h"

// Turns memory options into limits for the slot search: a lower kaslr_mem_limit, extra entries in
// the avoid list, and a number of 1 GiB pages to leave free. The options are split in place, so
// the work is done on a heap copy and the real command line stays intact. Each option goes to its
// own parser, and the results are kept as numbers in shared state, so the copy can be freed at the
// end. The default memory limit must be set beforehand, since the parsers only ever lower it.
static char *tmp_cmdline;

// Handles a comma-separated list and writes into it. For "64M$0x10000000,2G" the first item
// becomes the avoid range {0x10000000, 0x4000000}, and the second, having no separator, lowers the
// limit to 2 GiB. The caller must enter with fewer than four regions stored, so that the index
// below stays within the eight avoid slots.
void kaslr_parse_memmap(char *value)
{
    char *item = value;
    while (item) {
        char *rest = strchr(item, ',');
        if (rest)
            *rest++ = '\0';

        if (!strncmp(item, "exactmap", 8))
            return;

        char *end;
        u64 size = memparse(item, &end);
        if (end == item)
            return;

        bool limit = true;
        switch (*end) {
        case '#':
        case '$':
        case '!': {
            u64 start = memparse(end + 1, &end);
            // A start of 0 stores no range, and the size then acts as a memory limit.
            if (start) {
                kaslr_avoid_list[AVOID_MEMMAP_FIRST + kaslr_memmap_count] = {start, size};
                kaslr_memmap_count++;
                limit = false;
            }
            break;
        }
        case '@':
            limit = false; // usable-memory declaration
            break;
        default:
            break;
        }
        if (limit && size && size < kaslr_mem_limit)
            kaslr_mem_limit = size;

        item = rest;
        if (!item)
            return;
        // Reached only with items still to read. Since they cannot be recorded, the overflow flag
        // makes kaslr_choose_physical give up instead of picking a slot that might hit one of
        // them.
        if (kaslr_memmap_count >= KASLR_MAX_MEMMAP_REGIONS) {
            kaslr_memmap_overflow = true;
            return;
        }
    }
}

static void kaslr_parse_hugepages(const char *param, const char *value)
{
    if (!value)
        return;
    // A page count belongs to the page size named before it. "hugepagesz=1G hugepages=4" reserves
    // 4, while a later "hugepagesz=2M" disarms the flag so that its count is ignored.
    if (!strcmp(param, "hugepagesz")) {
        if (memparse(value, nullptr) == KASLR_GB_PAGE_SIZE) {
            if (kaslr_gb_pages_armed)
                warn(KASLR_MSG_REPEATED_1G);
            kaslr_gb_pages_armed = true;
        } else {
            kaslr_gb_pages_armed = false;
        }
    } else if (!strcmp(param, "hugepages") && kaslr_gb_pages_armed) {
        kaslr_gb_pages_reserved = simple_strtoull(value, nullptr, 0);
    }
}

// Returns false when the option scan must stop.
static bool kaslr_parse_mem(const char *value)
{
    if (!value || !strcmp(value, "nopentium"))
        return true;
    u64 size = memparse(value, nullptr);
    // A size of 0 ends the whole option scan, so later options are not applied.
    if (!size)
        return false;
    if (size < kaslr_mem_limit)
        kaslr_mem_limit = size;
    return true;
}

void kaslr_parse_mem_options(void)
{
    // The caller must have checked that the address is not 0, because it is read at once.
    const char *cmdline = (const char *)(uptr)boot_cmdline_address();
    usize len = strnlen(cmdline, KASLR_CMDLINE_MAX);
    tmp_cmdline = (char *)boot_heap_alloc((int)len + 1);
    if (!tmp_cmdline)
        boot_fatal(KASLR_MSG_NO_TMP_CMDLINE);
    memcpy(tmp_cmdline, cmdline, len);
    tmp_cmdline[len] = '\0';

    char *args = skip_spaces(tmp_cmdline);
    while (*args) {
        char *param, *value;
        args = next_arg(args, &param, &value);
        // A bare "--" ends the kernel's own options, and what follows is meant for init.
        if (!value && !strcmp(param, "--"))
            break;
        if (!strcmp(param, "memmap")) {
            if (value && kaslr_memmap_count < KASLR_MAX_MEMMAP_REGIONS)
                kaslr_parse_memmap(value);
        } else if (strstr(param, "hugepages")) {
            kaslr_parse_hugepages(param, value);
        } else if (!strcmp(param, "mem")) {
            if (!kaslr_parse_mem(value))
                break;
        }
    }

    boot_heap_free(tmp_cmdline);
    tmp_cmdline = nullptr;
}
