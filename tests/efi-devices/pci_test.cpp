// PCI option ROMs into setup-data nodes and the stop of bus mastering, in
// both firmware widths.
#include <gtest/gtest.h>

#include <cstring>

#include "boot/setup_data_chain.h"
#include "devices_support.h"

namespace {

// Both names stand for the same fixture; the split gives the ROM step and the bus-mastering step a
// suite each, in both widths.
DEVICES_TEST_SUITE(PciRoms);
DEVICES_TEST_SUITE(PciDma);

// Byte i is seed + 7 * i modulo 256, so seed 1 starts 1, 8, 15. Different seeds and a changing
// pattern make a swapped or shifted copy fail the comparison.
std::vector<u8> rom_bytes(size_t n, u8 seed)
{
    std::vector<u8> v(n);
    for (size_t i = 0; i < n; i++)
        v[i] = (u8)(seed + i * 7);
    return v;
}

// The chain's nodes in order (bounded for the test's own sake).
std::vector<setup_data *> chain(const boot_params *bp)
{
    std::vector<setup_data *> nodes;
    for (u64 n = bp->hdr.setup_data; n && nodes.size() < 64; n = ((setup_data *)(uptr)n)->next)
        nodes.push_back((setup_data *)(uptr)n);
    return nodes;
}

// There is no pool check here, unlike in run_dma: stored nodes stay allocated after the step, so
// the tests count what is left.
void run_roms(fake_efi &fw, boot_params *bp)
{
    fake_efi_outcome out = fw.run([&] { efi_store_pci_roms(bp); });
    EXPECT_TRUE(out.returned);
}

TEST_P(PciRoms, NodeLayoutBehindLoaderNodes)
{
    fake_efi fw(GetParam());
    fake_efi_devices dev(fw);
    boot_params *bp = devices_boot_params(fw);
    // A loader-supplied chain of two nodes.
    auto *l1 = (setup_data *)(uptr)fw.firmware_alloc(32);
    auto *l2 = (setup_data *)(uptr)fw.firmware_alloc(32);
    l1->type = 0x100;
    l2->type = 0x101;
    l1->next = (u64)(uptr)l2;
    bp->hdr.setup_data = (u64)(uptr)l1;
    // One ROM spans several pages and the other has 3 bytes, so a length that was rounded up would
    // show.
    const std::vector<u8> a = rom_bytes(0x9000, 1), b = rom_bytes(3, 9);
    dev.add_pci({.vendor = 0x1234, .device = 0x1111, .class_word = 0x0300, .segment = 0, .bus = 0, .dev = 2,
                 .function = 0, .rom = a});
    dev.add_pci({.vendor = 0x8086, .device = 0x100e, .class_word = 0x0200}); // no ROM
    dev.add_pci({.vendor = 0x8086, .device = 0x10d3, .class_word = 0x0200, .segment = 1, .bus = 3, .dev = 4,
                 .function = 5, .rom = b});
    size_t pool_before = fw.live_pool.size();
    run_roms(fw, bp);
    std::vector<setup_data *> nodes = chain(bp);
    ASSERT_EQ(nodes.size(), 4u);
    EXPECT_EQ(nodes[0], l1);
    EXPECT_EQ(nodes[1], l2);
    struct want { u16 vendor, devid; u64 seg, bus, dev, fn; const std::vector<u8> *rom; };
    const want w[2] = {{0x1234, 0x1111, 0, 0, 2, 0, &a}, {0x8086, 0x10d3, 1, 3, 4, 5, &b}};
    for (int i = 0; i < 2; i++) {
        // Fields are read at fixed byte offsets rather than through pci_setup_rom, so a change of
        // that struct's layout fails here instead of passing unseen. The chain header takes 16
        // bytes, the ROM fields 48, and the image starts at 64; the length field leaves the header
        // out, so 3 bytes of ROM give 51.
        const u8 *n = (const u8 *)nodes[2 + i];
        u64 len = w[i].rom->size();
        EXPECT_EQ(*(const u32 *)(n + 8), 3u);
        EXPECT_EQ(*(const u32 *)(n + 12), len + 48);
        EXPECT_EQ(*(const u16 *)(n + 16), w[i].vendor);
        EXPECT_EQ(*(const u16 *)(n + 18), w[i].devid);
        EXPECT_EQ(*(const u32 *)(n + 20), 0u);
        EXPECT_EQ(*(const u64 *)(n + 24), len);
        EXPECT_EQ(*(const u64 *)(n + 32), w[i].seg);
        EXPECT_EQ(*(const u64 *)(n + 40), w[i].bus);
        EXPECT_EQ(*(const u64 *)(n + 48), w[i].dev);
        EXPECT_EQ(*(const u64 *)(n + 56), w[i].fn);
        EXPECT_EQ(std::memcmp(n + 64, w[i].rom->data(), len), 0);
        // The node must be a pool block of its own that begins at the node's address and is 64
        // bytes longer than the ROM: 67 for the second.
        auto it = fw.live_pool.find((u64)(uptr)n);
        ASSERT_NE(it, fw.live_pool.end());
        EXPECT_EQ(it->second.size, len + 64);
        EXPECT_EQ(it->second.memory_type, EFI_LOADER_DATA);
    }
    EXPECT_EQ(fw.live_pool.size(), pool_before + 2) << "the handle buffer is freed";
}

struct rom_row {
    const char *name;
    fake_pci_function f;
    bool stored;
    std::vector<std::string> messages;
};

TEST_P(PciRoms, DevicesOneByOne)
{
    const std::vector<u8> small = rom_bytes(512, 3);
    // rom_size sets the size the device reports, apart from the 512 bytes of image; 0x1000001 is
    // one above the limit. The failing reads are configuration space offsets, 0 for the vendor and
    // 2 for the device. A bad size, a null image or a failed location drops the device silently,
    // whereas a failed read is reported.
    const rom_row rows[] = {
        {"plain", {.vendor = 1, .device = 2, .rom = small}, true, {}},
        {"size 0", {.vendor = 1, .device = 2, .rom = small, .rom_size = 0}, false, {}},
        {"size above 16 MiB", {.vendor = 1, .device = 2, .rom = small, .rom_size = 0x1000001}, false, {}},
        {"null image", {.vendor = 1, .device = 2, .rom = small, .null_rom_image = true}, false, {}},
        {"vendor read fails", {.vendor = 1, .device = 2, .rom = small, .failing_reads = {0}}, false,
         {EFI_MSG_PCI_ROM_VENDOR}},
        {"device read fails", {.vendor = 1, .device = 2, .rom = small, .failing_reads = {2}}, false,
         {EFI_MSG_PCI_ROM_DEVID}},
        {"location fails", {.vendor = 1, .device = 2, .rom = small, .location_status = EFI_DEVICE_ERROR}, false, {}},
    };
    for (const rom_row &r : rows) {
        fake_efi fw(GetParam());
        fake_efi_devices dev(fw);
        boot_params *bp = devices_boot_params(fw);
        dev.add_pci(r.f);
        // The next device is still handled.
        dev.add_pci({.vendor = 0x77, .device = 0x88, .rom = rom_bytes(16, 5)});
        size_t pool_before = fw.live_pool.size();
        run_roms(fw, bp);
        std::vector<setup_data *> nodes = chain(bp);
        ASSERT_EQ(nodes.size(), r.stored ? 2u : 1u) << r.name;
        // The second device's node comes last either way, which shows that trouble with the first
        // does not end the loop.
        EXPECT_EQ(((const pci_setup_rom *)nodes.back())->vendor, 0x77) << r.name;
        EXPECT_EQ(fw.live_pool.size(), pool_before + nodes.size()) << r.name << ": a dropped node is freed";
        EXPECT_EQ(fw.console_text(), console_of(r.messages)) << r.name;
    }
}

// A ROM of exactly 16 MiB is stored (the limit is inclusive).
TEST_P(PciRoms, SixteenMebibytesIsStored)
{
    // The node alone takes 0x1000000 + 64 bytes, so the fake gets 96 MiB to have room.
    fake_efi fw(GetParam(), 96ull << 20);
    fake_efi_devices dev(fw);
    boot_params *bp = devices_boot_params(fw);
    std::vector<u8> big(0x1000000, 0x5a);
    dev.add_pci({.vendor = 1, .device = 2, .rom = big});
    run_roms(fw, bp);
    ASSERT_EQ(chain(bp).size(), 1u);
    EXPECT_EQ(((const pci_setup_rom *)chain(bp)[0])->pcilen, 0x1000000u);
}

TEST_P(PciRoms, LookupFailures)
{
    struct row {
        const char *name;
        std::function<void(fake_efi &, fake_efi_devices &)> arrange;
        std::vector<std::string> messages;
    };
    // The pool is asked first for the handle buffer and then for the node, so failing allocation 1
    // or 2 gives different messages. A failed second lookup is silent here, while the
    // bus-mastering step reports the same failure.
    const row rows[] = {
        {"no PCI devices", [](fake_efi &, fake_efi_devices &) {}, {}},
        {"allocation", [](fake_efi &fw, fake_efi_devices &) { fw.fail(FAKE_BS_ALLOCATE_POOL, 1, EFI_OUT_OF_RESOURCES); },
         {EFI_MSG_PCI_HANDLE_ALLOC}},
        {"second lookup", [](fake_efi &fw, fake_efi_devices &d) { fw.fail(d.locate_handle, 2, EFI_DEVICE_ERROR); }, {}},
        {"node allocation", [](fake_efi &fw, fake_efi_devices &) { fw.fail(FAKE_BS_ALLOCATE_POOL, 2, EFI_OUT_OF_RESOURCES); },
         {EFI_MSG_PCI_ROM_ALLOC}},
    };
    for (const row &r : rows) {
        fake_efi fw(GetParam());
        fake_efi_devices dev(fw);
        boot_params *bp = devices_boot_params(fw);
        if (std::string(r.name) != "no PCI devices")
            dev.add_pci({.vendor = 1, .device = 2, .rom = rom_bytes(64, 1)});
        r.arrange(fw, dev);
        run_roms(fw, bp);
        EXPECT_EQ(bp->hdr.setup_data, 0u) << r.name;
        EXPECT_TRUE(fw.live_pool.empty()) << r.name;
        EXPECT_EQ(fw.console_text(), console_of(r.messages)) << r.name;
    }
}

// A cyclic loader chain has no tail: nothing is linked, nothing leaks and
// the step ends.
TEST_P(PciRoms, CyclicChainEnds)
{
    fake_efi fw(GetParam());
    fake_efi_devices dev(fw);
    boot_params *bp = devices_boot_params(fw);
    auto *a = (setup_data *)(uptr)fw.firmware_alloc(32);
    auto *b = (setup_data *)(uptr)fw.firmware_alloc(32);
    // The two nodes point at each other, so a search for the last node without a bound would never
    // return.
    a->next = (u64)(uptr)b;
    b->next = (u64)(uptr)a;
    bp->hdr.setup_data = (u64)(uptr)a;
    dev.add_pci({.vendor = 1, .device = 2, .rom = rom_bytes(64, 1)});
    run_roms(fw, bp);
    // The ring is unchanged: a new node linked behind b would have replaced this value.
    EXPECT_EQ(b->next, (u64)(uptr)a);
    EXPECT_TRUE(fw.live_pool.empty());
}

// ---- bus mastering ------------------------------------------------------------

void run_dma(fake_efi &fw)
{
    fake_efi_outcome out = fw.run([&] { efi_stop_pci_bus_mastering(); });
    EXPECT_TRUE(out.returned);
    // This step hands nothing on, so whatever it allocates must be gone when it returns.
    EXPECT_TRUE(fw.live_pool.empty());
}

TEST_P(PciDma, DisconnectAndBridges)
{
    struct row {
        const char *name;
        fake_pci_function f;
        unsigned disconnects;
        std::vector<u16> writes;
    };
    // Bus mastering is bit 2 of the command word: 7 becomes 3, and 0x0107 becomes 0x0103 with its
    // other bits kept; a bridge with the bit clear is not written at all. Devices on a bus other
    // than 0 are disconnected, except displays, which class byte 3 marks whatever the subclass. A
    // bridge on bus 2 gets both treatments, but when its class cannot be read it gets neither.
    const row rows[] = {
        {"VGA on bus 3", {.class_word = 0x0300, .command = 7, .bus = 3}, 0, {}},
        {"other display on bus 3", {.class_word = 0x0380, .command = 7, .bus = 3}, 0, {}},
        {"3D controller on bus 3", {.class_word = 0x0302, .bus = 3}, 0, {}},
        {"network on bus 0", {.class_word = 0x0200, .command = 7, .bus = 0}, 0, {}},
        {"network on bus 3", {.class_word = 0x0200, .command = 7, .bus = 3}, 1, {}},
        {"bridge on bus 0", {.class_word = 0x0604, .command = 0x0107, .bus = 0}, 0, {0x0103}},
        {"bridge on bus 2", {.class_word = 0x0604, .command = 0x0006, .bus = 2}, 1, {0x0002}},
        {"bridge already off", {.class_word = 0x0604, .command = 0x0003, .bus = 0}, 0, {}},
        // Only PCI-to-PCI bridges: a host bridge and an ISA bridge keep
        // their bus mastering.
        {"host bridge", {.class_word = 0x0600, .command = 7, .bus = 0}, 0, {}},
        {"ISA bridge", {.class_word = 0x0601, .command = 7, .bus = 0}, 0, {}},
        {"class read fails", {.class_word = 0x0604, .command = 7, .bus = 2, .failing_reads = {0x0a}}, 0, {}},
        {"command read fails", {.class_word = 0x0604, .command = 7, .bus = 0, .failing_reads = {4}}, 0, {}},
        {"location fails", {.class_word = 0x0200, .bus = 3, .location_status = EFI_DEVICE_ERROR}, 0, {}},
    };
    for (const row &r : rows) {
        fake_efi fw(GetParam());
        fake_efi_devices dev(fw);
        fake_pci_function &p = dev.add_pci(r.f);
        run_dma(fw);
        EXPECT_EQ(p.disconnects, r.disconnects) << r.name;
        EXPECT_EQ(p.command_writes, r.writes) << r.name;
        EXPECT_EQ(fw.console_text(), "") << r.name;
    }
}

// Every disconnect comes before the first bridge is touched.
TEST_P(PciDma, DisconnectPassFirst)
{
    fake_efi fw(GetParam());
    fake_efi_devices dev(fw);
    // The bridge is added first, so a single pass over the devices would write its command before
    // reaching the network device.
    dev.add_pci({.class_word = 0x0604, .command = 4, .bus = 0});
    dev.add_pci({.class_word = 0x0200, .command = 4, .bus = 1});
    run_dma(fw);
    int disconnect = fw.index_of(dev.disconnect_controller);
    int write = fw.index_of(dev.pci_write);
    // The order means something only if both calls took place: a negative disconnect index would
    // satisfy the last check by itself.
    ASSERT_GE(disconnect, 0);
    ASSERT_GE(write, 0);
    EXPECT_LT(disconnect, write);
}

TEST_P(PciDma, Failures)
{
    struct row {
        const char *name;
        std::function<void(fake_efi &, fake_efi_devices &)> arrange;
        std::vector<std::string> messages;
    };
    // Finding no device is normal and silent, while an error from either lookup is reported.
    const row rows[] = {
        {"no PCI devices", [](fake_efi &, fake_efi_devices &d) { d.pci.clear(); }, {}},
        {"first lookup", [](fake_efi &fw, fake_efi_devices &d) { fw.fail(d.locate_handle, 1, EFI_DEVICE_ERROR); },
         {EFI_MSG_PCI_LOCATE}},
        {"allocation", [](fake_efi &fw, fake_efi_devices &) { fw.fail(FAKE_BS_ALLOCATE_POOL, 1, EFI_OUT_OF_RESOURCES); },
         {EFI_MSG_PCI_HANDLE_ALLOC}},
        {"second lookup", [](fake_efi &fw, fake_efi_devices &d) { fw.fail(d.locate_handle, 2, EFI_DEVICE_ERROR); },
         {EFI_MSG_PCI_LOCATE}},
        {"write", [](fake_efi &, fake_efi_devices &d) { d.pci[0].write_fails = true; }, {EFI_MSG_PCI_BUSMASTER}},
    };
    for (const row &r : rows) {
        fake_efi fw(GetParam());
        fake_efi_devices dev(fw);
        if (std::string(r.name) != "no PCI devices") {
            // Bus 0 keeps both bridges out of the disconnect pass, and the second one lets the
            // write row check that a failure on the first does not end the loop.
            dev.add_pci({.class_word = 0x0604, .command = 4, .bus = 0});
            dev.add_pci({.class_word = 0x0604, .command = 4, .bus = 0});
        }
        // This runs after the devices are added, because the write row reaches into pci[0].
        r.arrange(fw, dev);
        run_dma(fw);
        EXPECT_EQ(fw.console_text(), console_of(r.messages)) << r.name;
        // The second bridge's command of 4 holds just the bus-master bit, so the value written is
        // 0.
        if (std::string(r.name) == "write")
            EXPECT_EQ(dev.pci[1].command_writes, std::vector<u16>{0}) << "on with the next bridge";
    }
}

} // namespace
