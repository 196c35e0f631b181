// The test kernel's paging-depth facts: the low-memory checksum line and
// the check that every data selector in use lies inside the descriptor
// table (null selectors always pass in 64-bit mode).
#include <gtest/gtest.h>

#include <string>

#include "fakes/fake_cpu.h"
#include "tests/test-kernel/tk_layout.h"
#include "tests/test-kernel/tk_report_paging_depth.h"

namespace {

// Runs the report on hand-made facts and keeps both of its outputs: the characters sent to the
// serial port and the returned reason, which is null when the selectors pass. One test looks for
// exact lines in the text, the other checks only whether a reason came back.
struct result {
    std::string text;
    const char *why;
};

result report(const tk_paging_facts &f)
{
    fake_cpu_reset();
    result r;
    the_fake_cpu().on_out = [&](uint16_t port, uint32_t v, int) {
        if (port == TK_COM1)
            r.text.push_back((char)v);
    };
    r.why = tk_report_paging_depth(&f);
    // The hook captures the local r by reference, so it must be removed before this function
    // returns.
    the_fake_cpu().on_out = nullptr;
    return r;
}

TEST(TkPagingFacts, LinesAsPrinted)
{
    result r = report({0xe39853b0, 0x1f, 0x18, 0x18, 0x18});
    EXPECT_NE(r.text.find("TK lowmem=0x90000,0xf000,0xe39853b0\r\n"), std::string::npos) << r.text;
    EXPECT_NE(r.text.find("TK segments=0x1f,0x18,0x18,0x18\r\n"), std::string::npos) << r.text;
    EXPECT_EQ(r.why, nullptr);
}

TEST(TkPagingFacts, DataSelectorsAgainstTheTableLimit)
{
    struct c {
        const char *name;
        // A selector's low three bits do not count towards its slot, and all eight bytes of the
        // slot must lie within the limit. Thus 0x2b uses bytes 0x28 to 0x2f and passes with limit
        // 0x2f, while 0x18 needs 0x1f and fails with 0x1b.
        u16 limit, ds, es, ss;
        bool ok;
    } cases[] = {
        {"all null", 0, 0, 0, 0, true},
        {"null with a requested privilege level", 0x17, 3, 3, 3, true},
        {"flat data slot inside", 0x1f, 0x18, 0x18, 0x18, true},
        {"firmware selectors beyond a new table", 0x1f, 0x30, 0x30, 0x30, false},
        {"slot just past the limit", 0x17, 0x18, 0, 0, false},
        {"slot partly past the limit", 0x1b, 0x18, 0x18, 0x18, false},
        {"only SS beyond", 0x1f, 0x18, 0x18, 0x20, false},
        {"only ES beyond", 0x1f, 0x18, 0x28, 0x18, false},
        {"last slot of the table", 0x2f, 0x2b, 0x28, 0x28, true},
    };
    for (auto &t : cases) {
        result r = report({0, t.limit, t.ds, t.es, t.ss});
        EXPECT_EQ(r.why == nullptr, t.ok) << t.name;
    }
}

} // namespace
