// The processor check over a table of fake processors, with the MSR writes
// of the vendor work-arounds recorded.
#include <functional>
#include <vector>

#include "setup/cpu_check.h"
#include "setup_fixture.h"

namespace {

constexpr u32 REQUIRED0 = 0x07008169;
constexpr u32 LM = 1u << 29;
constexpr u32 SSE = 1u << 25, SSE2 = 1u << 26, CX8 = 1u << 8;

struct CpuCase {
    const char *what;
    std::function<void(class SetupCpuCheck *)> machine;
    int result;
    const char *report;  // what the screen shows
    std::vector<std::pair<uint32_t, uint64_t>> msr_writes;
};

class SetupCpuCheck : public SetupTest {
public:
    using SetupTest::cpu;
    using SetupTest::long_mode_cpu;
};

const char *FEATURES = "This kernel requires the following features not present on the CPU:\n";

TEST_F(SetupCpuCheck, TableOfProcessors)
{
    const CpuCase cases[] = {
        {"fit Intel processor", [](SetupCpuCheck *t) { t->long_mode_cpu(); }, 0, "", {}},
        {"no long mode, family 6: level line only, features ignored",
         [](SetupCpuCheck *t) { t->long_mode_cpu("GenuineIntel", REQUIRED0 & ~SSE2, 0); }, -1,
         "This kernel requires an x86-64 CPU, but only detected an i686 CPU.\n", {}},
        {"no long mode, family 15 shown as i686",
         [](SetupCpuCheck *t) { t->long_mode_cpu("GenuineIntel", REQUIRED0, 0, 0x00000f41); }, -1,
         "This kernel requires an x86-64 CPU, but only detected an i686 CPU.\n", {}},
        {"no CPUID but AC: i486",
         [](SetupCpuCheck *t) { t->cpu().flags_fixed = 0x200000; }, -1,
         "This kernel requires an x86-64 CPU, but only detected an i486 CPU.\n", {}},
        {"no CPUID and no AC: i386",
         [](SetupCpuCheck *t) { t->cpu().flags_fixed = 0x240000; }, -1,
         "This kernel requires an x86-64 CPU, but only detected an i386 CPU.\n", {}},
        {"long mode without SSE2 from another vendor",
         [](SetupCpuCheck *t) { t->long_mode_cpu("GenuineIntel", REQUIRED0 & ~SSE2); }, -1,
         "sse2 \n", {}},
        {"long mode without SSE, SSE2 and CX8",
         [](SetupCpuCheck *t) { t->long_mode_cpu("GenuineIntel", REQUIRED0 & ~(SSE | SSE2 | CX8)); }, -1,
         "cx8 sse sse2 \n", {}},
        {"AMD with SSE switched off: the work-around and a fresh collection make it fit",
         [](SetupCpuCheck *t) {
             t->long_mode_cpu("AuthenticAMD", REQUIRED0 & ~(SSE | SSE2), LM, 0x00100f22);
             t->cpu().msrs[0xc0010015] = 0x8000 | 0x10;
             t->cpu().on_wrmsr = [t](uint32_t msr, uint64_t v) {
                 if (msr == 0xc0010015 && !(v & 0x8000))
                     t->long_mode_cpu("AuthenticAMD", REQUIRED0, LM, 0x00100f22);
             };
         },
         0, "", {{0xc0010015, 0x10}}},
        {"AMD whose SSE stays off after the work-around",
         [](SetupCpuCheck *t) { t->long_mode_cpu("AuthenticAMD", REQUIRED0 & ~SSE2, LM, 0x00100f22); }, -1,
         "sse2 \n", {{0xc0010015, 0}}},
        {"AMD lacking SSE and long mode: no work-around",
         [](SetupCpuCheck *t) { t->long_mode_cpu("AuthenticAMD", REQUIRED0 & ~SSE, 0, 0x00100f22); }, -1,
         "This kernel requires an x86-64 CPU, but only detected an i686 CPU.\n", {}},
        {"Centaur model 6 with CX8 hidden",
         [](SetupCpuCheck *t) {
             t->long_mode_cpu("CentaurHauls", REQUIRED0 & ~CX8, LM, 0x00000666);
             t->cpu().msrs[0x1107] = 0x100;
         },
         0, "", {{0x1107, 0x182}}},
        {"Centaur model 5: no work-around",
         [](SetupCpuCheck *t) { t->long_mode_cpu("CentaurHauls", REQUIRED0 & ~CX8, LM, 0x00000656); }, -1,
         "cx8 \n", {}},
        {"Transmeta: leaf 1 read with the feature mask open, then the mask restored",
         [](SetupCpuCheck *t) {
             t->long_mode_cpu("GenuineTMx86", REQUIRED0 & ~(CX8 | SSE), LM, 0x00000f24);
             t->cpu().msrs[0x80860004] = 0x1234567800fff000ull;
             t->cpu().on_wrmsr = [t](uint32_t msr, uint64_t v) {
                 u32 edx = (u32)v == 0xffffffffu ? REQUIRED0 : REQUIRED0 & ~(CX8 | SSE);
                 if (msr == 0x80860004)
                     t->cpu().set_cpuid(1, {0x00000f24, 0, 0, edx});
             };
         },
         0, "",
         {{0x80860004, 0x12345678ffffffffull}, {0x80860004, 0x1234567800fff000ull}}},
    };
    for (const auto &c : cases) {
        SetUp();
        c.machine(this);
        int level = 0, required = 0;
        u32 *missing = (u32 *)1;
        int rc = cpu_level_check(&level, &required, &missing);
        EXPECT_EQ(rc, c.result) << c.what;
        EXPECT_EQ(required, 64) << c.what;
        EXPECT_EQ(cpu().msr_writes, c.msr_writes) << c.what;
        if (c.result == 0) {
            EXPECT_EQ(level, 64) << c.what;
            EXPECT_EQ(missing, nullptr) << c.what;
        }

        SetUp();
        c.machine(this);
        EXPECT_EQ(cpu_requirements_check(), c.result) << c.what;
        std::string want = c.report;
        if (want.size() && want.find("This kernel") != 0)
            want = FEATURES + want;
        EXPECT_EQ(screen(), want) << c.what;
    }
}

TEST_F(SetupCpuCheck, MissingMaskHasOneBitPerWord)
{
    long_mode_cpu("GenuineIntel", REQUIRED0 & ~SSE2, 0);
    cpu_level_check(nullptr, nullptr, nullptr);
    EXPECT_EQ(cpu_missing_features(), 0x3u);
}

}  // namespace
