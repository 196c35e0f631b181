// Models of the firmware services behind the stub's data steps. See
// fake_efi_data.h.
#include "fakes/efi/fake_efi_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace {

// Field offsets of EFI_LOADED_IMAGE_PROTOCOL's DeviceHandle per width.
constexpr u64 kDeviceHandle64 = 0x18, kDeviceHandle32 = 0x0c;
// Counted over the Read calls of all files together: the first 4096 are served and the next one is
// refused with a device error.
constexpr size_t kReadLimit = 4096;

// Lets a name given as "\EFI\a.img" match one given as "EFI\a.img". Separators further in are left
// alone, so "a\b" and "a/b" stay different names, and so do names that differ in case.
std::u16string without_leading_separators(const std::u16string &s)
{
    size_t i = 0;
    while (i < s.size() && (s[i] == u'\\' || s[i] == u'/'))
        i++;
    return s.substr(i);
}

// Copies 16-bit units until the NUL, which is not stored. Address 0 yields an empty string.
std::u16string read_text(u64 addr)
{
    std::u16string s;
    for (const u16 *p = (const u16 *)(uptr)addr; p && *p; p++)
        s.push_back((char16_t)*p);
    return s;
}

// Length of a device path up to (not including) its end node.
size_t path_body(const u8 *p)
{
    size_t n = 0;
    for (;;) {
        const efi_device_path_node *node = (const efi_device_path_node *)(p + n);
        // A node's length counts its own 4-byte header, so a smaller value cannot be stepped over;
        // a length of 0 would keep the loop on the same node forever.
        if (node->type == EFI_DEV_END_PATH || node->length < 4)
            return n;
        n += node->length;
    }
}

} // namespace

// The buffer starts zeroed and one unit longer than the text, so the copy leaves the terminator in
// place: "ab" gives 6 bytes, the last two 0.
std::vector<u8> fake_utf16_bytes(const std::u16string &s)
{
    std::vector<u8> b((s.size() + 1) * 2, 0);
    std::memcpy(b.data(), s.data(), s.size() * 2);
    return b;
}

std::vector<u8> fake_efi_data::node(u8 type, u8 sub_type, const std::vector<u8> &body)
{
    // The length field includes the 4-byte header and is stored low byte first. A 300-byte body
    // gives 304 = 0x130, written as 0x30, 0x01.
    std::vector<u8> n = {type, sub_type, (u8)((body.size() + 4) & 0xff), (u8)((body.size() + 4) >> 8)};
    n.insert(n.end(), body.begin(), body.end());
    return n;
}

std::vector<u8> fake_efi_data::vendor_node(const efi_guid_t &guid)
{
    const u8 *g = (const u8 *)&guid;
    // 16 GUID bytes after the 4-byte header make a 20-byte node. No end node is added here;
    // callers that need a complete path append end_node() themselves.
    return node(EFI_DEV_MEDIA, EFI_DEV_MEDIA_VENDOR, std::vector<u8>(g, g + 16));
}

std::vector<u8> fake_efi_data::file_node(const std::u16string &name)
{
    return node(EFI_DEV_MEDIA, EFI_DEV_MEDIA_FILE, fake_utf16_bytes(name));
}

std::vector<u8> fake_efi_data::end_node() { return node(EFI_DEV_END_PATH, EFI_DEV_END_ENTIRE, {}); }

// The services registered by this class capture this, so the object must stay alive and at the
// same address for as long as the firmware may call them.
fake_efi_data::fake_efi_data(fake_efi &fw) : fw_(fw)
{
    // Scratch cell for protocol lookups, 8 bytes so that a pointer of either width fits.
    // locate_device_path and loaded_image both overwrite it, so its content holds only until the
    // next lookup.
    slot_ = fw_.firmware_alloc(8, 8);
    guid_slot_ = fw_.firmware_alloc(16, 8);
    unsigned ldp = fw_.add_function("LocateDevicePath", "ppp", [this](const u64 *a) { return locate_device_path(a); });
    fw_.set_boot_service(EFI_BS_LOCATE_DEVICE_PATH, ldp);
}

void fake_efi_data::set_device_path(u64 handle, const std::vector<u8> &path)
{
    // Replaces an earlier path of the same handle. The path alone does not make the handle
    // findable: the lookup also requires the requested protocol on it.
    paths_[handle] = path;
}

// Picks the handle whose path is the longest prefix of the requested one. On success the caller's
// path pointer is moved past the matched part; on failure neither output is written.
efi_status_t fake_efi_data::locate_device_path(const u64 *a)
{
    if (!a[0] || !a[1] || !a[2])
        return EFI_INVALID_PARAMETER;
    u64 dp = fw_.read_uintn(a[1]);
    if (!dp)
        return EFI_INVALID_PARAMETER;
    const u8 *want = (const u8 *)(uptr)dp;
    size_t want_len = path_body(want);
    u64 best = 0;
    size_t best_len = 0;
    bool found = false;
    for (auto &[handle, path] : paths_) {
        // Used as a test for the protocol; the interface pointer it leaves in slot_ is not read.
        if (fw_.handle_protocol(handle, a[0], slot_) != EFI_SUCCESS)
            continue;
        size_t len = path_body(path.data());
        // A byte comparison is enough to match whole nodes: equal bytes include equal length
        // fields, so a matching prefix ends on a node boundary. A path holding just an end node
        // has length 0 and matches any request.
        if (len > want_len || std::memcmp(path.data(), want, len) != 0)
            continue;
        // The found flag lets a match of length 0 count. Between equal lengths the first one
        // stays, which is the lowest handle, since the map is ordered.
        if (!found || len > best_len) {
            found = true;
            best = handle;
            best_len = len;
        }
    }
    if (!found)
        return EFI_NOT_FOUND;
    // For the 20-byte vendor node of the initrd, an exact match advances the pointer by 20, onto
    // the end node. A partial match leaves it at the first node that was not matched.
    fw_.write_ptr(a[1], dp + best_len);
    fw_.write_ptr(a[2], best);
    return EFI_SUCCESS;
}

// Puts LoadFile2 on a new handle whose path is the initrd vendor node, so that a caller reaches it
// through LocateDevicePath. The service reads the loader fields at call time; a test can change
// them after this call.
u64 fake_efi_data::add_initrd_loader(std::vector<u8> data)
{
    loader.data = std::move(data);
    load_file_service = fw_.add_function("LoadFile2.LoadFile", "ppipp", [this](const u64 *a) -> efi_status_t {
        u64 size_ptr = a[3], buffer = a[4];
        if (!size_ptr)
            return EFI_INVALID_PARAMETER;
        u64 room = fw_.read_uintn(size_ptr);
        // A null buffer or too little room counts as the size probe. With 3 bytes of data and room
        // for 2, the size becomes 3 and probe_status is returned, even if load_status is set to
        // fail.
        if (!buffer || room < loader.data.size()) {
            fw_.write_uintn(size_ptr, loader.data.size());
            return loader.probe_status;
        }
        if (loader.load_status != EFI_SUCCESS) {
            if (loader.load_size_written)
                fw_.write_uintn(size_ptr, loader.load_size);
            return loader.load_status;
        }
        std::memcpy((void *)(uptr)buffer, loader.data.data(), loader.data.size());
        // With load_size_written the reported size may differ from the bytes copied, which models
        // a loader that succeeds but gives a wrong length.
        fw_.write_uintn(size_ptr, loader.load_size_written ? loader.load_size : loader.data.size());
        return EFI_SUCCESS;
    });
    // The LoadFile2 protocol consists of a single function pointer, so this cell is the whole
    // record.
    u64 p = fw_.firmware_alloc(8, 8);
    if (fw_.width() == 64)
        *(u64 *)(uptr)p = fw_.entry_of(load_file_service);
    else
        *(u32 *)(uptr)p = (u32)fw_.entry_of(load_file_service);
    // The protocol must be on the handle as well as the path set below, since locate_device_path
    // skips handles without it.
    u64 handle = fw_.install_protocol(EFI_LOAD_FILE2_PROTOCOL_GUID, p);
    std::vector<u8> path = vendor_node(KESTU_EFI_INITRD_MEDIA_GUID);
    std::vector<u8> end = end_node();
    path.insert(path.end(), end.begin(), end.end());
    set_device_path(handle, path);
    return handle;
}

// Asks the firmware for the record on each call instead of caching its address. It goes through
// slot_, so it overwrites the result of any earlier lookup there.
u64 fake_efi_data::loaded_image() const
{
    efi_guid_t guid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
    std::memcpy((void *)(uptr)guid_slot_, &guid, 16);
    fw_.handle_protocol((u64)(uptr)fw_.image_handle(), guid_slot_, slot_);
    return fw_.read_uintn(slot_);
}

void fake_efi_data::set_image_device(u64 handle)
{
    // The field is one native word wide. Its offset follows from the revision, parent handle and
    // system table before it: 4 + 4 padding + 8 + 8 = 0x18, or 4 + 4 + 4 = 0x0c with 32-bit
    // pointers.
    fw_.write_uintn(loaded_image() + (fw_.width() == 64 ? kDeviceHandle64 : kDeviceHandle32), handle);
}

void fake_efi_data::set_raw_load_options(u64 address, u32 size)
{
    // Address and size are stored unchecked and independently, so a test can pair a null address
    // with a nonzero size.
    u64 li = loaded_image();
    if (fw_.width() == 64) {
        ((efi_loaded_image_64_t *)(uptr)li)->load_options = address;
        ((efi_loaded_image_64_t *)(uptr)li)->load_options_size = size;
    } else {
        ((efi_loaded_image_32_t *)(uptr)li)->load_options = (u32)address;
        ((efi_loaded_image_32_t *)(uptr)li)->load_options_size = size;
    }
}

// Builds the protocol record the caller will hold and registers its address in files_, which is
// how the file services recognise it. A null f makes a volume root. The service ids must already
// be set, as add_volume does before a volume can be opened.
u64 fake_efi_data::make_file(const volume_model *v, const file_model *f)
{
    (void)v;
    bool w64 = fw_.width() == 64;
    // Sized for the 64-bit layout in both widths; the 32-bit record uses the front of it.
    u64 p = fw_.firmware_alloc(sizeof(efi_file_protocol_64_t), 8);
    if (w64) {
        auto *r = (efi_file_protocol_64_t *)(uptr)p;
        r->revision = 0x00010000;
        r->open = fw_.entry_of(file_open_service);
        r->close = fw_.entry_of(file_close_service);
        r->read = fw_.entry_of(file_read_service);
        r->get_info = fw_.entry_of(file_get_info_service);
    } else {
        auto *r = (efi_file_protocol_32_t *)(uptr)p;
        r->revision = 0x00010000;
        r->open = (u32)fw_.entry_of(file_open_service);
        r->close = (u32)fw_.entry_of(file_close_service);
        r->read = (u32)fw_.entry_of(file_read_service);
        r->get_info = (u32)fw_.entry_of(file_get_info_service);
    }
    files_[p] = {f, 0, f == nullptr};
    // Roots count too, so a caller must close the volume as well as its files to bring this back
    // to 0.
    open_files++;
    return p;
}

u64 fake_efi_data::add_volume(const std::map<std::u16string, std::vector<u8>> &files, bool own, std::vector<u8> path)
{
    // The file services are registered once, with the first volume, and shared by later ones; the
    // id being nonzero marks that as done. Calls are told apart by the record address in a[0].
    if (!open_volume_service) {
        open_volume_service = fw_.add_function("SimpleFileSystem.OpenVolume", "pp", [this](const u64 *a) -> efi_status_t {
            for (auto &v : volumes)
                if (v.fs == a[0]) {
                    if (v.open_volume_status != EFI_SUCCESS)
                        return v.open_volume_status;
                    if (!a[1])
                        return EFI_INVALID_PARAMETER;
                    fw_.write_ptr(a[1], make_file(&v, nullptr));
                    // For a root, position holds the index of its volume instead of a read offset.
                    // An index stays valid when a later add_volume makes the vector reallocate,
                    // where a pointer to the element would not.
                    files_[fw_.read_uintn(a[1])].position = (u64)(&v - volumes.data());
                    return EFI_SUCCESS;
                }
            return EFI_INVALID_PARAMETER;
        });
        file_open_service = fw_.add_function("File.Open", "pppqq", [this](const u64 *a) -> efi_status_t {
            auto it = files_.find(a[0]);
            // Just roots can be opened from, because the volume is looked up through the index
            // kept in their position.
            if (it == files_.end() || !it->second.directory)
                return EFI_INVALID_PARAMETER;
            std::u16string name = read_text(a[2]);
            // Logged before the mode and name checks, so refused and missing names appear in the
            // list as well.
            opened.push_back(name);
            if (a[3] != EFI_FILE_MODE_READ)
                return EFI_WRITE_PROTECTED;
            volume_model &v = volumes[it->second.position];
            // A scan instead of a map lookup, because either spelling may or may not begin with a
            // separator.
            for (auto &[fname, f] : v.files)
                if (without_leading_separators(fname) == without_leading_separators(name)) {
                    fw_.write_ptr(a[1], make_file(&v, &f));
                    return EFI_SUCCESS;
                }
            return EFI_NOT_FOUND;
        });
        file_close_service = fw_.add_function("File.Close", "p", [this](const u64 *a) -> efi_status_t {
            // Erasing the entry makes later calls with this record fail, and a second Close is
            // reported as a test error.
            if (!files_.erase(a[0])) {
                fw_.error("Close of a file that is not open");
                return EFI_INVALID_PARAMETER;
            }
            open_files--;
            return EFI_SUCCESS;
        });
        file_read_service = fw_.add_function("File.Read", "ppp", [this](const u64 *a) -> efi_status_t {
            auto it = files_.find(a[0]);
            if (it == files_.end() || it->second.directory || !a[1])
                return EFI_INVALID_PARAMETER;
            u64 ask = fw_.read_uintn(a[1]);
            read_requests.push_back(ask);
            // A reader that never stops is stopped here, as a failure.
            if (read_requests.size() > kReadLimit) {
                fw_.error("more than " + std::to_string(kReadLimit) + " Read calls");
                return EFI_DEVICE_ERROR;
            }
            open_file &f = it->second;
            // Cuts the request at the end of the file. With 10 bytes of data and position 8,
            // asking for 4 delivers 2; the next Read delivers 0 with success, which is how EFI
            // signals end of file.
            u64 n = std::min<u64>(ask, f.file->data.size() - f.position);
            // The counter runs across all files and advances even with no fault chosen, so
            // read_fault_from counts from the first Read of this object.
            if (++reads_ >= read_fault_from && read_fault_kind != READ_OK) {
                // A faulty Read still returns success, copies nothing and leaves the position
                // alone. READ_TOO_MUCH claims one byte more than asked: a request for 512 reports
                // 513.
                fw_.write_uintn(a[1], read_fault_kind == READ_NOTHING ? 0 : ask + 1);
                return EFI_SUCCESS;
            }
            std::memcpy((void *)(uptr)a[2], f.file->data.data() + f.position, n);
            f.position += n;
            fw_.write_uintn(a[1], n);
            return EFI_SUCCESS;
        });
        file_get_info_service = fw_.add_function("File.GetInfo", "pppp", [this](const u64 *a) -> efi_status_t {
            auto it = files_.find(a[0]);
            if (it == files_.end() || !a[1] || !a[2])
                return EFI_INVALID_PARAMETER;
            efi_guid_t id = EFI_FILE_INFO_ID;
            if (!fake_efi_guid_equal(*(const efi_guid_t *)(uptr)a[1], id))
                return EFI_UNSUPPORTED;
            const u16 name[] = {'f', 0};
            u64 need = sizeof(efi_file_info_t) + sizeof name;
            u64 room = fw_.read_uintn(a[2]);
            // Written before the room check, so a caller that passed too small a buffer learns the
            // size to allocate.
            fw_.write_uintn(a[2], need);
            if (room < need)
                return EFI_BUFFER_TOO_SMALL;
            efi_file_info_t info{};
            info.size = need;
            info.file_size = it->second.file ? it->second.file->data.size() : 0;
            info.physical_size = info.file_size;
            // 0x10 is the EFI directory attribute.
            info.attribute = it->second.directory ? 0x10 : 0;
            std::memcpy((void *)(uptr)a[3], &info, sizeof info);
            std::memcpy((void *)(uptr)(a[3] + sizeof info), name, sizeof name);
            return EFI_SUCCESS;
        });
    }
    volume_model v;
    for (auto &[name, data] : files)
        v.files[name] = {data};
    v.fs = fw_.firmware_alloc(sizeof(efi_simple_file_system_64_t), 8);
    if (fw_.width() == 64)
        ((efi_simple_file_system_64_t *)(uptr)v.fs)->open_volume = fw_.entry_of(open_volume_service);
    else
        ((efi_simple_file_system_32_t *)(uptr)v.fs)->open_volume = (u32)fw_.entry_of(open_volume_service);
    v.handle = fw_.install_protocol(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, v.fs);
    if (path.empty()) {
        // A hardware node of its own (a device path is never empty).
        path = node(1, 0x7e, {(u8)v.handle, (u8)(v.handle >> 8), (u8)(v.handle >> 16)});
        std::vector<u8> end = end_node();
        path.insert(path.end(), end.begin(), end.end());
    }
    set_device_path(v.handle, path);
    if (own)
        set_image_device(v.handle);
    // Appending keeps the indices held by roots that are already open.
    volumes.push_back(std::move(v));
    return volumes.back().handle;
}

void fake_efi_data::enable_text_to_path()
{
    // This service returns a pointer, not a status, so the lambda hands the new path's address
    // back through the status type.
    text_to_path_service = fw_.add_function("DevicePathFromText.ConvertTextToDevicePath", "p",
                                            [this](const u64 *a) -> efi_status_t {
                                                std::u16string text = read_text(a[0]);
                                                auto it = text_paths.find(text);
                                                std::vector<u8> path;
                                                if (it != text_paths.end()) {
                                                    path = it->second;
                                                } else {
                                                    // An unknown text becomes one file node holding it
                                                    // whole, separators included; it is not split into a
                                                    // node per component.
                                                    path = file_node(text);
                                                    std::vector<u8> end = end_node();
                                                    path.insert(path.end(), end.begin(), end.end());
                                                }
                                                u64 p = fw_.firmware_alloc(path.size(), 8);
                                                std::memcpy((void *)(uptr)p, path.data(), path.size());
                                                return p;
                                            });
    u64 p = fw_.firmware_alloc(16, 8);
    if (fw_.width() == 64)
        ((efi_device_path_from_text_64_t *)(uptr)p)->convert_text_to_device_path = fw_.entry_of(text_to_path_service);
    else
        ((efi_device_path_from_text_32_t *)(uptr)p)->convert_text_to_device_path =
            (u32)fw_.entry_of(text_to_path_service);
    fw_.install_protocol(EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL_GUID, p);
}

namespace {

// HashLogExtendEvent(This, Flags, Address, Length, Event): the call
// recorded, the event record copied by its own Size field.
efi_status_t record_event(fake_efi &fw, std::vector<fake_measured_event> &events, unsigned service,
                          efi_status_t result, const u64 *a)
{
    if (!a[4])
        return EFI_INVALID_PARAMETER;
    // Address 0 is accepted with length 0, which records an event with empty data.
    if (!a[2] && a[3]) {
        fw.error("HashLogExtendEvent of " + std::to_string(a[3]) + " bytes at address 0");
        return EFI_INVALID_PARAMETER;
    }
    fake_measured_event e;
    e.protocol = service;
    e.flags = a[1];
    const u8 *data = (const u8 *)(uptr)a[2];
    e.data.assign(data, data + a[3]);
    u32 size;
    // The size is the record's first field and is copied out bytewise, so the record need not be
    // aligned.
    std::memcpy(&size, (const void *)(uptr)a[4], 4);
    // The lower bound ensures a complete fixed part; the upper one keeps a garbage size from
    // driving a huge copy.
    if (size < sizeof(efi_tagged_event_record) || size > 4096) {
        fw.error("event record of an impossible size");
        return EFI_INVALID_PARAMETER;
    }
    const u8 *r = (const u8 *)(uptr)a[4];
    e.record.assign(r, r + size);
    events.push_back(std::move(e));
    // The call is recorded even when the configured result is a failure, so a test can check what
    // was passed in both cases.
    return result;
}

// Looks the log up by the format in a[1]. An unlisted format is an invalid parameter, and a
// configured failure returns before the outputs are touched.
efi_status_t serve_log(fake_efi &fw, const std::map<u32, fake_event_log> &logs, const u64 *a)
{
    auto it = logs.find((u32)a[1]);
    if (it == logs.end())
        return EFI_INVALID_PARAMETER;
    if (it->second.status != EFI_SUCCESS)
        return it->second.status;
    // EFI_PHYSICAL_ADDRESS outputs: 8 bytes in both widths.
    std::memcpy((void *)(uptr)a[2], &it->second.location, 8);
    std::memcpy((void *)(uptr)a[3], &it->second.last_entry, 8);
    // The truncation flag is optional here; when asked for, it reports a complete log.
    if (a[4])
        *(u8 *)(uptr)a[4] = 0;
    (void)fw;
    return EFI_SUCCESS;
}

} // namespace

void fake_efi_data::enable_tcg2()
{
    tcg2_log_service = fw_.add_function("TCG2.GetEventLog", "pippp",
                                        [this](const u64 *a) { return serve_log(fw_, tcg2_logs, a); });
    // The id is read from the member when the service runs, since it is assigned only after
    // add_function returns. In the signature, q stands at the 64-bit parameters: flags, address
    // and length.
    tcg2_hash_service = fw_.add_function("TCG2.HashLogExtendEvent", "pqqqp", [this](const u64 *a) {
        return record_event(fw_, events, tcg2_hash_service, hash_status, a);
    });
    u64 p = fw_.firmware_alloc(sizeof(efi_tcg2_protocol_64_t), 8);
    if (fw_.width() == 64) {
        auto *t = (efi_tcg2_protocol_64_t *)(uptr)p;
        t->get_event_log = fw_.entry_of(tcg2_log_service);
        t->hash_log_extend_event = fw_.entry_of(tcg2_hash_service);
    } else {
        auto *t = (efi_tcg2_protocol_32_t *)(uptr)p;
        t->get_event_log = (u32)fw_.entry_of(tcg2_log_service);
        t->hash_log_extend_event = (u32)fw_.entry_of(tcg2_hash_service);
    }
    fw_.install_protocol(EFI_TCG2_PROTOCOL_GUID, p);
}

void fake_efi_data::enable_cc()
{
    cc_log_service = fw_.add_function("CC.GetEventLog", "pippp",
                                      [this](const u64 *a) { return serve_log(fw_, cc_logs, a); });
    cc_hash_service = fw_.add_function("CC.HashLogExtendEvent", "pqqqp", [this](const u64 *a) {
        // Goes into the same events list as the TCG2 calls, in call order; the service id in
        // protocol tells the two apart.
        return record_event(fw_, events, cc_hash_service, hash_status, a);
    });
    cc_map_service = fw_.add_function("CC.MapPcrToMrIndex", "pip", [this](const u64 *a) -> efi_status_t {
        if (!a[2])
            return EFI_INVALID_PARAMETER;
        // A configured failure leaves the caller's index unwritten.
        if (cc_map_status != EFI_SUCCESS)
            return cc_map_status;
        *(u32 *)(uptr)a[2] = a[1] == 9 ? cc_register : 0;
        return EFI_SUCCESS;
    });
    u64 p = fw_.firmware_alloc(sizeof(efi_cc_protocol_64_t), 8);
    if (fw_.width() == 64) {
        auto *t = (efi_cc_protocol_64_t *)(uptr)p;
        t->get_event_log = fw_.entry_of(cc_log_service);
        t->hash_log_extend_event = fw_.entry_of(cc_hash_service);
        t->map_pcr_to_mr_index = fw_.entry_of(cc_map_service);
    } else {
        auto *t = (efi_cc_protocol_32_t *)(uptr)p;
        t->get_event_log = (u32)fw_.entry_of(cc_log_service);
        t->hash_log_extend_event = (u32)fw_.entry_of(cc_hash_service);
        t->map_pcr_to_mr_index = (u32)fw_.entry_of(cc_map_service);
    }
    fw_.install_protocol(EFI_CC_MEASUREMENT_PROTOCOL_GUID, p);
}
