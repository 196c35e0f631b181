// Port I/O under do_vc_with_ghcb: the IOIO exit information of every form,
// single transfers with what they leave in RAX, and string transfers in
// bufferfuls with REP, DF and the count register.
#include <cstring>
#include <deque>

#include "sev_vc_support.h"

namespace {

// The direction flag of RFLAGS; when set, string instructions walk down through memory.
constexpr uint64_t kDF = 1ull << 10;

class VcIoio : public SevVcTest {
protected:
    void SetUp() override
    {
        SevVcTest::SetUp();
        use_host_ghcb();
        // Tests call SetUp again for every row, so the recorded accesses and the input sequence
        // have to start afresh here.
        ins.clear();
        outs.clear();
        next_in = 0x5a;
        regs = {};
        fake_hypervisor &hv = the_fake_hypervisor();
        hv.port_in = [this](uint16_t port, int size) -> uint32_t {
            ins.push_back({port, size});
            // Consecutive inputs count up from 0x5a, which lets a string test tell which element
            // landed where. Byte inputs wrap: element 166 is 0x5a + 166 = 256 and arrives as 0.
            uint32_t v = next_in++;
            return size == 1 ? (v & 0xff) : size == 2 ? (v & 0xffff) : v;
        };
        hv.port_out = [this](uint16_t port, uint32_t value, int size) { outs.push_back({port, value, size}); };
    }
    guest_stop vc(const code_bytes &code)
    {
        regs.ip = code.ip();
        // 0x7b is the exit code for port I/O. The handler works on regs in place, so tests read
        // the results from there after the run.
        return run_guest([&] { do_vc_with_ghcb(&regs, 0x7b); });
    }
    struct in_access {
        uint16_t port;
        int size;
    };
    struct out_access {
        uint16_t port;
        uint32_t value;
        int size;
    };
    std::vector<in_access> ins;
    std::vector<out_access> outs;
    uint32_t next_in = 0x5a;
    pt_regs regs{};
};

// Exit information bits: 0 in, 2 string, 3 REP, 4/5/6 size, 7/8/9 address
// size, 12:10 segment, 31:16 port.
TEST_F(VcIoio, SingleTransfers)
{
    // For example, IN AL, 0x80 gives 0x00800211: port 0x80 in the upper half, bit 9 for 64-bit
    // addressing, bit 4 for one byte and bit 0 for input. With DX as the port only its low 16 bits
    // count, so 0xffff03f8 means port 0x3f8.
    struct row {
        const char *what;
        code_bytes code;
        uint64_t ax, dx;
        uint64_t info;
        // Byte and word inputs replace only the low bits of RAX, while a 32-bit input clears the
        // upper half, as register writes do in 64-bit mode.
        uint64_t ax_after;   // input: what RAX holds afterwards
        uint32_t sent;       // output: the value the device gets
        unsigned length;
    } rows[] = {
        {"IN AL, 0x80", code_bytes{0xe4, 0x80}, 0x1122334455667700ull, 0, 0x00800211, 0x112233445566775aull, 0, 2},
        {"IN AX, DX", code_bytes{0x66, 0xed}, 0x1122334455660000ull, 0x3f8, 0x03f80221, 0x112233445566005aull, 0, 2},
        {"IN EAX, DX zero-extends", code_bytes{0xed}, 0x1122334455667788ull, 0xffff03f8, 0x03f80241, 0x5a, 0, 1},
        {"IN EAX, 0x71", code_bytes{0xe5, 0x71}, ~0ull, 0, 0x00710241, 0x5a, 0, 2},
        {"IN AL, DX", code_bytes{0xec}, 0, 0x60, 0x00600211, 0x5a, 0, 1},
        {"REP on IN AL, DX: one byte", code_bytes{0xf3, 0xec}, 0, 0x60, 0x00600219, 0x5a, 0, 2},
        {"OUT DX, AX", code_bytes{0x66, 0xef}, 0xffffffffffff1234ull, 0x3f8, 0x03f80220, 0, 0x1234, 2},
        {"OUT 0x80, AL", code_bytes{0xe6, 0x80}, 0xffffffffffffff42ull, 0, 0x00800210, 0, 0x42, 2},
        {"OUT 0x70, EAX", code_bytes{0xe7, 0x70}, 0xffffffff87654321ull, 0, 0x00700240, 0, 0x87654321, 2},
        {"OUT DX, AL", code_bytes{0xee}, 0x1234, 0x3f9, 0x03f90210, 0, 0x34, 1},
        {"OUT DX, EAX", code_bytes{0xef}, 0x1234, 0xcf8, 0x0cf80240, 0, 0x1234, 1},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        SetUp();
        regs.ax = r.ax;
        regs.dx = r.dx;
        // No single transfer may touch RCX, not even the form with a REP prefix, which still moves
        // just one byte.
        regs.cx = 7;
        guest_stop s = vc(r.code);
        ASSERT_FALSE(s.halted);
        const auto &log = the_fake_hypervisor().ioio_log;
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].info, r.info) << std::hex << log[0].info;
        EXPECT_EQ(log[0].count, 0u);
        if (r.info & 1) {
            EXPECT_EQ(regs.ax, r.ax_after) << std::hex << regs.ax;
            EXPECT_EQ(ins.size(), 1u);
        } else {
            ASSERT_EQ(outs.size(), 1u);
            EXPECT_EQ(outs[0].value, r.sent);
            EXPECT_EQ(regs.ax, r.ax);
        }
        EXPECT_EQ(regs.cx, 7u);
        EXPECT_EQ(regs.ip, r.code.ip() + r.length);
    }
}

// Each string instruction is run #VC by #VC until RIP moves on, as the
// processor would re-execute it.
TEST_F(VcIoio, StringTransfers)
{
    struct row {
        const char *what;
        code_bytes code;
        uint64_t cx, flags;
        bool input;
        unsigned size;
        uint64_t info;
        // Elements per #VC. One request moves at most 2032 bytes, which is 2032 bytes, 1016 words
        // or 508 doublewords; 5000 words therefore take four full requests and one of 936.
        std::vector<uint64_t> counts;
        // Without REP the count register is left alone, so INSB keeps 7. With a 32-bit address
        // size only ECX counts down, and 0x100000003 ends as 0x100000000.
        uint64_t cx_after;
        unsigned length;  // 0: the instruction is not finished after the counts
    } rows[] = {
        {"REP OUTSB, 3000 bytes", code_bytes{0xf3, 0x6e}, 3000, 0, false, 1, 0x03f80e1c, {2032, 968}, 0, 2},
        {"REP INSW, 5000 words", code_bytes{0x66, 0xf3, 0x6d}, 5000, 0, true, 2, 0x03f8022d,
         {1016, 1016, 1016, 1016, 936}, 0, 3},
        {"INSB without REP", code_bytes{0x6c}, 7, 0, true, 1, 0x03f80215, {1}, 7, 1},
        // REPNE repeats a string I/O instruction as REP does.
        {"REPNE OUTSB, 3 bytes", code_bytes{0xf2, 0x6e}, 3, 0, false, 1, 0x03f80e1c, {3}, 0, 2},
        {"REP INSB backwards", code_bytes{0xf3, 0x6c}, 3, kDF, true, 1, 0x03f8021d, {3}, 0, 2},
        {"REP OUTSD backwards", code_bytes{0xf3, 0x6f}, 600, kDF, false, 4, 0x03f80e4c, {508, 92}, 0, 2},
        {"OUTSW", code_bytes{0x66, 0x6f}, 0, 0, false, 2, 0x03f80e24, {1}, 0, 2},
        // The count is RCX in 64-bit addressing: 2^32 is not 0.
        {"REP OUTSB, RCX = 2^32 (first #VC)", code_bytes{0xf3, 0x6e}, 1ull << 32, 0, false, 1, 0x03f80e1c, {2032},
         (1ull << 32) - 2032, 0},
        // 32-bit addressing counts with ECX.
        {"REP OUTSB with a 32-bit address size", code_bytes{0x67, 0xf3, 0x6e}, 0x100000003ull, 0, false, 1,
         0x03f80d1c, {3}, 0x100000000ull, 3},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        SetUp();
        std::vector<uint8_t> mem(64 * 1024);
        // Seven is odd, so the pattern repeats only after 256 bytes and a transfer shifted by a
        // few bytes is noticed.
        for (size_t i = 0; i < mem.size(); i++)
            mem[i] = (uint8_t)(i * 7 + 1);
        std::vector<uint8_t> before = mem;
        uint64_t total = 0;
        for (uint64_t n : r.counts)
            total += n;
        // Backwards transfers start at the top element of the range.
        uint64_t base = (uint64_t)(uintptr_t)mem.data() + 4096;
        // For 600 doublewords backwards this is base + 599 * 4 = base + 2396, so that the last
        // element moved lies exactly at base.
        uint64_t start = (r.flags & kDF) ? base + (total - 1) * r.size : base;
        regs.cx = r.cx;
        regs.flags = r.flags | 0x2;
        regs.dx = 0x3f8;
        // The index register that the instruction does not use gets a marker value, checked below
        // to be unchanged.
        regs.si = r.input ? 0x5151 : start;
        regs.di = r.input ? start : 0x7171;

        code_bytes code = r.code;
        std::vector<uint64_t> counts;
        unsigned vcs = 0;
        guest_stop s;
        do {
            // Only RIP is set again. RCX, RSI and RDI carry over from the previous round, since
            // the handler keeps its progress in them.
            regs.ip = code.ip();
            s = run_guest([&] { do_vc_with_ghcb(&regs, 0x7b); });
            ASSERT_FALSE(s.halted);
            ASSERT_LT(++vcs, 20u);
            const auto &log = the_fake_hypervisor().ioio_log;
            ASSERT_FALSE(log.empty());
            EXPECT_EQ(log.back().info, r.info) << std::hex << log.back().info;
            counts.push_back(log.back().count);
            EXPECT_EQ(host_ghcb.sw_scratch, (uint64_t)(uintptr_t)host_ghcb.shared_buffer);
            // An instruction that is to be repeated must have elements left; with RCX at zero the
            // next round would only step over it.
            if (regs.ip == code.ip())
                EXPECT_NE(regs.cx, 0u);
        } while (regs.ip == code.ip() && vcs < r.counts.size());
        EXPECT_EQ(counts, r.counts);
        // With a length of 0 the instruction is still pending: the row with RCX = 2^32 stops after
        // its first 2032 bytes.
        EXPECT_EQ(regs.ip, code.ip() + r.length);
        EXPECT_EQ(regs.cx, r.cx_after);

        uint64_t moved = total * r.size;
        // One element past the last one moved, in the direction of travel. Going backwards this is
        // one element below the range.
        uint64_t end = (r.flags & kDF) ? start - moved : start + moved;
        EXPECT_EQ(r.input ? regs.di : regs.si, end);
        EXPECT_EQ(r.input ? regs.si : regs.di, r.input ? 0x5151u : 0x7171u);
        // Element i sits at start + i * size, or start - i * size with DF.
        for (uint64_t i = 0; i < total; i++) {
            uint64_t at = ((r.flags & kDF) ? start - i * r.size : start + i * r.size) - (uint64_t)(uintptr_t)mem.data();
            uint32_t v = 0;
            std::memcpy(&v, &mem[at], r.size);
            if (r.input) {
                // Repeats the truncation done by port_in, so that long transfers still match after
                // the value wraps.
                uint32_t expect = (uint32_t)(0x5a + i);
                expect = r.size == 1 ? (expect & 0xff) : r.size == 2 ? (expect & 0xffff) : expect;
                ASSERT_EQ(v, expect) << i;
            } else {
                ASSERT_LT(i, outs.size());
                ASSERT_EQ(outs[i].value, v) << i;
                ASSERT_EQ(outs[i].size, (int)r.size);
            }
        }
        if (r.input) {
            // Nothing outside the written elements changed.
            uint64_t lo = std::min(start, end + (r.flags & kDF ? r.size : 0)) - (uint64_t)(uintptr_t)mem.data();
            // Here lo is the offset of the lowest element written, which is the last one moved
            // when going backwards.
            for (size_t k = 0; k < lo; k++)
                ASSERT_EQ(mem[k], before[k]) << k;
            EXPECT_EQ(ins.size(), total);
        } else {
            EXPECT_EQ(outs.size(), total);
            // Output only reads guest memory, so the buffer must be exactly as it was.
            EXPECT_EQ(mem, before);
        }
    }
}

TEST_F(VcIoio, RepWithZeroCountOnlyStepsOver)
{
    code_bytes code{0xf3, 0x6c};
    regs.cx = 0;
    regs.di = 0; // would fault if written
    // A zero count finishes the instruction without any request: RIP moves over its two bytes and
    // the address in RDI is not used.
    guest_stop s = vc(code);
    ASSERT_FALSE(s.halted);
    EXPECT_EQ(regs.ip, code.ip() + 2);
    EXPECT_TRUE(the_fake_hypervisor().ioio_log.empty());
}

TEST_F(VcIoio, Terminations)
{
    struct row {
        const char *what;
        code_bytes code;
        // A null responder leaves the fake's usual answer in place; those rows fail on the
        // instruction bytes alone. The second one has 0xe4 behind 0x0f, which must not be taken
        // for the one-byte IN opcode.
        std::function<void(ghcb *)> responder;
    } rows[] = {
        {"not a port instruction", code_bytes{0x90}, nullptr},
        {"two-byte opcode", code_bytes{0x0f, 0xe4}, nullptr},
        {"hypervisor error", code_bytes{0xe4, 0x80}, [](ghcb *g) { g->sw_exit_info_1 = 2; }},
        {"input without RAX marked valid", code_bytes{0xec}, [](ghcb *g) {
             // The request reports success but marks no register as valid, so the handler may not
             // use the RAX value.
             std::memset(g->valid_bitmap, 0, sizeof(g->valid_bitmap));
             g->sw_exit_info_1 = 0;
         }},
        {"string request refused", code_bytes{0xf3, 0x6e}, [](ghcb *g) { g->sw_exit_info_1 = 2; }},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        SetUp();
        if (r.responder)
            the_fake_hypervisor().ghcb_responders[GHCB_EXIT_IOIO] = r.responder;
        uint8_t buf[16] = {};
        // Both index registers point at real memory, so the string row gets as far as the refused
        // request.
        regs.si = regs.di = (uint64_t)(uintptr_t)buf;
        regs.cx = 4;
        regs.dx = 0x60;
        guest_stop s = vc(r.code);
        EXPECT_TRUE(s.halted);
        EXPECT_TRUE(s.term.requested);
        EXPECT_EQ(s.term.set, 0u);
        EXPECT_EQ(s.term.reason, 0u);
        // Nothing may look completed after a termination: RIP still points at the instruction and
        // RCX keeps its full count.
        EXPECT_EQ(regs.ip, r.code.ip());
        EXPECT_EQ(regs.cx, 4u);
    }
}

} // namespace
