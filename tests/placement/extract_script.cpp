#include "extract_script.h"

#include "decompressor/runtime/active_boot_params.h"
#include "decompressor/runtime/boot_heap.h"
#include "decompressor/placement/kaslr.h"
#include "fakes/fake_cpu.h"

// The build record of a kernel that needs 0x4200000 bytes, and a payload
// that is never read here.
extern "C" {
const payload_constants_record payload_build_constants = {0x3630000, 0x1200000, 0xf11bb2,
                                                          0x41419f4};
const u64 kernel_reloc_limit = 0x2f76000;
const u8 kernel_payload[16] = {0x1f, 0x8b, 8};
}

placement_call g_place;
unpack_call g_unpack;

// Scripted placement: records what it was given and hands back the
// destination the test chose.
void kaslr_choose_location(u64 input, u64 input_length, u64 *output, u64 output_size,
                           u64 *virt_addr)
{
    g_place.made = true;
    g_place.input = input;
    g_place.input_length = input_length;
    g_place.output_in = *output;
    g_place.size = output_size;
    g_place.heap_ready = boot_heap_start == (u64)(uintptr_t)boot_heap_area &&
                         boot_heap_end == boot_heap_start + BOOT_HEAP_SIZE;
    g_place.rsdp_seen = active_boot_params->acpi_rsdp_addr;
    *output = g_place.set_output;
    *virt_addr = g_place.set_virt;
}

u64 unpack_kernel(u8 *output, u64 virt_addr, unpack_error_fn error)
{
    g_unpack.made = true;
    g_unpack.output = (u64)(uintptr_t)output;
    g_unpack.virt = virt_addr;
    g_unpack.error = error;
    g_unpack.idt_loads_before = (int)the_fake_cpu().lidt_log.size();
    return 0x972;
}

