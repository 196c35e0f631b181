// Device models on top of the simulated firmware (fake_efi): LocateHandle
// and DisconnectController, timer events and a console input with a key
// queue, graphics output and UGA draw instances, PCI functions with
// configuration words, option ROMs and locations, SMBIOS records, and
// Apple's properties and apple_set_os protocols. Every function is an added
// function of the fake, so calls are logged, can be failed with fw.fail()
// and work in both widths.
//
//   fake_efi fw(32);
//   fake_efi_devices dev(fw);
//   u64 h = dev.add_gop({{1024, 768, 1}}, 0, 0x80000000, true);
//   dev.add_pci({.vendor = 0x8086, .device = 0x100e, .class_word = 0x0200, .bus = 0, .rom = {...}});
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "efi-stub/devices/efi_device_records.h"
#include "fakes/efi/fake_efi.h"

struct fake_gop_mode {
    u32 width, height, format;
    u32 red = 0, green = 0, blue = 0, reserved = 0;
    u32 stride = 0; // PixelsPerScanLine; 0 means the width
};

struct fake_gop {
    u64 handle = 0, iface = 0, mode_record = 0, info = 0;
    std::vector<fake_gop_mode> modes;
    u32 current = 0;
    u64 frame_buffer_base = 0;
    std::vector<u32> set_mode_calls;
    bool set_mode_fails = false;
};

struct fake_pci_function {
    u16 vendor = 0, device = 0, class_word = 0, command = 0;
    u64 segment = 0, bus = 0, dev = 0, function = 0;
    std::vector<u8> rom;
    u64 rom_size = ~0ull;   // RomSize as reported; ~0 means rom.size()
    bool null_rom_image = false;
    // Configuration offsets whose reads fail, and whether writes fail.
    std::vector<u32> failing_reads;
    bool write_fails = false;
    efi_status_t location_status = EFI_SUCCESS;
    // What happened.
    u64 handle = 0, iface = 0;
    unsigned disconnects = 0;
    std::vector<u16> command_writes;
};

class fake_efi_devices {
public:
    explicit fake_efi_devices(fake_efi &fw);
    ~fake_efi_devices();
    fake_efi_devices(const fake_efi_devices &) = delete;
    fake_efi_devices &operator=(const fake_efi_devices &) = delete;

    fake_efi &fw;
    // Service ids of the added functions.
    unsigned locate_handle, disconnect_controller, create_event, set_timer, wait_for_event, close_event;
    unsigned gop_query_mode, gop_set_mode, uga_get_mode, pci_read, pci_write, pci_get_location;
    unsigned read_key_stroke, smbios_get_next, apple_get_all, apple_set_os_version, apple_set_os_vendor;

    // --- graphics ---------------------------------------------------------
    // A GOP on a new handle (or on handle), optionally also console out.
    fake_gop &add_gop(std::vector<fake_gop_mode> modes, u32 current, u64 frame_buffer_base, bool console_out,
                      u64 handle = 0);
    std::deque<fake_gop> gops;
    // A UGA draw instance; pci adds PCI I/O on the same handle.
    u64 add_uga(u32 width, u32 height, bool pci, efi_status_t get_mode = EFI_SUCCESS);

    // --- console input and timers -----------------------------------------
    void enable_con_in();
    std::deque<efi_input_key_t> keys; // WaitForEvent reports the key event while one is queued
    std::vector<u64> timer_triggers;  // SetTimer's trigger times (100 ns units)
    unsigned events_created = 0, events_closed = 0;
    std::vector<u64> timer_events; // every event CreateEvent handed out
    u64 wait_for_key_event = 0;

    // --- PCI ----------------------------------------------------------------
    fake_pci_function &add_pci(fake_pci_function f);
    std::deque<fake_pci_function> pci;

    // --- SMBIOS ---------------------------------------------------------------
    // Records as bytes (formatted area and strings); GetNext hands out the
    // first of the asked type.
    void enable_smbios(std::vector<std::vector<u8>> records);

    // --- Apple --------------------------------------------------------------------
    // get_all_properties answers from this script: one reply per call (the
    // size it reports and the status), the blob bytes copied when the status
    // is EFI_SUCCESS and the buffer is large enough. Past the script it
    // answers the last entry again.
    struct props_reply {
        u32 size;
        efi_status_t status;
    };
    void enable_apple_properties(u64 version, std::vector<props_reply> replies, std::vector<u8> blob);
    std::vector<u32> props_room_seen; // the size word as each call received it
    void enable_apple_set_os(u64 version, efi_status_t vendor_status = EFI_SUCCESS,
                             efi_status_t version_status = EFI_SUCCESS);
    std::vector<std::string> set_os_calls; // "vendor:<text>" / "version:<text>"

private:
    u64 table_word(u64 record, unsigned off64, unsigned off32, u64 value);
    fake_gop *gop_of(u64 iface);
    fake_pci_function *pci_of(u64 iface);
    void sync_gop_mode(fake_gop &g);
    std::vector<std::pair<u64, u64>> mappings_;
    std::vector<std::vector<u8>> smbios_;
    u64 smbios_copy_ = 0;
    std::vector<props_reply> props_replies_;
    std::vector<u8> props_blob_;
    size_t props_next_ = 0;
    efi_status_t vendor_status_ = EFI_SUCCESS, version_status_ = EFI_SUCCESS;
};
