// The "efifb:" request of the "video" option: a comma-separated list whose
// later items win.
#include "decompressor/runtime/number_parse.h"
#include "decompressor/runtime/string_routines.h"
#include "efi-stub/devices/efi_devices.h"

efifb_request_t efifb_request;

bool efi_option_starts_with(const char *s, const char *prefix)
{
    return strncmp(s, prefix, strlen(prefix)) == 0;
}

static bool efi_item_ends(const char *p) { return *p == '\0' || *p == ','; }

static bool efi_is_digit(char c) { return c >= '0' && c <= '9'; }

// "mode=N": N in base 0.
static bool efi_parse_mode_item(const char *item, const char **end)
{
    if (!efi_option_starts_with(item, "mode="))
        return false;
    char *p = nullptr;
    u64 n = simple_strtoull(item + 5, &p, 0);
    if (!efi_item_ends(p))
        return false;
    efifb_request.kind = EFIFB_REQ_MODE;
    efifb_request.mode_or_width = (u32)n;
    *end = p;
    return true;
}

// "WxH", "WxH-rgb", "WxH-bgr" or "WxH-D", all decimal.
static bool efi_parse_resolution_item(const char *item, const char **end)
{
    if (!efi_is_digit(*item))
        return false;
    char *p = nullptr;
    u32 w = (u32)simple_strtoull(item, &p, 10);
    if (*p != 'x' || !efi_is_digit(p[1]))
        return false;
    u32 h = (u32)simple_strtoull(p + 1, &p, 10);
    s32 format = -1;
    u8 depth = 0;
    if (*p == '-') {
        p++;
        if (efi_option_starts_with(p, "rgb")) {
            format = 0;
            p += 3;
        } else if (efi_option_starts_with(p, "bgr")) {
            format = 1;
            p += 3;
        } else if (efi_is_digit(*p)) {
            depth = (u8)simple_strtoull(p, &p, 10);
        } else {
            return false;
        }
    }
    if (!efi_item_ends(p))
        return false;
    efifb_request.kind = EFIFB_REQ_RES;
    efifb_request.mode_or_width = w;
    efifb_request.height = h;
    efifb_request.format = format;
    efifb_request.depth = depth;
    *end = p;
    return true;
}

static bool efi_parse_word_item(const char *item, const char *word, u32 kind, const char **end)
{
    if (!efi_option_starts_with(item, word) || !efi_item_ends(item + strlen(word)))
        return false;
    efifb_request.kind = kind;
    *end = item + strlen(word);
    return true;
}

void efi_parse_efifb_options(const char *text)
{
    const char *p = text;
    while (*p) {
        const char *end = nullptr;
        if (!efi_parse_mode_item(p, &end) && !efi_parse_resolution_item(p, &end) &&
            !efi_parse_word_item(p, "auto", EFIFB_REQ_AUTO, &end) &&
            !efi_parse_word_item(p, "list", EFIFB_REQ_LIST, &end)) {
            end = p;
            while (!efi_item_ends(end))
                end++;
        }
        p = *end == ',' ? end + 1 : end;
    }
}
