// SEV start-up over firmware records and hypervisor replies from the fuzzer:
// the blob, its CPUID table, the secrets page, the setup-data node or EFI
// table that names the blob, the SEV status, the VMPL, the C-bit and the
// version and feature replies. Every run must end in a return, a
// termination request or a fatal stop, and never read outside the records.
#include <sys/mman.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include "confidential/sev/sev.h"
#include "confidential/sev/startup/cc_blob.h"
#include "fakes/fake_cpu.h"
#include "fakes/fake_hypervisor.h"

__attribute__((aligned(4096))) ghcb boot_ghcb_area;

void boot_fatal(const char *)
{
    for (;;)
        prim_hlt();
}

namespace {

constexpr size_t HEADER = 16, BLOB = sizeof(cc_blob_sev_info), TABLE = sizeof(snp_cpuid_table),
                 SECRETS = 0x160;

uint8_t *arena()
{
    static uint8_t *mem = (uint8_t *)mmap(nullptr, 8 * 4096, PROT_READ | PROT_WRITE,
                                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    return mem;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < HEADER + BLOB)
        return 0;
    uint8_t *mem = arena();
    std::memset(mem, 0, 8 * 4096);
    boot_params *bp = (boot_params *)mem;
    cc_blob_sev_info *blob = (cc_blob_sev_info *)(mem + 4096);
    uint8_t *table = mem + 2 * 4096, *secrets = mem + 3 * 4096;
    setup_data *nodes = (setup_data *)(mem + 4 * 4096);

    std::memcpy(blob, data + HEADER, BLOB);
    size_t rest = size - HEADER - BLOB;
    std::memcpy(table, data + HEADER + BLOB, rest < TABLE ? rest : TABLE);
    if (rest > TABLE)
        std::memcpy(secrets, data + HEADER + BLOB + TABLE, rest - TABLE < SECRETS ? rest - TABLE : SECRETS);
    // Addresses the firmware hands over point at its records (or are 0).
    if (blob->cpuid_phys)
        blob->cpuid_phys = (uint64_t)(uintptr_t)table;
    if (blob->secrets_phys)
        blob->secrets_phys = (uint64_t)(uintptr_t)secrets;

    uint8_t flags = data[3];
    uint32_t address = (uint32_t)(uintptr_t)blob;
    if (flags & 1) {
        // An EFI record whose configuration table names the blob.
        efi_system_table_64_t *st = (efi_system_table_64_t *)(mem + 5 * 4096);
        efi_config_table_64_t *t = (efi_config_table_64_t *)(mem + 5 * 4096 + 1024);
        t[0].guid = SEV_CC_BLOB_TABLE_GUID;
        t[0].table = (flags & 4) ? 0x100000000ull | address : address;
        st->nr_tables = 1;
        st->tables = (uint64_t)(uintptr_t)t;
        std::memcpy(&bp->efi_info.efi_loader_signature, "EL64", 4);
        bp->efi_info.efi_systab = (uint32_t)(uintptr_t)st;
    }
    // Up to two type-7 nodes, the first naming no blob when flag 2 is set.
    nodes[0].type = SETUP_DATA_CC_BLOB;
    nodes[0].len = 4;
    uint32_t first = (flags & 2) ? 0 : address;
    std::memcpy(nodes[0].data, &first, 4);
    setup_data *second = (setup_data *)((uint8_t *)nodes + 64);
    nodes[0].next = (uint64_t)(uintptr_t)second;
    second->type = SETUP_DATA_CC_BLOB;
    second->len = 4;
    std::memcpy(second->data, &address, 4);
    bp->hdr.setup_data = (uint64_t)(uintptr_t)nodes;

    fake_hypervisor_reset();
    fake_cpu &cpu = the_fake_cpu();
    cpu.set_cpuid(0x80000000u, {0x80000021u, 0, 0, 0});
    cpu.set_cpuid(0x8000001fu, {0x1f, data[2], 0, 0});
    cpu.msrs[SEV_STATUS_MSR] = data[0] & 7;
    fake_hypervisor &hv = the_fake_hypervisor();
    hv.running_vmpl = data[1] & 3;
    std::memcpy(&hv.version_highest, data + 4, 2);
    std::memcpy(&hv.version_lowest, data + 6, 2);
    std::memcpy(&hv.features, data + 8, 8);
    hv.features &= (1ull << 52) - 1;

    sev_status_word = encryption_mask = 0;
    ghcb_version = 0;
    guest_vmpl = 0;
    svsm_calling_area = nullptr;
    cpuid_table_copy = {};

    halt_trap &trap = the_halt_trap();
    if (setjmp(trap.env) == 0) {
        trap.armed = true;
        sev_detect_and_enable(bp);
        trap.armed = false;
        // A recorded blob passed every check.
        if (bp->cc_blob_address && (cpuid_table_copy.count == 0 || cpuid_table_copy.count > 64))
            abort();
    }
    return 0;
}
