// The "efifb:" parser over arbitrary text: it stays inside the text, and the
// request it leaves is always one the graphics step understands.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "efi-stub/devices/efi_devices.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    text = text.c_str(); // up to the first NUL, as the command line gives it
    efifb_request = efifb_request_t{};
    // An exact-size heap copy lets the sanitizer see any read past the NUL.
    char *copy = static_cast<char *>(malloc(text.size() + 1));
    memcpy(copy, text.c_str(), text.size() + 1);
    efi_parse_efifb_options(copy);
    free(copy);
    if (efifb_request.kind > EFIFB_REQ_LIST)
        abort();
    if (efifb_request.format < -1 || efifb_request.format > 1)
        abort();
    // A resolution request names a width, an "x" and a height in decimal:
    // the text holds at least "<d>x<d>".
    if (efifb_request.kind == EFIFB_REQ_RES && text.find('x') == std::string::npos)
        abort();
    return 0;
}
