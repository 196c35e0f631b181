// The initial RAM disk through a loader's load-file protocol on the vendor
// media path, the choice between that route and the "initrd=" files, and
// the table it is published in.
#include <cstring>

#include "data_support.h"

namespace {

DATA_TEST_SUITE(Initrd);

std::vector<u8> pattern(size_t n, u8 seed)
{
    std::vector<u8> v(n);
    for (size_t i = 0; i < n; i++)
        v[i] = (u8)(seed + i * 7 + (i >> 8));
    return v;
}

void *loaded_image(fake_efi &fw)
{
    // The loaded image record of fw's image handle.
    u64 slot = fw.firmware_alloc(8, 8), g = fw.firmware_alloc(16);
    efi_guid_t guid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
    std::memcpy((void *)(uptr)g, &guid, 16);
    fw.handle_protocol((u64)(uptr)fw.image_handle(), g, slot);
    return (void *)(uptr)fw.read_uintn(slot);
}

struct fetched {
    efi_status_t status = EFI_LOAD_ERROR;
    kestu_efi_initrd *table = nullptr;
};

fetched fetch(fake_efi &fw, void *image, u64 soft = 0x7fffffff)
{
    fetched f;
    fw.run([&] { f.status = efi_fetch_initrd(image, soft, ~0ull, &f.table); });
    return f;
}

TEST_P(Initrd, MediaPathLoadsMeasuresAndPublishes)
{
    for (bool tpm : {false, true}) {
        data_reset();
        fake_efi fw(GetParam());
        fake_efi_data d(fw);
        std::vector<u8> disk = pattern(5000, 3);
        d.add_initrd_loader(disk);
        if (tpm)
            d.enable_tcg2();
        fetched f = fetch(fw, loaded_image(fw));
        ASSERT_EQ(f.status, EFI_SUCCESS);
        ASSERT_NE(f.table, nullptr);
        EXPECT_EQ(fw.find_config_table(KESTU_EFI_INITRD_MEDIA_GUID), (u64)(uptr)f.table);
        EXPECT_EQ(f.table->size, disk.size());
        EXPECT_EQ(data_read(f.table->base, disk.size()), disk);
        ASSERT_EQ(fw.live_pages.count(f.table->base), 1u);
        EXPECT_EQ(fw.live_pages[f.table->base].memory_type, EFI_LOADER_DATA);
        EXPECT_EQ(fw.live_pages[f.table->base].pages, 2u);
        EXPECT_EQ(fw.live_pool[(u64)(uptr)f.table].memory_type, EFI_LOADER_DATA);
        EXPECT_EQ(fw.live_pool[(u64)(uptr)f.table].size, 16u);
        if (tpm) {
            ASSERT_EQ(d.events.size(), 1u);
            EXPECT_EQ(d.events[0].data, disk);
            EXPECT_EQ(fw.console_text(), data_lines({EFI_MSG_INITRD_MEDIA, EFI_MSG_INITRD_MEASURED}));
        } else {
            EXPECT_EQ(fw.console_text(), data_lines({EFI_MSG_INITRD_MEDIA}));
        }
        // The load-file calls: probe with no buffer, then the load, both
        // with BootPolicy false and the end node as the remaining path.
        ASSERT_EQ(fw.count(d.load_file_service), 2u);
        const fake_efi_call &probe = fw.calls[fw.index_of(d.load_file_service, 1)];
        EXPECT_EQ(probe.args[4], 0u);
        EXPECT_EQ(probe.args[2], 0u);
        EXPECT_EQ(*(const u8 *)(uptr)probe.args[1], EFI_DEV_END_PATH);
    }
}

// The media-path route allocates below the hard limit; the soft limit (the
// header's initrd_addr_max) plays no part there. 32-bit firmware caps any
// limit at 4 GiB.
TEST_P(Initrd, MediaPathAllocatesBelowTheHardLimit)
{
    fake_efi fw(GetParam());
    fake_efi_data d(fw);
    d.add_initrd_loader(pattern(5000, 3));
    fetched f;
    fw.run([&] { f.status = efi_fetch_initrd(nullptr, 0x7fffffff, 0x3fffffffffull, &f.table); });
    ASSERT_EQ(f.status, EFI_SUCCESS);
    EXPECT_EQ(fw.page_limits, std::vector<u64>{GetParam() == 64 ? 0x3fffffffffull : 0xffffffffull});
}

TEST_P(Initrd, NoinitrdRunsNeitherRoute)
{
    fake_efi fw(GetParam());
    fake_efi_data d(fw);
    d.add_initrd_loader(pattern(100, 1));
    fw.set_load_options(u"initrd=a.img");
    d.add_volume({{u"a.img", pattern(10, 2)}}, true);
    efi_noinitrd = 1;
    fetched f = fetch(fw, loaded_image(fw));
    EXPECT_EQ(f.status, EFI_SUCCESS);
    EXPECT_EQ(f.table, nullptr);
    EXPECT_TRUE(fw.calls.empty());
    EXPECT_EQ(fw.find_config_table(KESTU_EFI_INITRD_MEDIA_GUID), 0u);
}

TEST_P(Initrd, MediaPathWinsOverInitrdItems)
{
    fake_efi fw(GetParam());
    fake_efi_data d(fw);
    d.add_initrd_loader(pattern(100, 1));
    fw.set_load_options(u"initrd=a.img");
    d.add_volume({{u"a.img", pattern(10, 2)}}, true);
    fetched f = fetch(fw, loaded_image(fw));
    ASSERT_EQ(f.status, EFI_SUCCESS);
    EXPECT_EQ(f.table->size, 100u);
    EXPECT_TRUE(d.opened.empty());
}

TEST_P(Initrd, FilesWhenThereIsNoMediaPathAndNothingOnHandOver)
{
    fake_efi fw(GetParam());
    fake_efi_data d(fw);
    fw.set_load_options(u"initrd=a.img");
    d.add_volume({{u"a.img", pattern(10, 2)}}, true);
    fetched f = fetch(fw, loaded_image(fw));
    ASSERT_EQ(f.status, EFI_SUCCESS);
    ASSERT_NE(f.table, nullptr);
    EXPECT_EQ(f.table->size, 10u);
    EXPECT_EQ(fw.console_text(), data_lines({EFI_MSG_INITRD_CMDLINE}));
    // The hand-over entries know no loaded image: nothing at all.
    fetched h = fetch(fw, nullptr);
    EXPECT_EQ(h.status, EFI_SUCCESS);
    EXPECT_EQ(h.table, nullptr);
}

// The image's device without a file system, answering "unsupported": no
// initial RAM disk, and the boot goes on.
TEST_P(Initrd, ImageDeviceWithoutFileSystemMeansNone)
{
    fake_efi fw(GetParam());
    fake_efi_data d(fw);
    fw.set_load_options(u"initrd=a.img");
    d.set_image_device((u64)(uptr)fw.image_handle());
    fetched f = fetch(fw, loaded_image(fw));
    EXPECT_EQ(f.status, EFI_SUCCESS);
    EXPECT_EQ(f.table, nullptr);
    EXPECT_EQ(fw.console_text(), data_lines({EFI_MSG_FS_PROTO}));
    EXPECT_EQ(fw.find_config_table(KESTU_EFI_INITRD_MEDIA_GUID), 0u);
}

// The loading call may report fewer bytes than its size probe announced:
// the table and the PCR 9 measurement cover what it loaded. Nothing loaded
// is published with size 0 and not measured.
TEST_P(Initrd, LoadedSizeIsPublishedAndMeasured)
{
    const struct {
        const char *what;
        size_t probed, loaded;
    } cases[] = {
        {"fewer bytes than probed", 5000, 3000},
        {"empty after loading: published unmeasured", 64, 0},
    };
    for (const auto &c : cases) {
        data_reset();
        fake_efi fw(GetParam());
        fake_efi_data d(fw);
        std::vector<u8> disk = pattern(c.probed, 9);
        d.add_initrd_loader(disk);
        d.loader.load_size_written = true;
        d.loader.load_size = c.loaded;
        d.enable_tcg2();
        fetched f = fetch(fw, loaded_image(fw));
        ASSERT_EQ(f.status, EFI_SUCCESS) << c.what;
        ASSERT_NE(f.table, nullptr) << c.what;
        EXPECT_EQ(f.table->size, c.loaded) << c.what;
        if (!c.loaded) {
            EXPECT_TRUE(d.events.empty()) << c.what;
            EXPECT_EQ(fw.console_text(), data_lines({EFI_MSG_INITRD_MEDIA})) << c.what;
            continue;
        }
        ASSERT_EQ(d.events.size(), 1u) << c.what;
        ASSERT_EQ(d.events[0].data.size(), c.loaded) << c.what;
        EXPECT_EQ(d.events[0].data, std::vector<u8>(disk.begin(), disk.begin() + c.loaded)) << c.what;
    }
}

// Every failure of the media-path route fails the fetch with the error
// message and leaves nothing allocated; none of them falls back to files.
TEST_P(Initrd, MediaPathFailures)
{
    struct c {
        const char *name;
        unsigned service; // 0: the loader's LoadFile (probe_status / load_status)
        unsigned nth;
        efi_status_t inject, expect;
        u64 reported = 1; // the size the loading call writes back
    } cases[] = {
        {"probe answers success", 0, 1, EFI_SUCCESS, EFI_LOAD_ERROR},
        {"probe answers an error", 0, 1, EFI_DEVICE_ERROR, EFI_LOAD_ERROR},
        {"load fails", 0, 2, EFI_DEVICE_ERROR, EFI_LOAD_ERROR},
        // Success with more bytes than the buffer it was given held.
        {"load reports more than it was given", 0, 2, EFI_SUCCESS, EFI_LOAD_ERROR, 9001},
        {"pages", FAKE_BS_ALLOCATE_PAGES, 1, EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES},
        // A page allocation that answers "not found" is no missing media path.
        {"pages not found", FAKE_BS_ALLOCATE_PAGES, 1, EFI_NOT_FOUND, EFI_NOT_FOUND},
        {"handle protocol", FAKE_BS_HANDLE_PROTOCOL, 1, EFI_DEVICE_ERROR, EFI_DEVICE_ERROR},
        {"table pool", FAKE_BS_ALLOCATE_POOL, 1, EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES},
        {"table installation", FAKE_BS_INSTALL_CONFIGURATION_TABLE, 1, EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES},
    };
    for (auto &k : cases) {
        data_reset();
        fake_efi fw(GetParam());
        fake_efi_data d(fw);
        d.add_initrd_loader(pattern(9000, 5));
        fw.set_load_options(u"initrd=a.img");
        d.add_volume({{u"a.img", pattern(10, 2)}}, true);
        if (k.service == 0 && k.nth == 1)
            d.loader.probe_status = k.inject;
        else if (k.service == 0) {
            d.loader.load_status = k.inject;
            // The failing call rewrites the size: the pages still go back
            // in the number they were allocated.
            d.loader.load_size_written = true;
            d.loader.load_size = k.reported;
        } else
            fw.fail(k.service, k.nth, k.inject);
        fetched f = fetch(fw, loaded_image(fw));
        EXPECT_EQ(f.status, k.expect) << k.name;
        EXPECT_EQ(f.table, nullptr) << k.name;
        EXPECT_TRUE(fw.live_pages.empty()) << k.name;
        EXPECT_TRUE(fw.live_pool.empty()) << k.name;
        EXPECT_TRUE(d.opened.empty()) << k.name;
        EXPECT_EQ(fw.find_config_table(KESTU_EFI_INITRD_MEDIA_GUID), 0u) << k.name;
        char line[80];
        snprintf(line, sizeof line, "\x01" "3ERROR: Failed to load initrd: 0x%llx\n", (unsigned long long)k.expect);
        EXPECT_NE(fw.console_text().find(data_lines({line})), std::string::npos) << k.name << fw.console_text();
    }
}

} // namespace
