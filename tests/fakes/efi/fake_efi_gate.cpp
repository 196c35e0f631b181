// Host stand-in of the mixed-mode gate efi32_firmware_call: looks the 32-bit
// function address up among the simulated firmware's 32-bit services, checks
// that the address and every slot fit in 32 bits (a pointer above 4 GiB
// cannot reach 32-bit firmware), truncates the slots as the real gate does
// and returns the service's status in the 32-bit form. A call with a slot
// above 32 bits is recorded in fake_efi::errors and not carried out.
#include <gtest/gtest.h>

#include "efi/efi_call.h"
#include "fakes/efi/fake_efi.h"

extern "C" u64 efi32_firmware_call(u64 function, u64 s1, u64 s2, u64 s3, u64 s4, u64 s5, u64 s6,
                                   u64 s7, u64 s8)
{
    fake_efi *fw = fake_efi::current();
    if (!fw) {
        ADD_FAILURE() << "efi32_firmware_call without a simulated firmware";
        return 0x80000003u;
    }
    if (fw->width() != 32)
        fw->error("mixed-mode gate used on 64-bit firmware");
    u64 slots[8] = {s1, s2, s3, s4, s5, s6, s7, s8};
    bool overflow = false;
    for (int i = 0; i < 8; i++) {
        overflow |= (slots[i] >> 32) != 0;
        if (slots[i] >> 32)
            fw->error("gate slot " + std::to_string(i + 1) + " does not fit in 32 bits: 0x" +
                      [](u64 v) { char b[32]; snprintf(b, sizeof b, "%llx", (unsigned long long)v); return std::string(b); }(slots[i]));
        slots[i] = (u32)slots[i];
    }
    if (function >> 32)
        fw->error("gate function address above 4 GiB");
    // The real firmware would follow the cut address; the stand-in refuses.
    if (overflow)
        return 0x80000002u;
    unsigned service = fw->service_of_token((u32)function);
    if (service == FAKE_SERVICE_END) {
        fw->error("gate called with an address that is no firmware function");
        return 0x80000003u;
    }
    efi_status_t st = service == FAKE_UNIMPLEMENTED ? fw->unimplemented(~0u) : fw->dispatch32(service, slots);
    return efi_narrow_status(st);
}
