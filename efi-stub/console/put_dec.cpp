// Decimal digits without a division instruction: the 64-bit value is taken
// apart in 16-bit pieces and recombined in base 10000 by multiplication.
#include "efi-stub/console/efi_format.h"

void put_dec_4digits(char *end, u32 x)
{
    // x / 10 as (x * 0xccd) >> 15: exact below 16384.
    u32 q = (x * 0xccd) >> 15;
    end[-1] = (char)('0' + (x - q * 10));
    x = q;
    q = (x * 0xccd) >> 15;
    end[-2] = (char)('0' + (x - q * 10));
    x = q;
    q = (x * 0xccd) >> 15;
    end[-3] = (char)('0' + (x - q * 10));
    end[-4] = (char)('0' + q);
}

u32 put_dec_split_10000(char *end, u32 x)
{
    // x / 10000 as (x * 0x346dc5d7) >> 43: exact for every x below
    // 1,129,189,999, which bounds all values put_dec_20digits produces.
    u32 q = (u32)(((u64)x * 0x346dc5d7ull) >> 43);
    put_dec_4digits(end, x - q * 10000);
    return q;
}

char *put_dec_20digits(char *end, u64 n)
{
    u32 d0 = (u32)n & 0xffff, d1 = (u32)(n >> 16) & 0xffff;
    u32 d2 = (u32)(n >> 32) & 0xffff, d3 = (u32)(n >> 48);
    // Base-10000 digits of 2^16 (6, 5536), 2^32 (42, 9496, 7296) and
    // 2^48 (281, 4749, 7671, 656).
    u32 q = d0 + 5536 * d1 + 7296 * d2 + 656 * d3;
    q = put_dec_split_10000(end, q);
    q = q + 6 * d1 + 9496 * d2 + 7671 * d3;
    q = put_dec_split_10000(end - 4, q);
    q = q + 42 * d2 + 4749 * d3;
    q = put_dec_split_10000(end - 8, q);
    q = q + 281 * d3;
    q = put_dec_split_10000(end - 12, q);
    put_dec_4digits(end - 16, q);
    return end - 20;
}
