// The two option searches and their wrappers over active_boot_params.
#include "decompressor/runtime/cmdline_search.h"

#include "arch/primitives.h"
#include "decompressor/runtime/active_boot_params.h"

namespace {

// Bytes of the line, read one at a time up to the scan limit.
struct cmdline_reader {
#ifdef BOOT_SETUP16
    u32 offset;  // within the FS segment
#else
    u64 addr;
    u64 limit;
#endif
};

// False when the line cannot be read at all.
bool reader_open(cmdline_reader *r, u64 cmdline)
{
    if (cmdline == 0)
        return false;
#ifdef BOOT_SETUP16
    if (cmdline >= REALMODE_CMDLINE_LIMIT)
        return false;
    // The limit check above keeps the segment within 16 bits. Address 0x9a012 becomes segment
    // 0x9a01, offset 2.
    prim_set_fs((u16)(cmdline >> 4));
    r->offset = (u32)cmdline & 0xf;
#else
    r->addr = cmdline;
    // Counted from the aligned start, to match the real-mode reader: a line at 0x20005 is read up
    // to 0x30000, which is 0xfffb bytes.
    r->limit = (cmdline & ~(u64)0xf) + CMDLINE_SCAN_LIMIT;
#endif
    return true;
}

bool reader_more(const cmdline_reader *r)
{
#ifdef BOOT_SETUP16
    return r->offset < CMDLINE_SCAN_LIMIT;
#else
    return r->addr < r->limit;
#endif
}

char reader_next(cmdline_reader *r)
{
#ifdef BOOT_SETUP16
    return (char)prim_fs_read8(r->offset++);
#else
    return *(const char *)(uptr)r->addr++;
#endif
}

// White space for the searches: every byte up to 0x20, compared unsigned.
bool search_space(char c) { return (u8)c <= 0x20; }

// Both searches share these states, but the boolean one never enters VALUE_COPY.
enum scan_state { WORD_START, WORD_COMPARE, WORD_SKIP, VALUE_COPY };

}  // namespace

// Runs a state machine over the line once, without going back. A match does not end the scan, so a
// later "option=" replaces an earlier value.
int cmdline_find_option(u64 cmdline, const char *option, char *buffer, int bufsize)
{
    cmdline_reader r;
    if (!reader_open(&r, cmdline))
        return -1;

    int len = -1;
    char *out = buffer;
    const char *opt = option;
    scan_state state = WORD_START;
    while (reader_more(&r)) {
        char c = reader_next(&r);
        if (c == 0)
            break;
        switch (state) {
        case WORD_START:
            if (search_space(c))
                break;
            state = WORD_COMPARE;
            opt = option;
            // The byte that starts a word is also the first one to compare, so it must not be
            // consumed here.
            [[fallthrough]];
        case WORD_COMPARE:
            // The option must be used up exactly at the '='. Looking for "console", the word
            // "console=ttyS0" matches and gives 5, while "consoles=x" differs at the 's' and is
            // skipped.
            if (c == '=' && !*opt) {
                // Length and output restart together, so nothing of an earlier value counts
                // towards the result.
                len = 0;
                out = buffer;
                state = VALUE_COPY;
            } else if (search_space(c)) {
                state = WORD_START;
            } else if (c != *opt) {
                state = WORD_SKIP;
            } else {
                opt++;
            }
            break;
        case WORD_SKIP:
            if (search_space(c))
                state = WORD_START;
            break;
        case VALUE_COPY:
            if (search_space(c)) {
                state = WORD_START;
            } else {
                // The length keeps growing after the buffer is full. With bufsize 4, "ttyS0"
                // stores "tty" and returns 5, so a result of bufsize or more tells the caller that
                // the value was cut.
                if (bufsize > 0 && len < bufsize - 1)
                    *out++ = c;
                len++;
            }
            break;
        }
    }
    // Also runs when no word matched, leaving an empty string. If the line could not be opened,
    // the function has already returned and the buffer is untouched.
    if (bufsize > 0)
        *out = 0;
    return len;
}

// Unlike the value search, this one stops at the first match and handles the NUL inside each
// state, because a NUL may complete a matching word.
int cmdline_find_option_bool(u64 cmdline, const char *option)
{
    cmdline_reader r;
    if (!reader_open(&r, cmdline))
        return -1;

    int pos = 0;
    int wstart = 0;
    const char *opt = option;
    scan_state state = WORD_START;
    while (reader_more(&r)) {
        char c = reader_next(&r);
        // Counted before the byte is examined, which makes positions 1-based: "nokaslr" in "ro
        // nokaslr" gives 4, and 0 stays free to mean absent.
        pos++;
        switch (state) {
        case WORD_START:
            if (c == 0)
                return 0;
            if (search_space(c))
                break;
            state = WORD_COMPARE;
            wstart = pos;
            opt = option;
            [[fallthrough]];
        case WORD_COMPARE:
            // The whole option has matched, so this byte decides: a separator or NUL confirms the
            // word, while anything else means a longer word such as "nokaslrx".
            if (!*opt) {
                if (c == 0 || search_space(c))
                    return wstart;
                state = WORD_SKIP;
            } else if (c == 0) {
                return 0;
            } else if (search_space(c)) {
                // A word that is only a prefix of the option ends here; the
                // next word is compared afresh (not skipped).
                state = WORD_START;
            } else if (c != *opt) {
                state = WORD_SKIP;
            } else {
                opt++;
            }
            break;
        case WORD_SKIP:
        case VALUE_COPY:
            if (c == 0)
                return 0;
            if (search_space(c))
                state = WORD_START;
            break;
        }
    }
    // Reached only when the scan limit comes before a NUL. A word cut off by the limit does not
    // count as found.
    return 0;
}

u64 boot_cmdline_address(void)
{
    const boot_params *bp = active_boot_params;
#ifdef BOOT_SETUP16
    return bp->hdr.cmd_line_ptr;
#else
    // The upper half is widened before the shift, which would otherwise lose it in 32 bits.
    // active_boot_params is dereferenced unchecked and must be set first.
    return bp->hdr.cmd_line_ptr | ((u64)bp->ext_cmd_line_ptr << 32);
#endif
}

int boot_cmdline_find_option(const char *option, char *buffer, int bufsize)
{
    return cmdline_find_option(boot_cmdline_address(), option, buffer, bufsize);
}

int boot_cmdline_find_option_bool(const char *option)
{
    return cmdline_find_option_bool(boot_cmdline_address(), option);
}

#ifdef BOOT_SETUP16
int cmdline_find_option(const char *option, char *buffer, int bufsize)
{
    return boot_cmdline_find_option(option, buffer, bufsize);
}

int cmdline_find_option_bool(const char *option)
{
    return boot_cmdline_find_option_bool(option);
}
#endif
