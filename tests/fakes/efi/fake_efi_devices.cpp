// Device models on top of the simulated firmware. See fake_efi_devices.h.
#include "fakes/efi/fake_efi_devices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include <sys/mman.h>

u64 fake_efi_devices::table_word(u64 record, unsigned off64, unsigned off32, u64 value)
{
    if (fw.width() == 64)
        std::memcpy((void *)(uptr)(record + off64), &value, 8);
    else {
        u32 v = (u32)value;
        std::memcpy((void *)(uptr)(record + off32), &v, 4);
    }
    return value;
}

fake_efi_devices::fake_efi_devices(fake_efi &f) : fw(f)
{
    locate_handle = fw.add_function("LocateHandle", "ipppp", [this](const u64 *a) -> efi_status_t {
        if (a[0] != EFI_LOCATE_BY_PROTOCOL || !a[1] || !a[3])
            return EFI_INVALID_PARAMETER;
        std::vector<u64> handles;
        for (auto &p : fw.handles_of(*(const efi_guid_t *)(uptr)a[1]))
            if (std::find(handles.begin(), handles.end(), p.first) == handles.end())
                handles.push_back(p.first);
        if (handles.empty())
            return EFI_NOT_FOUND;
        u64 w = fw.width() / 8;
        u64 need = handles.size() * w;
        u64 room = fw.read_uintn(a[3]);
        fw.write_uintn(a[3], need);
        if (room < need)
            return EFI_BUFFER_TOO_SMALL;
        if (!a[4])
            return EFI_INVALID_PARAMETER;
        for (size_t i = 0; i < handles.size(); i++)
            fw.write_uintn(a[4] + i * w, handles[i]);
        return EFI_SUCCESS;
    });
    fw.set_boot_service(EFI_BS_LOCATE_HANDLE, locate_handle);

    disconnect_controller = fw.add_function("DisconnectController", "ppp", [this](const u64 *a) -> efi_status_t {
        if (a[1] || a[2])
            fw.error("DisconnectController with a driver or child named");
        for (auto &p : pci)
            if (p.handle == a[0]) {
                p.disconnects++;
                return EFI_SUCCESS;
            }
        return EFI_NOT_FOUND;
    });
    fw.set_boot_service(EFI_BS_DISCONNECT_CONTROLLER, disconnect_controller);

    create_event = fw.add_function("CreateEvent", "ipppp", [this](const u64 *a) -> efi_status_t {
        if (!a[4])
            return EFI_INVALID_PARAMETER;
        events_created++;
        u64 event = fw.firmware_alloc(16);
        timer_events.push_back(event);
        fw.write_ptr(a[4], event);
        return EFI_SUCCESS;
    });
    fw.set_boot_service(EFI_BS_CREATE_EVENT, create_event);
    set_timer = fw.add_function("SetTimer", "piq", [this](const u64 *a) -> efi_status_t {
        if (a[1] != EFI_TIMER_RELATIVE)
            return EFI_INVALID_PARAMETER;
        timer_triggers.push_back(a[2]);
        return EFI_SUCCESS;
    });
    fw.set_boot_service(EFI_BS_SET_TIMER, set_timer);
    wait_for_event = fw.add_function("WaitForEvent", "ppp", [this](const u64 *a) -> efi_status_t {
        if (a[0] != 2 || !a[1] || !a[2])
            return EFI_INVALID_PARAMETER;
        if (fw.read_uintn(a[1]) != wait_for_key_event)
            fw.error("WaitForEvent: first event is not ConIn.WaitForKey");
        u64 second = fw.read_uintn(a[1] + fw.width() / 8);
        if (std::find(timer_events.begin(), timer_events.end(), second) == timer_events.end())
            fw.error("WaitForEvent: second event is no event of CreateEvent");
        fw.write_uintn(a[2], keys.empty() ? 1 : 0);
        return EFI_SUCCESS;
    });
    fw.set_boot_service(EFI_BS_WAIT_FOR_EVENT, wait_for_event);
    close_event = fw.add_function("CloseEvent", "p", [this](const u64 *) -> efi_status_t {
        events_closed++;
        return EFI_SUCCESS;
    });
    fw.set_boot_service(EFI_BS_CLOSE_EVENT, close_event);

    read_key_stroke = fw.add_function("ReadKeyStroke", "pp", [this](const u64 *a) -> efi_status_t {
        if (keys.empty())
            return EFI_NOT_READY;
        std::memcpy((void *)(uptr)a[1], &keys.front(), 4);
        keys.pop_front();
        return EFI_SUCCESS;
    });

    gop_query_mode = fw.add_function("GOP.QueryMode", "pipp", [this](const u64 *a) -> efi_status_t {
        fake_gop *g = gop_of(a[0]);
        if (!g || a[1] >= g->modes.size() || !a[2] || !a[3])
            return EFI_INVALID_PARAMETER;
        u64 buffer = 0;
        efi_status_t st = fw.allocate_pool(EFI_BOOT_SERVICES_DATA, sizeof(efi_gop_mode_info_t), (u64)(uptr)&buffer);
        if (efi_error(st))
            return st;
        const fake_gop_mode &m = g->modes[a[1]];
        efi_gop_mode_info_t info = {0, m.width, m.height, m.format, m.red, m.green, m.blue, m.reserved,
                                    m.stride ? m.stride : m.width};
        std::memcpy((void *)(uptr)buffer, &info, sizeof info);
        fw.write_uintn(a[2], sizeof info);
        fw.write_ptr(a[3], buffer);
        return EFI_SUCCESS;
    });
    gop_set_mode = fw.add_function("GOP.SetMode", "pi", [this](const u64 *a) -> efi_status_t {
        fake_gop *g = gop_of(a[0]);
        if (!g)
            return EFI_INVALID_PARAMETER;
        g->set_mode_calls.push_back((u32)a[1]);
        if (g->set_mode_fails || a[1] >= g->modes.size())
            return EFI_UNSUPPORTED;
        g->current = (u32)a[1];
        sync_gop_mode(*g);
        return EFI_SUCCESS;
    });

    uga_get_mode = fw.add_function("UGA.GetMode", "ppppp", [this](const u64 *a) -> efi_status_t {
        const u32 *rec = (const u32 *)(uptr)(a[0] + 16);
        if (rec[2])
            return (efi_status_t)rec[2] | EFI_ERROR_BIT;
        *(u32 *)(uptr)a[1] = rec[0];
        *(u32 *)(uptr)a[2] = rec[1];
        *(u32 *)(uptr)a[3] = 32;
        *(u32 *)(uptr)a[4] = 60;
        return EFI_SUCCESS;
    });

    pci_read = fw.add_function("Pci.Read", "piipp", [this](const u64 *a) -> efi_status_t {
        fake_pci_function *p = pci_of(a[0]);
        if (!p || a[1] != EFI_PCI_IO_WIDTH_UINT16 || a[3] != 1 || !a[4])
            return EFI_INVALID_PARAMETER;
        if (std::find(p->failing_reads.begin(), p->failing_reads.end(), (u32)a[2]) != p->failing_reads.end())
            return EFI_DEVICE_ERROR;
        u16 v;
        switch (a[2]) {
        case PCI_VENDOR_ID: v = p->vendor; break;
        case PCI_DEVICE_ID: v = p->device; break;
        case PCI_COMMAND: v = p->command; break;
        case PCI_CLASS_DEVICE: v = p->class_word; break;
        default: return EFI_UNSUPPORTED;
        }
        std::memcpy((void *)(uptr)a[4], &v, 2);
        return EFI_SUCCESS;
    });
    pci_write = fw.add_function("Pci.Write", "piipp", [this](const u64 *a) -> efi_status_t {
        fake_pci_function *p = pci_of(a[0]);
        if (!p || a[1] != EFI_PCI_IO_WIDTH_UINT16 || a[3] != 1 || !a[4] || a[2] != PCI_COMMAND)
            return EFI_INVALID_PARAMETER;
        if (p->write_fails)
            return EFI_DEVICE_ERROR;
        u16 v;
        std::memcpy(&v, (const void *)(uptr)a[4], 2);
        p->command_writes.push_back(v);
        p->command = v;
        return EFI_SUCCESS;
    });
    pci_get_location = fw.add_function("GetLocation", "ppppp", [this](const u64 *a) -> efi_status_t {
        fake_pci_function *p = pci_of(a[0]);
        if (!p || !a[1] || !a[2] || !a[3] || !a[4])
            return EFI_INVALID_PARAMETER;
        if (p->location_status != EFI_SUCCESS)
            return p->location_status;
        fw.write_uintn(a[1], p->segment);
        fw.write_uintn(a[2], p->bus);
        fw.write_uintn(a[3], p->dev);
        fw.write_uintn(a[4], p->function);
        return EFI_SUCCESS;
    });

    smbios_get_next = fw.add_function("SMBIOS.GetNext", "ppppp", [this](const u64 *a) -> efi_status_t {
        if (!a[1] || !a[3])
            return EFI_INVALID_PARAMETER;
        if (*(const u16 *)(uptr)a[1] != EFI_SMBIOS_HANDLE_PI_RESERVED)
            fw.error("SMBIOS.GetNext not asked from the start");
        u8 type = a[2] ? *(const u8 *)(uptr)a[2] : 0;
        u64 at = smbios_copy_;
        for (auto &r : smbios_) {
            if (!a[2] || r[0] == type) {
                fw.write_ptr(a[3], at);
                *(u16 *)(uptr)a[1] = r[2] | (r[3] << 8);
                return EFI_SUCCESS;
            }
            at += r.size();
        }
        return EFI_NOT_FOUND;
    });

    apple_get_all = fw.add_function("AppleProperties.GetAll", "ppp", [this](const u64 *a) -> efi_status_t {
        if (!a[2])
            return EFI_INVALID_PARAMETER;
        u32 room = *(const u32 *)(uptr)a[2];
        props_room_seen.push_back(room);
        props_reply r = props_replies_[std::min(props_next_, props_replies_.size() - 1)];
        props_next_++;
        *(u32 *)(uptr)a[2] = r.size;
        if (r.status == EFI_SUCCESS && (!a[1] || room < r.size))
            return EFI_BUFFER_TOO_SMALL;
        if (r.status == EFI_SUCCESS)
            std::memcpy((void *)(uptr)a[1], props_blob_.data(), std::min<size_t>(r.size, props_blob_.size()));
        return r.status;
    });
    apple_set_os_version = fw.add_function("apple_set_os.set_os_version", "p", [this](const u64 *a) -> efi_status_t {
        set_os_calls.push_back(std::string("version:") + (const char *)(uptr)a[0]);
        return version_status_;
    });
    apple_set_os_vendor = fw.add_function("apple_set_os.set_os_vendor", "p", [this](const u64 *a) -> efi_status_t {
        set_os_calls.push_back(std::string("vendor:") + (const char *)(uptr)a[0]);
        return vendor_status_;
    });
}

fake_efi_devices::~fake_efi_devices()
{
    for (auto &m : mappings_)
        munmap((void *)(uptr)m.first, m.second);
}

fake_gop *fake_efi_devices::gop_of(u64 iface)
{
    for (auto &g : gops)
        if (g.iface == iface)
            return &g;
    return nullptr;
}

fake_pci_function *fake_efi_devices::pci_of(u64 iface)
{
    for (auto &p : pci)
        if (p.iface == iface)
            return &p;
    return nullptr;
}

void fake_efi_devices::sync_gop_mode(fake_gop &g)
{
    const fake_gop_mode &m = g.modes[g.current];
    efi_gop_mode_info_t info = {0, m.width, m.height, m.format, m.red, m.green, m.blue, m.reserved,
                                m.stride ? m.stride : m.width};
    std::memcpy((void *)(uptr)g.info, &info, sizeof info);
    if (fw.width() == 64) {
        auto *r = (efi_gop_mode_64_t *)(uptr)g.mode_record;
        r->max_mode = (u32)g.modes.size();
        r->mode = g.current;
        r->info = g.info;
        r->size_of_info = sizeof info;
        r->frame_buffer_base = g.frame_buffer_base;
        r->frame_buffer_size = (u64)info.vertical_resolution * info.pixels_per_scan_line * 4;
    } else {
        auto *r = (efi_gop_mode_32_t *)(uptr)g.mode_record;
        r->max_mode = (u32)g.modes.size();
        r->mode = g.current;
        r->info = (u32)g.info;
        r->size_of_info = sizeof info;
        r->frame_buffer_base = g.frame_buffer_base;
        r->frame_buffer_size = info.vertical_resolution * info.pixels_per_scan_line * 4;
    }
}

fake_gop &fake_efi_devices::add_gop(std::vector<fake_gop_mode> modes, u32 current, u64 frame_buffer_base,
                                    bool console_out, u64 handle)
{
    fake_gop g;
    g.modes = std::move(modes);
    g.current = current;
    g.frame_buffer_base = frame_buffer_base;
    g.iface = fw.firmware_alloc(32);
    g.mode_record = fw.firmware_alloc(48);
    g.info = fw.firmware_alloc(sizeof(efi_gop_mode_info_t));
    table_word(g.iface, 0, 0, fw.entry_of(gop_query_mode));
    table_word(g.iface, 8, 4, fw.entry_of(gop_set_mode));
    table_word(g.iface, 16, 8, fw.entry_of(FAKE_UNIMPLEMENTED));
    table_word(g.iface, 24, 12, g.mode_record);
    g.handle = fw.install_protocol(EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, g.iface, handle);
    if (console_out)
        fw.install_protocol(EFI_CONSOLE_OUT_DEVICE_GUID, fw.firmware_alloc(8), g.handle);
    gops.push_back(std::move(g));
    if (!gops.back().modes.empty())
        sync_gop_mode(gops.back());
    return gops.back();
}

u64 fake_efi_devices::add_uga(u32 width, u32 height, bool with_pci, efi_status_t get_mode)
{
    // GetMode in the first slot; the model's own words (width, height,
    // GetMode's status) at byte 16 in both widths, where the 64-bit layout
    // has the Blt slot, which the stub never calls.
    u64 iface = fw.firmware_alloc(48);
    table_word(iface, 0, 0, fw.entry_of(uga_get_mode));
    u32 *rec = (u32 *)(uptr)(iface + 16);
    rec[0] = width;
    rec[1] = height;
    rec[2] = (u32)(get_mode & ~EFI_ERROR_BIT);
    u64 handle = fw.install_protocol(EFI_UGA_DRAW_PROTOCOL_GUID, iface);
    if (with_pci)
        fw.install_protocol(EFI_PCI_IO_PROTOCOL_GUID, fw.firmware_alloc(0xa0), handle);
    return handle;
}

void fake_efi_devices::enable_con_in()
{
    u64 iface = fw.firmware_alloc(24);
    wait_for_key_event = fw.firmware_alloc(16);
    table_word(iface, 0, 0, fw.entry_of(FAKE_UNIMPLEMENTED));
    table_word(iface, 8, 4, fw.entry_of(read_key_stroke));
    table_word(iface, 16, 8, wait_for_key_event);
    fw.set_con_in(fw.firmware_alloc(16), iface);
}

fake_pci_function &fake_efi_devices::add_pci(fake_pci_function f)
{
    f.iface = fw.firmware_alloc(0xa0);
    u64 p = f.iface;
    for (unsigned k = 0; k < 18; k++)
        table_word(p, 8 * k, 4 * k, fw.entry_of(FAKE_UNIMPLEMENTED));
    table_word(p, EFI_PCI_IO_PCI_READ_64, EFI_PCI_IO_PCI_READ_32, fw.entry_of(pci_read));
    table_word(p, EFI_PCI_IO_PCI_WRITE_64, EFI_PCI_IO_PCI_WRITE_32, fw.entry_of(pci_write));
    table_word(p, EFI_PCI_IO_GET_LOCATION_64, EFI_PCI_IO_GET_LOCATION_32, fw.entry_of(pci_get_location));
    u64 rom = 0;
    if (f.rom.size() > 0x10000) {
        // Large images get their own mapping below 4 GiB.
        void *m = mmap(nullptr, f.rom.size(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
        if (m == MAP_FAILED) {
            ADD_FAILURE() << "mmap of a ROM image failed";
        } else {
            rom = (u64)(uptr)m;
            mappings_.push_back({rom, f.rom.size()});
            std::memcpy(m, f.rom.data(), f.rom.size());
        }
    } else if (!f.rom.empty()) {
        rom = fw.firmware_alloc(f.rom.size());
        std::memcpy((void *)(uptr)rom, f.rom.data(), f.rom.size());
    }
    u64 size = f.rom_size == ~0ull ? f.rom.size() : f.rom_size;
    u64 *size_at = (u64 *)(uptr)(p + (fw.width() == 64 ? EFI_PCI_IO_ROM_SIZE_64 : EFI_PCI_IO_ROM_SIZE_32));
    *size_at = size;
    table_word(p, EFI_PCI_IO_ROM_IMAGE_64, EFI_PCI_IO_ROM_IMAGE_32, f.null_rom_image ? 0 : rom);
    f.handle = fw.install_protocol(EFI_PCI_IO_PROTOCOL_GUID, p);
    pci.push_back(std::move(f));
    return pci.back();
}

void fake_efi_devices::enable_smbios(std::vector<std::vector<u8>> records)
{
    smbios_ = std::move(records);
    size_t total = 0;
    for (auto &r : smbios_)
        total += r.size();
    smbios_copy_ = fw.firmware_alloc(total + 16);
    u64 at = smbios_copy_;
    for (auto &r : smbios_) {
        std::memcpy((void *)(uptr)at, r.data(), r.size());
        at += r.size();
    }
    u64 iface = fw.firmware_alloc(32);
    for (unsigned k = 0; k < 4; k++)
        table_word(iface, 8 * k, 4 * k, fw.entry_of(FAKE_UNIMPLEMENTED));
    table_word(iface, EFI_SMBIOS_GET_NEXT_64, EFI_SMBIOS_GET_NEXT_32, fw.entry_of(smbios_get_next));
    fw.install_protocol(EFI_SMBIOS_PROTOCOL_GUID, iface);
}

void fake_efi_devices::enable_apple_properties(u64 version, std::vector<props_reply> replies, std::vector<u8> blob)
{
    props_replies_ = std::move(replies);
    props_blob_ = std::move(blob);
    u64 iface = fw.firmware_alloc(48);
    table_word(iface, 0, 0, version);
    for (unsigned k = 1; k < 4; k++)
        table_word(iface, 8 * k, 4 * k, fw.entry_of(FAKE_UNIMPLEMENTED));
    table_word(iface, APPLE_PROPERTIES_GET_ALL_64, APPLE_PROPERTIES_GET_ALL_32, fw.entry_of(apple_get_all));
    fw.install_protocol(APPLE_PROPERTIES_PROTOCOL_GUID, iface);
}

void fake_efi_devices::enable_apple_set_os(u64 version, efi_status_t vendor_status, efi_status_t version_status)
{
    vendor_status_ = vendor_status;
    version_status_ = version_status;
    auto *p = (apple_set_os_64_t *)(uptr)fw.firmware_alloc(sizeof(apple_set_os_64_t));
    p->version = version;
    p->set_os_version = fw.entry_of(apple_set_os_version);
    p->set_os_vendor = fw.entry_of(apple_set_os_vendor);
    fw.install_protocol(APPLE_SET_OS_PROTOCOL_GUID, (u64)(uptr)p);
}
