// CRC-32 (IEEE 802.3, reflected 0xedb88320, the gzip/zip check value).
#pragma once

#include "lib/types.h"

u32 tk_crc32(const u8 *data, u64 len);
