// "initrd=" files: the search through the load options, the volumes the
// names lead to, the buffer grown page-wise, chunked reads, and every
// failure path of the route (each leaves nothing open and nothing
// allocated).
#include <cstring>

#include "data_support.h"

namespace {

// Each test sets up a fake_efi for the firmware width in GetParam(), hangs volumes and text paths
// on a fake_efi_data, sets the load options, and only then calls load(), which runs
// efi_load_cmdline_files once. The results are read from three places: the returned status, base
// and size, the loaded bytes, and the records the fakes keep (opened names, read sizes, live
// pages, console text). Tests that loop call data_reset() before building the fakes of the next
// pass.
DATA_TEST_SUITE(FileLoad);

// Not NUL-terminated. The loader takes the length in bytes, so calls pass 14 for these seven
// 16-bit units.
const u16 kInitrd[] = {'i', 'n', 'i', 't', 'r', 'd', '='};

// The i >> 9 term changes every 512 bytes, so two pages within the same 128 KiB differ and a
// misplaced page shows up in the comparison. Different seeds make two files differ at the same
// index.
std::vector<u8> bytes(size_t n, u8 seed)
{
    std::vector<u8> v(n);
    for (size_t i = 0; i < n; i++)
        v[i] = (u8)(seed ^ (i * 13) ^ (i >> 9));
    return v;
}

// Asks the fake directly, outside fw.run, for the loaded image record. The fake takes addresses as
// integers, so the GUID and the result slot are placed in its own memory; the 8-byte slot has room
// for a pointer of either width. The "handle protocol fails" case relies on this call not using up
// the injected failure.
void *image_of(fake_efi &fw)
{
    u64 slot = fw.firmware_alloc(8, 8), g = fw.firmware_alloc(16);
    efi_guid_t guid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
    std::memcpy((void *)(uptr)g, &guid, 16);
    fw.handle_protocol((u64)(uptr)fw.image_handle(), g, slot);
    return (void *)(uptr)fw.read_uintn(slot);
}

// The start values are ones no test expects back, so an output the loader leaves unwritten is
// noticed; the cases without a file expect base or size to become 0.
struct loaded {
    efi_status_t status = EFI_LOAD_ERROR;
    u64 base = 0x1111, size = 0x2222;
};

// With the default limits an allocation may lie anywhere. The image record is looked up before
// fw.run, so that only the loader itself runs inside it.
loaded load(fake_efi &fw, u64 soft = ~0ull, u64 hard = ~0ull)
{
    loaded l;
    void *image = image_of(fw);
    fw.run([&] { l.status = efi_load_cmdline_files(image, kInitrd, 14, soft, hard, &l.base, &l.size); });
    return l;
}

std::vector<u8> concat(const std::vector<u8> &a, const std::vector<u8> &b)
{
    std::vector<u8> v = a;
    v.insert(v.end(), b.begin(), b.end());
    return v;
}

TEST_P(FileLoad, TwoItemsArriveConcatenatedFromTheImageVolume)
{
    fake_efi fw(GetParam());
    fake_efi_data d(fw);
    // Measuring has to be possible here, otherwise the empty event list below would prove nothing.
    d.enable_tcg2();
    std::vector<u8> a = bytes(5000, 1), b = bytes(3000, 2);
    d.add_volume({{u"\\EFI\\a.img", a}, {u"\\EFI\\b.img", b}}, true);
    // The first word lacks the prefix and is passed over. The second name is written with '/', yet
    // both must be opened in the same form: no leading separator, and '\' inside.
    fw.set_load_options(u"\\img.efi initrd=\\EFI\\a.img initrd=/EFI/b.img");
    loaded l = load(fw);
    ASSERT_EQ(l.status, EFI_SUCCESS);
    EXPECT_EQ(l.size, a.size() + b.size());
    EXPECT_EQ(data_read(l.base, l.size), concat(a, b));
    EXPECT_EQ(d.opened, (std::vector<std::u16string>{u"EFI\\a.img", u"EFI\\b.img"}));
    EXPECT_EQ(d.open_files, 0);
    EXPECT_TRUE(d.events.empty()); // files are not measured
    EXPECT_EQ(fw.live_pages.size(), 1u);
    // 5000 bytes already need two pages, and the 8000 bytes of both files still fit in their 8192.
    EXPECT_EQ(fw.live_pages[l.base].pages, 2u);
}

TEST_P(FileLoad, BufferGrowsOnlyAcrossPageBoundaries)
{
    // 100 + 200 stays within one page. 4000 + 200 = 4200 passes 4096, so the second file needs a
    // new buffer. 4096 fills its page exactly, so a single further byte forces the second
    // allocation.
    struct c {
        size_t first, second;
        unsigned allocations;
    } cases[] = {{100, 200, 1}, {4000, 200, 2}, {4096, 1, 2}, {0, 0, 0}};
    for (auto &k : cases) {
        data_reset();
        fake_efi fw(GetParam());
        fake_efi_data d(fw);
        std::vector<u8> a = bytes(k.first, 3), b = bytes(k.second, 4);
        d.add_volume({{u"a", a}, {u"b", b}}, true);
        fw.set_load_options(u"initrd=a initrd=b");
        loaded l = load(fw);
        EXPECT_EQ(fw.count(FAKE_BS_ALLOCATE_PAGES), k.allocations) << k.first << "+" << k.second;
        if (k.first + k.second == 0) {
            // Only empty files: no buffer, nothing loaded.
            EXPECT_EQ(l.status, EFI_NOT_READY);
            EXPECT_EQ(l.base, 0u);
            EXPECT_EQ(l.size, 0u);
            continue;
        }
        ASSERT_EQ(l.status, EFI_SUCCESS);
        EXPECT_EQ(data_read(l.base, l.size), concat(a, b));
        EXPECT_EQ(fw.live_pages.size(), 1u) << "the old buffer is released";
    }
}

TEST_P(FileLoad, ReadsInChunksUnlessNochunk)
{
    for (bool nochunk : {false, true}) {
        data_reset();
        fake_efi fw(GetParam(), 16ull << 20);
        fake_efi_data d(fw);
        // 0x280000 bytes are 2.5 MiB: two full chunks of 1 MiB and a rest of 512 KiB, or a single
        // request when chunking is off.
        std::vector<u8> big = bytes(0x280000, 9);
        d.add_volume({{u"big", big}}, true);
        fw.set_load_options(u"initrd=big");
        // A global of the loader, so it is set explicitly in each pass and before load().
        efi_nochunk = nochunk;
        loaded l = load(fw);
        ASSERT_EQ(l.status, EFI_SUCCESS);
        EXPECT_EQ(data_read(l.base, l.size), big);
        std::vector<u64> want = nochunk ? std::vector<u64>{0x280000} : std::vector<u64>{0x100000, 0x100000, 0x80000};
        EXPECT_EQ(d.read_requests, want);
    }
}

TEST_P(FileLoad, OptionSearchRules)
{
    std::u16string long_name(300, u'x');
    // The prefix is found anywhere in the text, not just at the start of a word, which is why
    // "xinitrd=a" loads "a". The names in opened serve twice: as the expected list of opens and as
    // the files put on the volume.
    struct c {
        const char *name;
        std::u16string options;
        std::vector<std::u16string> opened;
    } cases[] = {
        {"last text names no file", u"quiet initrd=", {}},
        {"inside a longer word", u"xinitrd=a", {u"a"}},
        // All seven units count: options that share only a beginning with
        // the prefix name no file.
        {"near misses", u"init=/sbin/x initr=a initrd a Initrd=a initrd:a initrdx=a", {}},
        {"ends at NUL, LF and space; tab kept", u"initrd=a\nz initrd=b\tc initrd=d e", {u"a", u"b\tc", u"d"}},
        {"leading slashes skipped", u"initrd=//\\\\a", {u"a"}},
        {"a name is cut after 255 units", u"initrd=" + long_name, {std::u16string(255, u'x')}},
    };
    for (auto &k : cases) {
        data_reset();
        fake_efi fw(GetParam());
        fake_efi_data d(fw);
        std::map<std::u16string, std::vector<u8>> files;
        for (auto &n : k.opened)
            files[n] = bytes(10, 1);
        // Only the expected names exist, so a name cut at the wrong place fails to open and
        // changes the status too.
        d.add_volume(files, true);
        fw.set_load_options(k.options);
        loaded l = load(fw);
        EXPECT_EQ(d.opened, k.opened) << k.name;
        EXPECT_EQ(l.status, k.opened.empty() ? EFI_NOT_READY : EFI_SUCCESS) << k.name;
        // Each file holds 10 bytes, so the three names of the separator case must give 30.
        EXPECT_EQ(l.size, 10 * k.opened.size()) << k.name;
    }
}

TEST_P(FileLoad, DevicePathTextNamesAnotherVolume)
{
    fake_efi fw(GetParam());
    fake_efi_data d(fw);
    d.enable_text_to_path();
    // The two files share a name but differ in length and content, so the loaded bytes tell which
    // volume was used.
    std::vector<u8> own = bytes(10, 1), other = bytes(20, 2);
    d.add_volume({{u"\\EFI\\c.img", own}}, true);
    std::vector<u8> disk = fake_efi_data::node(1, 1, {0, 1, 2, 3, 4, 5}); // some hardware node
    std::vector<u8> end = fake_efi_data::end_node();
    // This volume is known by the hardware node alone. The path below has the same node followed
    // by a file node: the first part selects the volume, the rest names the file on it.
    d.add_volume({{u"\\EFI\\c.img", other}}, false, concat(disk, end));
    std::vector<u8> path = concat(concat(disk, fake_efi_data::file_node(u"/EFI/c.img")), end);
    d.text_paths[u"HW(0)/EFI/c.img"] = path;
    fw.set_load_options(u"initrd=HW(0)/EFI/c.img");
    loaded l = load(fw);
    ASSERT_EQ(l.status, EFI_SUCCESS);
    EXPECT_EQ(data_read(l.base, l.size), other);
    // The file node's name, with '/' turned into '\'.
    EXPECT_EQ(d.opened, (std::vector<std::u16string>{u"\\EFI\\c.img"}));
    EXPECT_EQ(d.open_files, 0);
}

TEST_P(FileLoad, VolumeFallbacks)
{
    // A text that leads to no file system, and a named volume that cannot
    // be opened with "unsupported": both take the image's own volume.
    for (bool named_refuses : {false, true}) {
        data_reset();
        fake_efi fw(GetParam());
        fake_efi_data d(fw);
        d.enable_text_to_path();
        std::vector<u8> own = bytes(10, 1);
        d.add_volume({{u"a", own}}, true);
        std::vector<u8> disk = fake_efi_data::node(1, 1, {7});
        d.add_volume({{u"a", bytes(20, 2)}}, false, concat(disk, fake_efi_data::end_node()));
        if (named_refuses) {
            // Index 1 is the volume added second, the one the text path leads to. In the other
            // pass "a" has no text path at all.
            d.volumes[1].open_volume_status = EFI_UNSUPPORTED;
            d.text_paths[u"a"] = concat(concat(disk, fake_efi_data::file_node(u"a")), fake_efi_data::end_node());
        }
        fw.set_load_options(u"initrd=a");
        loaded l = load(fw);
        ASSERT_EQ(l.status, EFI_SUCCESS) << named_refuses;
        EXPECT_EQ(data_read(l.base, l.size), own);
        // The refused open is reported even though the load then succeeds from the image's volume.
        EXPECT_EQ(fw.console_text(), named_refuses ? data_lines({EFI_MSG_OPEN_VOLUME}) : "");
    }
}

// Each failure: its status, its messages, nothing open, nothing allocated.
TEST_P(FileLoad, FailurePaths)
{
    // Ways to arrange the fakes so that the failure arises by itself; NONE leaves it to the
    // injected status.
    enum setup { NONE, NO_OWN_FS, BAD_NODE, READ_NOTHING, READ_TOO_MUCH, SECOND_MISSING, NAMED_DEVICE_ERROR };
    struct c {
        const char *name;
        setup how;
        // Service 0 injects nothing. The table exists before any fake does, so the service numbers
        // held by d are looked up in each pass.
        unsigned service, nth;
        efi_status_t inject, expect;
        std::vector<std::string> messages;
    } cases[] = {
        {"image device without file system", NO_OWN_FS, 0, 0, 0, EFI_UNSUPPORTED, {EFI_MSG_FS_PROTO}},
        {"handle protocol fails", NONE, FAKE_BS_HANDLE_PROTOCOL, 1, EFI_DEVICE_ERROR, EFI_DEVICE_ERROR,
         {EFI_MSG_FS_PROTO}},
        {"open volume", NONE, 1001, 1, EFI_DEVICE_ERROR, EFI_DEVICE_ERROR, {EFI_MSG_OPEN_VOLUME}},
        {"named volume fails otherwise", NAMED_DEVICE_ERROR, 0, 0, 0, EFI_DEVICE_ERROR, {EFI_MSG_OPEN_VOLUME}},
        {"open file", SECOND_MISSING, 0, 0, 0, EFI_NOT_FOUND, {"\x01" "3ERROR: Failed to open file: b\n"}},
        {"file info", NONE, 1002, 1, EFI_DEVICE_ERROR, EFI_DEVICE_ERROR, {EFI_MSG_FILE_INFO}},
        {"allocation", NONE, FAKE_BS_ALLOCATE_PAGES, 2, EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES,
         {EFI_MSG_FILE_MEMORY}},
        {"read", NONE, 1003, 2, EFI_DEVICE_ERROR, EFI_DEVICE_ERROR, {EFI_MSG_READ_FILE}},
        {"read delivers nothing", READ_NOTHING, 0, 0, 0, EFI_LOAD_ERROR, {EFI_MSG_READ_FILE}},
        {"read claims more than asked", READ_TOO_MUCH, 0, 0, 0, EFI_LOAD_ERROR, {EFI_MSG_READ_FILE}},
        {"unexpected node", BAD_NODE, 0, 0, 0, EFI_LOAD_ERROR, {"\x01" "4WARNING: Unexpected device path node type: (4, 3)\n"}},
    };
    for (auto &k : cases) {
        data_reset();
        fake_efi fw(GetParam());
        fake_efi_data d(fw);
        // 5000 bytes take two pages and both files together, 10000 bytes, take three. The second
        // allocation therefore happens while the first buffer is live, and its failure shows
        // whether that buffer is released.
        std::map<std::u16string, std::vector<u8>> files = {{u"a", bytes(5000, 1)}, {u"b", bytes(5000, 2)}};
        if (k.how == SECOND_MISSING)
            files.erase(u"b");
        d.add_volume(files, k.how != NO_OWN_FS);
        // The image's device becomes a handle that carries no file system, although a volume with
        // the files exists.
        if (k.how == NO_OWN_FS)
            d.set_image_device((u64)(uptr)fw.image_handle());
        // Only "b" gets a text path, so "a" is loaded from the image's volume first and the
        // failure meets a buffer already in use.
        if (k.how == BAD_NODE || k.how == NAMED_DEVICE_ERROR) {
            d.enable_text_to_path();
            std::vector<u8> disk = fake_efi_data::node(1, 1, {7});
            d.add_volume(files, false, concat(disk, fake_efi_data::end_node()));
            // A vendor media node, type 4 and subtype 3, stands where the loader expects a file
            // node.
            std::vector<u8> next = k.how == BAD_NODE ? fake_efi_data::vendor_node(KESTU_EFI_INITRD_MEDIA_GUID)
                                                     : fake_efi_data::file_node(u"b");
            d.text_paths[u"b"] = concat(concat(disk, next), fake_efi_data::end_node());
            if (k.how == NAMED_DEVICE_ERROR)
                d.volumes[1].open_volume_status = EFI_DEVICE_ERROR;
        }
        if (k.how == READ_NOTHING || k.how == READ_TOO_MUCH) {
            // The local enumerators hide none of the fake's: these are two separate enums with
            // equal names, hence the qualification.
            d.read_fault_kind = k.how == READ_NOTHING ? fake_efi_data::READ_NOTHING : fake_efi_data::READ_TOO_MUCH;
            d.read_fault_from = 2;
        }
        fw.set_load_options(u"initrd=a initrd=b");
        // Stand-ins for the file system's services: 1001 OpenVolume, 1002
        // GetInfo, 1003 Read.
        unsigned service = k.service == 1001   ? d.open_volume_service
                           : k.service == 1002 ? d.file_get_info_service
                           : k.service == 1003 ? d.file_read_service
                                               : k.service;
        unsigned nth = k.nth;
        // Overrides the 1 in the table, so that the failure comes after one file has been loaded.
        if (k.service == 1001 || k.service == 1002)
            nth = 2; // the second file
        if (service)
            fw.fail(service, nth, k.inject);
        loaded l = load(fw);
        EXPECT_EQ(l.status, k.expect) << k.name;
        EXPECT_TRUE(fw.live_pages.empty()) << k.name;
        EXPECT_TRUE(fw.live_pool.empty()) << k.name;
        EXPECT_EQ(d.open_files, 0) << k.name;
        std::string want;
        for (auto &m : k.messages)
            want += data_lines({m.c_str()});
        // The whole console text is compared, so an additional message fails the case as well.
        EXPECT_EQ(fw.console_text(), want) << k.name;
    }
}

TEST_P(FileLoad, SoftLimitFirstThenHardOnlyWhenOutOfResources)
{
    for (efi_status_t first : {EFI_OUT_OF_RESOURCES, EFI_DEVICE_ERROR}) {
        data_reset();
        fake_efi fw(GetParam());
        fake_efi_data d(fw);
        d.add_volume({{u"a", bytes(100, 1)}}, true);
        fw.set_load_options(u"initrd=a");
        // Only the first allocation fails; a second attempt, if there is one, succeeds.
        fw.fail(FAKE_BS_ALLOCATE_PAGES, 1, first);
        u64 soft = 0x7fffffff;
        loaded l = load(fw, soft, ~0ull);
        int i1 = fw.index_of(FAKE_BS_ALLOCATE_PAGES, 1);
        ASSERT_GE(i1, 0);
        // The second attempt (below the hard limit) comes only after "out
        // of resources".
        if (first == EFI_OUT_OF_RESOURCES) {
            ASSERT_EQ(l.status, EFI_SUCCESS);
            EXPECT_EQ(fw.count(FAKE_BS_ALLOCATE_PAGES), 2u);
        } else {
            EXPECT_EQ(l.status, EFI_DEVICE_ERROR);
            EXPECT_EQ(fw.count(FAKE_BS_ALLOCATE_PAGES), 1u);
        }
    }
}

TEST_P(FileLoad, NullOutputsAreRefused)
{
    fake_efi fw(GetParam());
    void *image = image_of(fw);
    // Starts as success, so the refusal must really be written.
    efi_status_t st = EFI_SUCCESS;
    u64 v = 0;
    fw.run([&] { st = efi_load_cmdline_files(image, kInitrd, 14, ~0ull, ~0ull, nullptr, &v); });
    EXPECT_EQ(st, EFI_INVALID_PARAMETER);
    fw.run([&] { st = efi_load_cmdline_files(image, kInitrd, 14, ~0ull, ~0ull, &v, nullptr); });
    EXPECT_EQ(st, EFI_INVALID_PARAMETER);
    // The arguments are checked before any firmware service is called.
    EXPECT_TRUE(fw.calls.empty());
}

} // namespace
