// The boot GHCB page as the page-fault handler sees it, and its end before
// the kernel proper runs: mapped encrypted again, then not mapped at all.
#include "confidential/sev/runtime/sev_runtime.h"
#include "decompressor/runtime/cpu_features.h"
#include "decompressor/runtime/early_console.h"

bool sev_es_is_ghcb_page(u64 address) { return (address & ~0xfffull) == (u64)(uptr)&boot_ghcb_area; }

void sev_es_unmap_boot_ghcb(void)
{
    if (!boot_ghcb_ptr)
        return;
    // Checked while the GHCB still serves the CPUID this may raise.
    if (!cpu_feature_present(X86_FEATURE_RDRAND))
        boot_fatal(SEV_MSG_NO_RDRAND);
    // From here on requests fall back to the MSR protocol.
    boot_ghcb_ptr = nullptr;
    u64 page = (u64)(uptr)&boot_ghcb_area;
    if (map_page_encrypted(page))
        boot_fatal(SEV_MSG_GHCB_ENCRYPT);
    if (map_page_not_present(page))
        boot_fatal(SEV_MSG_GHCB_UNMAP);
}
