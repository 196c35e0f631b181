// The interactive video mode menu: the first prompt with its time-out, the
// listing of every card's modes with their position characters, and the
// entry of a mode number or "scan".
#include "setup/video/video.h"

#include "setup/bios_call.h"
#include "setup/tty.h"

namespace {
constexpr int ENTRY_MAX = 4;
constexpr int LISTING_THREE_COLUMNS_ABOVE = 19;

// The project's formatter into a bounded buffer.
void format_into(char *buf, u32 size, const char *fmt, ...)
{
    __builtin_va_list args;
    __builtin_va_start(args, fmt);
    vsprintf_bounded(buf, size, fmt, args);
    __builtin_va_end(args);
}

bool is_entry_char(int c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The position character after ch: '0'-'9', 'a'-'z', then blanks.
char next_position(char ch)
{
    if (ch == '9')
        return 'a';
    if (ch == 'z' || ch == ' ')
        return ' ';
    return (char)(ch + 1);
}

// First prompt: ENTER shows the list (true); a blank or the time-out keeps
// the mode (false).
bool wants_listing(void)
{
    tty_puts("Press <ENTER> to see video modes available, <SPACE> to continue, or wait 30 sec\n");
    bios_drain_keyboard();
    for (;;) {
        int k = read_key_with_timeout();
        if (k == 0 || k == ' ')
            return false;
        if (k == '\r')
            return true;
        tty_putc(0x07);
    }
}
}  // namespace

void video_menu_list(void)
{
    int total = 0;
    for (int i = 0; i < VIDEO_CARD_COUNT; i++)
        total += video_card_table[i].mode_count;
    int columns = total > LISTING_THREE_COLUMNS_ABOVE ? 3 : 1;
    for (int i = 0; i < columns; i++)
        tty_puts("Mode: Resolution:  Type: ");
    tty_putc('\n');

    char ch = '0';
    int column = 0;
    for (int i = 0; i < VIDEO_CARD_COUNT; i++) {
        const video_card_entry &c = video_card_table[i];
        for (int j = 0; j < c.mode_count; j++) {
            const video_mode_entry &e = c.modes[j];
            if (e.x == 0 || e.y == 0)
                continue;
            u32 id = e.mode ? e.mode : ((u32)e.y << 8) + e.x;
            char resolution[16];
            if (e.depth)
                format_into(resolution, sizeof(resolution), "%dx%d", e.y, e.depth);
            else
                format_into(resolution, sizeof(resolution), "%d", e.y);
            tty_printf("%c %03X %4dx%-7s %-6s", ch, id, e.x, resolution, c.name);
            if (++column == columns) {
                tty_putc('\n');
                column = 0;
            }
            ch = next_position(ch);
        }
    }
    if (column)
        tty_putc('\n');
}

u32 video_menu_entry(void)
{
    char kept[ENTRY_MAX];
    int n = 0;
    for (;;) {
        int k = bios_read_key();
        if (k == '\r') {
            tty_putc('\n');
            break;
        }
        if (k == 0x08) {
            if (n > 0) {
                tty_putc(0x08);
                tty_putc(' ');
                tty_putc(0x08);
                n--;
            }
        } else if (is_entry_char(k) && n < ENTRY_MAX) {
            tty_putc(k);
            kept[n++] = (char)k;
        }
    }
    if (n == 0)
        return VID_MODE_KEEP;
    u32 v = 0;
    for (int i = 0; i < n; i++) {
        int c = kept[i] | 0x20;
        u32 d = c >= '0' && c <= '9' ? (u32)(c - '0') : (u32)(c - 'a' + 10);
        v = v * 16 + d;
    }
    return v;
}

u32 video_menu(void)
{
    if (!wants_listing())
        return VID_MODE_KEEP;
    for (;;) {
        video_menu_list();
        tty_puts("Enter a video mode or \"scan\" to scan for additional modes: ");
        u32 v = video_menu_entry();
        if (v != VIDEO_SCAN_ENTRY)
            return v;
        video_probe_adapters(1);
    }
}
