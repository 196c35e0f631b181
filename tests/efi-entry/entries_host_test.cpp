// The 64-bit entry paths on the host: efi64_handover_entry clears the
// zero-initialised area and calls efi_stub_entry; efi_mixed_entry_64 moves
// to the saved firmware stack and dispatches on the saved boot_params. The
// stand-ins of tests/efi-entry/entry_probes.S record the stack pointer each target
// arrives with: it must be what a call leaves (RSP + 8 a multiple of 16),
// whatever the alignment of the stack the entry was given.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <csetjmp>
#include <cstring>

#include "efi-stub/entry/efi_boot_args.h"

extern "C" {
void efi64_handover_entry(u64 handle, u64 systab, u64 bp);
void efi_mixed_entry_64(void);
extern u64 probe_rsp;
extern u64 probe_args[3];
extern u32 probe_which;
extern u8 _zero_start[], _zero_end[];
void probe_landed(void);
}

namespace {

std::jmp_buf back;

// Entered by a jump from the probes, on whatever stack the entry set up.
extern "C" void probe_landed_c(void) { std::longjmp(back, 1); }

} // namespace

// The probes jump here with the entry's stack; re-align before calling C++.
asm(".text\n"
    ".globl probe_landed\n"
    "probe_landed:\n"
    "    andq $-16, %rsp\n"
    "    call probe_landed_c\n"
    "    ud2\n");

namespace {

// Calls fn with RSP misaligned by `skew` bytes from a 16-byte boundary at
// the call, on a stack of our own.
void call_with_skew(void (*fn)(u64, u64, u64), u64 a, u64 b, u64 c, unsigned skew, u8 *stack_top)
{
    asm volatile("movq %%rsp, %%r12\n"
                 "movq %[top], %%rsp\n"
                 "subq %[skew], %%rsp\n"
                 "call *%[fn]\n"
                 "movq %%r12, %%rsp\n"
                 :
                 : [top] "r"(stack_top), [skew] "r"((u64)skew), [fn] "r"(fn), "D"(a), "S"(b), "d"(c)
                 : "r12", "memory");
}

struct low_stack {
    u8 *base;
    size_t size = 1 << 20;
    low_stack()
    {
        base = (u8 *)mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    }
    ~low_stack() { munmap(base, size); }
    u8 *top() const { return base + size; }
};

class HandoverEntry64 : public ::testing::TestWithParam<unsigned> {};

TEST_P(HandoverEntry64, ClearsTheZeroAreaAndCallsTheStubAligned)
{
    std::memset(_zero_start, 0xa5, _zero_end - _zero_start);
    low_stack st;
    ASSERT_NE(st.base, MAP_FAILED);
    probe_which = 0;
    if (setjmp(back) == 0)
        call_with_skew((void (*)(u64, u64, u64))efi64_handover_entry, 0x1111, 0x2222, 0x3333, GetParam(),
                       st.top());
    EXPECT_EQ(probe_which, 1u);
    EXPECT_EQ(probe_args[0], 0x1111u);
    EXPECT_EQ(probe_args[1], 0x2222u);
    EXPECT_EQ(probe_args[2], 0x3333u);
    EXPECT_EQ((probe_rsp + 8) % 16, 0u) << "skew " << GetParam();
    for (u8 *p = _zero_start; p < _zero_end; p++)
        ASSERT_EQ(*p, 0) << "byte " << (p - _zero_start);
}

INSTANTIATE_TEST_SUITE_P(Skews, HandoverEntry64, ::testing::Values(0u, 4u, 8u, 12u));

struct mixed_case {
    u32 esp_skew;
    u32 boot_params;
    u32 expect_target; // 1 efi_stub_entry, 2 efi_image_entry
};

class MixedEntry64 : public ::testing::TestWithParam<mixed_case> {};

TEST_P(MixedEntry64, DispatchesOnTheFirmwareStackAligned)
{
    low_stack st;
    ASSERT_NE(st.base, MAP_FAILED);
    const mixed_case &c = GetParam();
    u32 esp = (u32)(uptr)(st.top() - 4096) - c.esp_skew;
    std::memset(&efi32_boot_args, 0, sizeof efi32_boot_args);
    efi32_boot_args.esp = esp;
    efi32_boot_args.image_handle = 0xabcd0000;
    efi32_boot_args.system_table = 0x7ff00010;
    efi32_boot_args.boot_params = c.boot_params;
    probe_which = 0;
    if (setjmp(back) == 0)
        efi_mixed_entry_64();
    ASSERT_EQ(probe_which, c.expect_target);
    EXPECT_EQ(probe_args[0], 0xabcd0000u);
    EXPECT_EQ(probe_args[1], 0x7ff00010u);
    if (c.expect_target == 1)
        EXPECT_EQ(probe_args[2], c.boot_params);
    EXPECT_EQ((probe_rsp + 8) % 16, 0u);
    // On the firmware's stack, just below the saved ESP: the Microsoft x64
    // call keeps 40 bytes (register area and return slot) free.
    EXPECT_LE(probe_rsp, esp);
    EXPECT_GE(probe_rsp, (u64)esp - (c.expect_target == 2 ? 56 : 24));
}

INSTANTIATE_TEST_SUITE_P(Roads, MixedEntry64,
                         ::testing::Values(mixed_case{0, 0, 2}, mixed_case{4, 0, 2}, mixed_case{8, 0, 2},
                                           mixed_case{12, 0, 2}, mixed_case{0, 0x9000, 1},
                                           mixed_case{4, 0x9000, 1}, mixed_case{8, 0x9000, 1},
                                           mixed_case{12, 0x9000, 1}),
                         [](const ::testing::TestParamInfo<mixed_case> &i) {
                             return std::string(i.param.boot_params ? "handover" : "compat") + "_skew" +
                                    std::to_string(i.param.esp_skew);
                         });

} // namespace
