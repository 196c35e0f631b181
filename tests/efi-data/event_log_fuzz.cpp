// The event-size rule over arbitrary bytes: the input is a log whose first
// event serves as the log-header event; the walk sizes one event after another
// from the offset in the input's first byte, as the final-events count does.
#include <cstddef>
#include <cstdint>

#include "efi-stub/data/efi_data.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const u8 *log = data + 1;
    u64 room = size - 1;
    u64 at = data[0] < room ? data[0] : room;
    for (int i = 0; i < 64 && at < room; i++) {
        u64 n = efi_tcg2_event_size(log + at, room - at, log, room);
        if (!n)
            break;
        at += n;
    }
    return 0;
}
