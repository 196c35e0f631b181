// Recording stand-ins, for the main-flow tests alone, of later steps whose
// own tests live elsewhere: each notes that it ran (and what it was given)
// in g_flow. Linked into the flow tests' executable, so they take the place
// of the stub's plain stand-ins.
#include "flow_support.h"

void efi_stop_pci_bus_mastering(void)
{
    g_flow.order.push_back("pci_dma_off");
    if (fake_efi *fw = fake_efi::current())
        g_flow.calls_at_pci_dma_off = fw->calls.size();
}

extern "C" void sev_detect_and_enable(boot_params *) { g_flow.order.push_back("sev"); }
void efi_switch_paging_levels(void) { g_flow.order.push_back("paging"); }
void efi_parse_efifb_options(const char *text) { g_flow.efifb_options.push_back(text); }
