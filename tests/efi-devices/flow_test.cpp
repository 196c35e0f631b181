// The device steps inside a whole boot up to the kernel jump: screen_info,
// the ROM node and, only under "efi=disable_early_pci_dma", the bridge's bus
// mastering switched off before the final memory map is taken.
#include <gtest/gtest.h>

#include "devices_support.h"
#include "efi-flow/flow_support.h"

namespace {

DEVICES_TEST_SUITE(DevicesFlow);

TEST_P(DevicesFlow, StepsInTheBoot)
{
    for (bool option : {false, true}) {
        flow_reset();
        devices_reset();
        fake_efi fw(GetParam());
        fake_efi_devices dev(fw);
        fw.set_load_options(option ? u"console=ttyS0 efi=disable_early_pci_dma video=efifb:mode=1"
                                   : u"console=ttyS0 video=efifb:mode=1");
        dev.add_gop({{1024, 768, 1}, {800, 600, 1}}, 0, 0x80000000, true);
        fake_pci_function &bridge = dev.add_pci({.class_word = 0x0604, .command = 7, .bus = 0});
        fake_pci_function &nic = dev.add_pci({.vendor = 0x8086, .device = 0x100e, .class_word = 0x0200, .bus = 1,
                                             .rom = std::vector<u8>(1024, 0x55)});
        fake_efi_outcome out = fw.run([&] { efi_image_entry(fw.image_handle(), fw.system_table()); });
        ASSERT_TRUE(g_flow.entered) << fw.console_text();
        EXPECT_TRUE(out.halted);
        const boot_params *bp = g_flow.bp;
        EXPECT_EQ(bp->screen_info.lfb_width, 800) << "mode 1 set";
        ASSERT_NE(bp->hdr.setup_data, 0u);
        EXPECT_EQ(((const pci_setup_rom *)(uptr)bp->hdr.setup_data)->devid, 0x100e);
        EXPECT_EQ(bridge.command_writes, option ? std::vector<u16>{3} : std::vector<u16>{});
        EXPECT_EQ(nic.disconnects, option ? 1u : 0u);
        if (option) {
            // Before the memory map that ExitBootServices is called with.
            int write = fw.index_of(dev.pci_write);
            int exit = fw.index_of(FAKE_BS_EXIT_BOOT_SERVICES);
            int last_map = -1;
            for (int i = 0; i < exit; i++)
                if (fw.calls[i].service == FAKE_BS_GET_MEMORY_MAP)
                    last_map = i;
            EXPECT_LT(write, last_map);
        }
    }
    flow_reset();
}

} // namespace
