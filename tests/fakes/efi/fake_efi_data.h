// Models of the firmware services behind the stub's data steps, added to a
// simulated firmware (fake_efi) through its added functions:
//   LocateDevicePath (boot service 20) over the device paths of handles;
//   a loader's EFI_LOAD_FILE2_PROTOCOL on the initrd vendor media path;
//   volumes with EFI_SIMPLE_FILE_SYSTEM_PROTOCOL and their files
//   (Open, Close, Read, GetInfo), the image's own device among them;
//   EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL (a table of texts);
//   EFI_TCG2_PROTOCOL and EFI_CC_MEASUREMENT_PROTOCOL (events recorded,
//   event logs served per format).
//
// Usage:
//   fake_efi fw(width); fake_efi_data d(fw);
//   d.add_initrd_loader({1, 2, 3});
//   u64 vol = d.add_volume({{"\\EFI\\a.img", bytes}}, true);  // the image's own
//   d.enable_tcg2(); ... d.events (HashLogExtendEvent calls)
#pragma once

#include <map>
#include <string>
#include <vector>

#include "efi/efi_data_records.h"
#include "fakes/efi/fake_efi.h"

struct fake_measured_event {
    unsigned protocol;       // the HashLogExtendEvent service id
    u64 flags;
    std::vector<u8> data;    // the bytes hashed
    std::vector<u8> record;  // the event record as passed
};

struct fake_event_log {
    efi_status_t status = EFI_SUCCESS;
    u64 location = 0;
    u64 last_entry = 0;
};

class fake_efi_data {
public:
    explicit fake_efi_data(fake_efi &fw);

    // --- LocateDevicePath and device paths -------------------------------
    // Gives handle a device path (raw bytes, end node included).
    void set_device_path(u64 handle, const std::vector<u8> &path);
    static std::vector<u8> vendor_node(const efi_guid_t &guid);
    static std::vector<u8> file_node(const std::u16string &name);
    static std::vector<u8> end_node();
    static std::vector<u8> node(u8 type, u8 sub_type, const std::vector<u8> &body);

    // --- the loader's initial RAM disk ------------------------------------
    // The size probe answers probe_status; the load copies data (when the
    // buffer is large enough) or answers load_status, writing load_size
    // into the size argument when load_size_written is set.
    struct initrd_loader {
        std::vector<u8> data;
        efi_status_t probe_status = EFI_BUFFER_TOO_SMALL;
        efi_status_t load_status = EFI_SUCCESS;
        bool load_size_written = false;
        u64 load_size = 0;
    };
    initrd_loader loader;
    unsigned load_file_service = 0;
    u64 add_initrd_loader(std::vector<u8> data);

    // --- volumes and files ---------------------------------------------------
    struct file_model {
        std::vector<u8> data;
    };
    struct volume_model {
        u64 handle = 0;
        u64 fs = 0;
        std::map<std::u16string, file_model> files;
        efi_status_t open_volume_status = EFI_SUCCESS;
    };
    std::vector<volume_model> volumes;
    // A volume holding files (names with '\'), on a new handle whose device
    // path is path (a lone end node when empty); own: the image's device.
    u64 add_volume(const std::map<std::u16string, std::vector<u8>> &files, bool own,
                   std::vector<u8> path = {});
    // Read misbehaviour: every Read from the nth (1-based) on delivers
    // read_count bytes (or claims to).
    enum read_fault { READ_OK, READ_NOTHING, READ_TOO_MUCH };
    read_fault read_fault_kind = READ_OK;
    unsigned read_fault_from = 1;
    std::vector<u64> read_requests;     // count asked for, per Read
    std::vector<std::u16string> opened; // names passed to Open
    int open_files = 0;                 // opened and not closed (volumes included)
    unsigned open_volume_service = 0, file_open_service = 0, file_close_service = 0, file_read_service = 0,
             file_get_info_service = 0;

    // --- device path from text ---------------------------------------------------
    // ConvertTextToDevicePath: a text found here gets its path; any other
    // text a lone file-path node of itself.
    std::map<std::u16string, std::vector<u8>> text_paths;
    unsigned text_to_path_service = 0;
    void enable_text_to_path();

    // --- measurement ---------------------------------------------------------------
    std::vector<fake_measured_event> events;
    efi_status_t hash_status = EFI_SUCCESS;
    std::map<u32, fake_event_log> tcg2_logs, cc_logs; // by format
    u32 cc_register = 2;
    efi_status_t cc_map_status = EFI_SUCCESS;
    unsigned tcg2_hash_service = 0, cc_hash_service = 0, cc_map_service = 0, tcg2_log_service = 0,
             cc_log_service = 0;
    void enable_tcg2();
    void enable_cc();

    // The loaded image record of the image handle, its DeviceHandle, and
    // LoadOptions set as they are (a null address with a size included).
    u64 loaded_image() const;
    void set_image_device(u64 handle);
    void set_raw_load_options(u64 address, u32 size);

private:
    u64 slot_ = 0, guid_slot_ = 0;
    efi_status_t locate_device_path(const u64 *a);
    u64 make_file(const volume_model *v, const file_model *f);
    fake_efi &fw_;
    std::map<u64, std::vector<u8>> paths_;
    struct open_file {
        const file_model *file;
        u64 position;
        bool directory;
    };
    std::map<u64, open_file> files_; // by protocol record
    unsigned reads_ = 0;
};

// The raw bytes of a UTF-16 text with its NUL.
std::vector<u8> fake_utf16_bytes(const std::u16string &s);
