// sev_detect_and_enable and sev_read_status over a simulated hypervisor.
#include <sys/mman.h>

#include <cstring>

#include "sev_test_support.h"

namespace {

// Runs the SEV detection natively against a fake CPU and hypervisor and checks how it ended and
// what it left in the global state. A test describes the machine, often builds firmware records
// and boot parameters, spoils one detail, and runs the guest through run_guest, whose result tells
// a return from a halt and holds the console text and any termination request with its set and
// reason. The globals outlive a run, so a reset has to come before the machine is described. The
// status constants are cumulative: bit 0 is SEV, bit 1 SEV-ES and bit 2 SNP.
constexpr uint64_t SEV = 1, SEV_ES = 3, SNP = 7;

class SevDetect : public ::testing::Test {
protected:
    void SetUp() override { reset_sev_guest(); }
};

// ---- machines without a usable SEV ----

TEST_F(SevDetect, PlainMachinesLeaveStateAndClearTheBlobAddress)
{
    // The MSR claims full SNP in these rows, so CPUID alone has to decide. With a highest leaf of
    // 0x80000008, leaf 0x8000001f must be ignored even though its EAX has every bit set.
    struct row {
        const char *what;
        uint32_t ext_max;
        uint32_t leaf_1f_eax;
        uint64_t status;
    } rows[] = {
        {"highest extended leaf 0x8000001e", 0x8000001e, 0x2, 7},
        // Out-of-range leaves answering with another leaf's data: the SEV bit
        // of a leaf that does not exist.
        {"SEV bit of an absent leaf", 0x80000008, 0xffffffff, 7},
        {"leaf present, SEV bit clear", 0x8000001f, 0x1, 7},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        reset_sev_guest();
        machine_with_sev(r.status);
        the_fake_cpu().set_cpuid(0x80000000u, {r.ext_max, 0, 0, 0});
        the_fake_cpu().set_cpuid(0x8000001fu, {r.leaf_1f_eax, 47, 0, 0});
        // Arbitrary marks instead of zeros: they show that detection returns without writing these
        // globals, which a zero could not tell from a write of zero.
        sev_status_word = 0x55;
        encryption_mask = 0x66;
        bp_fixture f = make_boot_params();
        // A stale address left in the boot parameters must be cleared, or later code would take it
        // for a blob that had been checked.
        f.bp->cc_blob_address = 0xdead000;
        guest_stop s = run_guest([&] { sev_detect_and_enable(f.bp); });
        EXPECT_FALSE(s.halted);
        EXPECT_EQ(f.bp->cc_blob_address, 0u);
        EXPECT_EQ(sev_status_word, 0x55u);
        EXPECT_EQ(encryption_mask, 0x66u);
        EXPECT_TRUE(the_fake_hypervisor().exits.empty());
        EXPECT_EQ(sev_read_status(), 0u);
    }
}

TEST_F(SevDetect, CpuidReportsSevButStatusMsrDoesNot)
{
    machine_with_sev(0);
    // Null boot parameters are allowed and mean that there is no place to look for a blob.
    guest_stop s = run_guest([] { sev_detect_and_enable(nullptr); });
    EXPECT_FALSE(s.halted);
    EXPECT_EQ(sev_status_word, 0u);
    EXPECT_EQ(encryption_mask, 0u);
}

TEST_F(SevDetect, ReadStatusGivesTheWholeMsrWhenCpuidReportsSev)
{
    // The high bits show that the value is neither cut to 32 bits nor masked down to the known
    // flags.
    machine_with_sev(0xf00000000007ull);
    EXPECT_EQ(sev_read_status(), 0xf00000000007ull);
}

// ---- SEV and SEV-ES: mask, version agreement ----

TEST_F(SevDetect, SevWithoutEsSetsTheMaskAndAgreesNoVersion)
{
    machine_with_sev(SEV, 47);
    guest_stop s = run_guest([] { sev_detect_and_enable(nullptr); });
    EXPECT_FALSE(s.halted);
    EXPECT_EQ(sev_status_word, SEV);
    EXPECT_EQ(encryption_mask, 1ull << 47);
    // A guest without SEV-ES has no GHCB to agree on, so the version stays 0 and the hypervisor is
    // not contacted.
    EXPECT_EQ(ghcb_version, 0u);
    EXPECT_TRUE(the_fake_hypervisor().exits.empty());
}

TEST_F(SevDetect, VersionReplies)
{
    // The agreed version is the smaller of the hypervisor's highest and 2, and it must be at least
    // 1 and not below the lowest. Highest 5 with lowest 1 gives 2; highest 1 with lowest 2 gives
    // 1, which is below 2 and terminates. The last reply carries the usable range 1 to 2, so its
    // code alone is what refuses it.
    struct row {
        const char *what;
        uint64_t reply;         // 0: the default responder with the range below
        uint16_t highest, lowest;
        int version;            // -1: termination (0, 1)
    } rows[] = {
        {"highest 5 lowest 1", 0, 5, 1, 2},
        {"highest 2 lowest 2", 0, 2, 2, 2},
        {"highest 1 lowest 1", 0, 1, 1, 1},
        {"highest 0", 0, 0, 0, -1},
        {"lowest 3", 0, 5, 3, -1},
        {"highest 1 lowest 2: below the hypervisor's minimum", 0, 1, 2, -1},
        {"wrong reply code", 0x0002000100000081ull, 0, 0, -1},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        reset_sev_guest();
        machine_with_sev(SEV_ES);
        fake_hypervisor &hv = the_fake_hypervisor();
        hv.version_highest = r.highest;
        hv.version_lowest = r.lowest;
        if (r.reply)
            hv.msr_responders[msr_proto::INFO_REQ] = [&](uint64_t) { return r.reply; };
        guest_stop s = run_guest([] { sev_detect_and_enable(nullptr); });
        ASSERT_FALSE(hv.exits.empty());
        // The version request must be the first exit, before anything that depends on the agreed
        // version.
        EXPECT_EQ(hv.exits[0], msr_proto::INFO_REQ);
        if (r.version < 0) {
            EXPECT_TRUE(s.halted);
            EXPECT_TRUE(s.term.requested);
            EXPECT_EQ(s.term.set, 0u);
            EXPECT_EQ(s.term.reason, 1u);
            // The mask is still 0 because it is set after the version is agreed; a refused guest
            // never gets that far.
            EXPECT_EQ(encryption_mask, 0u);
        } else {
            EXPECT_FALSE(s.halted);
            EXPECT_EQ(ghcb_version, r.version);
            EXPECT_EQ(encryption_mask, 1ull << 47);
        }
    }
}

TEST_F(SevDetect, CbitPositionOutsideTheAddressBitsStops)
{
    // The accepted range is 32 to 51, tested at both ends and one step outside them. Status SEV
    // keeps the version exchange out of these rows.
    struct row {
        uint32_t cbit;
        bool accepted;
    } rows[] = {{32, true}, {51, true}, {47, true}, {31, false}, {0, false}, {11, false}, {52, false}, {63, false}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.cbit);
        reset_sev_guest();
        machine_with_sev(SEV, r.cbit);
        guest_stop s = run_guest([] { sev_detect_and_enable(nullptr); });
        if (r.accepted) {
            EXPECT_FALSE(s.halted);
            EXPECT_EQ(encryption_mask, 1ull << r.cbit);
        } else {
            EXPECT_TRUE(s.halted);
            ASSERT_EQ(s.halt_stacks.size(), 1u);
            EXPECT_EQ(s.halt_stacks[0], 0xfffffffffffff000ull);
            EXPECT_EQ(encryption_mask, 0u);
        }
    }
}

// ---- SNP requirements on the hypervisor (no blob) ----

TEST_F(SevDetect, SnpRequirements)
{
    // The rows differ from the first in one requirement. Status 5 is SEV with SNP but without
    // SEV-ES, so no version is agreed and the demand for version 2 fails. In the features, 0x21 is
    // bit 0 (SNP) with bit 5 (multiple VMPLs), and 0x20 lacks SNP.
    struct row {
        const char *what;
        uint64_t status;
        uint16_t highest;
        uint64_t features;
        uint64_t features_code;
        unsigned running_vmpl;
        int set, reason; // -1: accepted
    } rows[] = {
        {"all met at VMPL0", SNP, 2, 0x21, msr_proto::FEATURES_RESP, 0, -1, -1},
        {"SNP without SEV-ES: no version", 5, 2, 0x21, msr_proto::FEATURES_RESP, 0, 0, 2},
        {"version 1", SNP, 1, 0x21, msr_proto::FEATURES_RESP, 0, 0, 2},
        {"features reply code wrong", SNP, 2, 0x21, 0x080, 0, 0, 2},
        {"no SNP feature", SNP, 2, 0x20, msr_proto::FEATURES_RESP, 0, 0, 2},
        {"not at VMPL0, no SVSM", SNP, 2, 0x21, msr_proto::FEATURES_RESP, 1, 1, 3},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        reset_sev_guest();
        machine_with_sev(r.status);
        fake_hypervisor &hv = the_fake_hypervisor();
        hv.version_highest = r.highest;
        hv.running_vmpl = r.running_vmpl;
        // The reply holds the features from bit 12 up and the code below: 0x21 with code 0x081 is
        // 0x21081.
        hv.msr_responders[msr_proto::FEATURES_REQ] = [&](uint64_t) { return r.features << 12 | r.features_code; };
        guest_stop s = run_guest([] { sev_detect_and_enable(nullptr); });
        if (r.set < 0) {
            EXPECT_FALSE(s.halted);
            EXPECT_EQ(encryption_mask, 1ull << 47);
            EXPECT_EQ(sev_status_word, r.status);
        } else {
            EXPECT_TRUE(s.halted);
            EXPECT_TRUE(s.term.requested);
            EXPECT_EQ((int)s.term.set, r.set);
            EXPECT_EQ((int)s.term.reason, r.reason);
            EXPECT_EQ(encryption_mask, 0u);
        }
    }
}

// ---- the blob ----

struct snp_guest {
    // The firmware's side: the blob and the CPUID table, secrets page and calling area reached
    // through it. Tests edit these in place before the run.
    snp_records rec;
    // The boot parameters, whose setup-data node holds the blob's address.
    bp_fixture f;
};

// Builds a guest that passes every check at VMPL0, so that a test has to spoil just what it is
// about. Call it after reset_sev_guest, since it describes the machine; a status below SNP gives a
// guest whose blob contradicts the MSR.
snp_guest snp_guest_with_blob(uint64_t status = SNP)
{
    machine_with_sev(status);
    cpuid_from_copied_table();
    snp_guest g{make_snp_records(), make_boot_params()};
    // The node's payload is a 32-bit address, so the records have to lie below 4 GiB.
    g.f.add_cc_node((uint32_t)(uintptr_t)g.rec.blob);
    return g;
}

TEST_F(SevDetect, SnpWithBlobAtVmpl0RecordsTheBlobAndCopiesTheTable)
{
    snp_guest g = snp_guest_with_blob();
    add_cpuid_entry(g.rec.cpuid, 0x40000000u, 0, 0x40000010u);
    add_cpuid_entry(g.rec.cpuid, 0, 0, 0x10);
    g.rec.cpuid->fn[g.rec.cpuid->count - 1].reserved = 0x77; // copied too
    g.rec.cpuid->fn[63].eax = 0xabcd;                        // beyond count: copied too
    guest_stop s = run_guest([&] { sev_detect_and_enable(g.f.bp); });
    ASSERT_FALSE(s.halted) << s.console;
    EXPECT_EQ(g.f.bp->cc_blob_address, (uint32_t)(uintptr_t)g.rec.blob);
    // 3088 bytes are a 16-byte header and 64 entries of 48 bytes: the whole table is copied
    // whatever its count says.
    EXPECT_EQ(0, std::memcmp(&cpuid_table_copy, g.rec.cpuid, 3088));
    EXPECT_EQ(cpuid_ext_range_max, 0x80000021u);
    EXPECT_EQ(cpuid_hyp_range_max, 0x40000010u);
    EXPECT_EQ(cpuid_std_range_max, 0x10u);
    EXPECT_EQ(guest_vmpl, 0u);
    EXPECT_EQ(svsm_calling_area, nullptr);
    EXPECT_EQ(encryption_mask, 1ull << 47);
    // RMPADJUST on the boot GHCB page, 4 KiB, target VMPL 1 without
    // permissions: once for the blob, once for the hypervisor check.
    const auto &adj = the_fake_hypervisor().rmpadjust_log;
    // The exact count matters as well as the arguments: a check that is dropped or repeated
    // changes it.
    ASSERT_EQ(adj.size(), 2u);
    EXPECT_EQ(adj[0].vaddr, (uint64_t)(uintptr_t)&boot_ghcb_area);
    EXPECT_EQ(adj[0].page_size, 0u);
    EXPECT_EQ(adj[0].arg, 1u);
    // At VMPL0 nothing in the table changes.
    EXPECT_EQ(cpuid_table_copy.fn[1].eax, 0x1fu);
}

TEST_F(SevDetect, RangeMaximaTakeTheLastDuplicateAndKeepAbsentOnes)
{
    snp_guest g = snp_guest_with_blob();
    // The records already hold this leaf with 0x80000021. The table is walked to its end, so the
    // later entry wins.
    add_cpuid_entry(g.rec.cpuid, 0x80000000u, 0, 0x80000028u);
    // The table has no leaf 0x40000000, so this mark has to survive; a maximum is written just
    // when its leaf is found.
    cpuid_hyp_range_max = 0x99;
    guest_stop s = run_guest([&] { sev_detect_and_enable(g.f.bp); });
    ASSERT_FALSE(s.halted);
    EXPECT_EQ(cpuid_ext_range_max, 0x80000028u);
    EXPECT_EQ(cpuid_hyp_range_max, 0x99u);
    EXPECT_EQ(cpuid_std_range_max, 0u);
}

TEST_F(SevDetect, BlobChecks)
{
    // The limits are tested on both sides: a cpuid_len of 0xfff is refused and 0x1000 accepted,
    // and a count of 0 or 65 is refused while 64, the table's capacity, is accepted.
    struct row {
        const char *what;
        std::function<void(snp_records &)> spoil;
        int set, reason; // -1: accepted
    } rows[] = {
        {"magic wrong", [](snp_records &r) { r.blob->magic = 0x45444d42; }, 0, 2},
        {"cpuid_phys 0", [](snp_records &r) { r.blob->cpuid_phys = 0; }, 1, 4},
        {"cpuid_len 0xfff", [](snp_records &r) { r.blob->cpuid_len = 0xfff; }, 1, 4},
        {"cpuid_len 0x1000", [](snp_records &r) { r.blob->cpuid_len = 0x1000; }, -1, -1},
        {"count 0", [](snp_records &r) { r.cpuid->count = 0; }, 1, 4},
        {"count 65", [](snp_records &r) { r.cpuid->count = 65; }, 1, 4},
        {"count 64",
         [](snp_records &r) {
             // The current count serves as the subleaf, so the filler entries differ from one
             // another until the table is full.
             while (r.cpuid->count < 64)
                 add_cpuid_entry(r.cpuid, 0x8000001fu, r.cpuid->count, 0x1f);
         },
         -1, -1},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        reset_sev_guest();
        snp_guest g = snp_guest_with_blob();
        r.spoil(g.rec);
        guest_stop s = run_guest([&] { sev_detect_and_enable(g.f.bp); });
        if (r.set < 0) {
            EXPECT_FALSE(s.halted);
            EXPECT_EQ(g.f.bp->cc_blob_address, (uint32_t)(uintptr_t)g.rec.blob);
        } else {
            EXPECT_TRUE(s.halted);
            EXPECT_TRUE(s.term.requested);
            EXPECT_EQ((int)s.term.set, r.set);
            EXPECT_EQ((int)s.term.reason, r.reason);
            // The address is recorded after the checks, so a refused blob leaves 0 behind.
            EXPECT_EQ(g.f.bp->cc_blob_address, 0u);
        }
    }
}

TEST_F(SevDetect, BlobAbove4GiBIsRefusedNotTruncated)
{
    // The EFI table is the route used here because its entry holds 64 bits, while a setup-data
    // node holds 32. Cut to 32 bits, 0x100001000 would turn into 0x1000 and look like an ordinary
    // address.
    machine_with_sev(SNP);
    bp_fixture f = make_boot_params();
    // Only the address matters: the blob must not be read or recorded.
    f.add_efi_table(0x100001000ull);
    guest_stop s = run_guest([&] { sev_detect_and_enable(f.bp); });
    EXPECT_TRUE(s.halted);
    EXPECT_TRUE(s.term.requested);
    EXPECT_EQ(s.term.set, 0u);
    EXPECT_EQ(s.term.reason, 2u);
    EXPECT_EQ(f.bp->cc_blob_address, 0u);
}

TEST_F(SevDetect, SecretsPageIsNeverReadAtVmpl0)
{
    snp_guest g = snp_guest_with_blob();
    // A zero address ends in termination (1, 6) when an SVSM is needed, as the next test shows; at
    // VMPL0 it must not matter.
    g.rec.blob->secrets_phys = 0;
    g.rec.blob->secrets_len = 0;
    guest_stop s = run_guest([&] { sev_detect_and_enable(g.f.bp); });
    EXPECT_FALSE(s.halted);

    reset_sev_guest();
    snp_guest h = snp_guest_with_blob();
    ASSERT_EQ(0, mprotect(h.rec.secrets, 4096, PROT_NONE)); // a read would crash
    s = run_guest([&] { sev_detect_and_enable(h.f.bp); });
    EXPECT_FALSE(s.halted);
    EXPECT_EQ(guest_vmpl, 0u);
}

// Copies bytes instead of storing through a cast pointer, so the field needs no alignment.
void put_u64(uint8_t *p, uint64_t v) { std::memcpy(p, &v, 8); }

TEST_F(SevDetect, SvsmFromTheSecretsPage)
{
    // Offsets in the secrets page: 0x148 is the SVSM size, 0x150 the calling area address and
    // 0x15c the guest's VMPL. The calling area must be page aligned, which adding 8 breaks;
    // address 0 is aligned and needs a check of its own. The reasons 6 to 9 tell the failing steps
    // apart.
    struct row {
        const char *what;
        std::function<void(snp_records &)> spoil;
        int set, reason; // -1: accepted
    } rows[] = {
        {"all present", [](snp_records &) {}, -1, -1},
        {"secrets_phys 0", [](snp_records &r) { r.blob->secrets_phys = 0; }, 1, 6},
        {"secrets_len 0x2000", [](snp_records &r) { r.blob->secrets_len = 0x2000; }, 1, 6},
        {"svsm_size 0", [](snp_records &r) { put_u64(r.secrets + 0x148, 0); }, 1, 7},
        {"guest VMPL 0", [](snp_records &r) { r.secrets[0x15c] = 0; }, 1, 8},
        {"calling area misaligned",
         [](snp_records &r) { put_u64(r.secrets + 0x150, (uint64_t)(uintptr_t)r.caa + 8); }, 1, 9},
        {"calling area at 0", [](snp_records &r) { put_u64(r.secrets + 0x150, 0); }, 1, 9},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        reset_sev_guest();
        snp_guest g = snp_guest_with_blob();
        // Any level but 0 makes the RMPADJUST probe fail, which is what sends detection to the
        // secrets page.
        the_fake_hypervisor().running_vmpl = 2;
        r.spoil(g.rec);
        guest_stop s = run_guest([&] { sev_detect_and_enable(g.f.bp); });
        if (r.set < 0) {
            EXPECT_FALSE(s.halted);
            EXPECT_EQ(guest_vmpl, 2u);
            EXPECT_EQ(svsm_calling_area, g.rec.caa);
            // Memory is identity mapped at this stage, so pointer and physical address are the
            // same number.
            EXPECT_EQ(svsm_calling_area_pa, (uint64_t)(uintptr_t)g.rec.caa);
            EXPECT_EQ(g.f.bp->cc_blob_address, (uint32_t)(uintptr_t)g.rec.blob);
        } else {
            EXPECT_TRUE(s.halted);
            EXPECT_TRUE(s.term.requested);
            EXPECT_EQ((int)s.term.set, r.set);
            EXPECT_EQ((int)s.term.reason, r.reason);
            EXPECT_EQ(g.f.bp->cc_blob_address, 0u);
        }
    }
}

// With an SVSM, bit 28 of EAX is set in the guest's copy for leaf 0x8000001f whatever the subleaf
// or the old value; the entry with EAX 0 is marked too. Leaf 0x8000001e is there to catch a loose
// comparison of the leaf number.
TEST_F(SevDetect, SvsmMarksEverySubleafOfLeaf8000001f)
{
    snp_guest g = snp_guest_with_blob();
    add_cpuid_entry(g.rec.cpuid, 0x8000001fu, 1, 0x3);
    add_cpuid_entry(g.rec.cpuid, 0x8000001fu, 7, 0x0);
    add_cpuid_entry(g.rec.cpuid, 0x8000001eu, 0, 0x5);
    the_fake_hypervisor().running_vmpl = 1;
    guest_stop s = run_guest([&] { sev_detect_and_enable(g.f.bp); });
    ASSERT_FALSE(s.halted);
    for (uint32_t i = 0; i < cpuid_table_copy.count; i++) {
        const snp_cpuid_fn &fn = cpuid_table_copy.fn[i];
        SCOPED_TRACE(i);
        bool marked = (fn.eax & (1u << 28)) != 0;
        EXPECT_EQ(marked, fn.eax_in == 0x8000001fu);
    }
    // Entry 2 is the first one added here, behind the two the records start with: 0x3 with bit 28
    // set is 0x10000003.
    EXPECT_EQ(cpuid_table_copy.fn[2].eax, 0x10000003u);
}

TEST_F(SevDetect, SvsmWithoutTheMultiVmplFeatureEndsInNotVmpl0)
{
    snp_guest g = snp_guest_with_blob();
    fake_hypervisor &hv = the_fake_hypervisor();
    hv.running_vmpl = 1;
    // Leaves out the multi-VMPL feature. The SVSM is present, but without that feature the guest
    // is refused just like one at VMPL 1 with no SVSM.
    hv.features = msr_proto::FEATURE_SNP;
    guest_stop s = run_guest([&] { sev_detect_and_enable(g.f.bp); });
    EXPECT_TRUE(s.halted);
    EXPECT_EQ(s.term.set, 1u);
    EXPECT_EQ(s.term.reason, 3u);
}

TEST_F(SevDetect, SecondCpuidTestAnsweredFromTheTable)
{
    snp_guest g = snp_guest_with_blob();
    // The first CPUID test still sees the machine's own leaf with SEV set. After the table is
    // copied, CPUID is answered from the copy, so the second test is the one that fails.
    g.rec.cpuid->fn[1].eax = 0x1; // the table's leaf 0x8000001f: no SEV
    guest_stop s = run_guest([&] { sev_detect_and_enable(g.f.bp); });
    EXPECT_TRUE(s.halted);
    EXPECT_FALSE(s.term.requested);
    EXPECT_NE(s.console.find("SEV-SNP support indicated by CC blob, but not CPUID."), std::string::npos)
        << s.console;
}

TEST_F(SevDetect, BlobWithoutSnpStatus)
{
    // SEV without SNP: the blob is not checked (no RMPADJUST, which would
    // fault there) and not recorded; the message names the status MSR.
    struct row {
        const char *what;
        uint64_t status;
        bool message;
    } rows[] = {{"SEV", SEV, true}, {"SEV-ES", SEV_ES, true}, {"no SEV", 0, false}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        reset_sev_guest();
        // The blob is in place in each row and just the status MSR varies, so the outcome depends
        // on that register alone.
        snp_guest g = snp_guest_with_blob(r.status);
        g.rec.blob->magic = 0; // would be a termination if checked
        guest_stop s = run_guest([&] { sev_detect_and_enable(g.f.bp); });
        EXPECT_TRUE(the_fake_hypervisor().rmpadjust_log.empty());
        EXPECT_FALSE(s.term.requested);
        EXPECT_EQ(g.f.bp->cc_blob_address, 0u);
        EXPECT_EQ(cpuid_table_copy.count, 0u);
        if (r.message) {
            EXPECT_TRUE(s.halted);
            EXPECT_NE(s.console.find("SEV-SNP supported indicated by CC blob, but not SEV status MSR."),
                      std::string::npos)
                << s.console;
        } else {
            EXPECT_FALSE(s.halted);
            EXPECT_EQ(s.console, "");
            EXPECT_EQ(encryption_mask, 0u);
        }
    }
}

// ---- where the blob is found ----

TEST_F(SevDetect, BlobSearchOrder)
{
    machine_with_sev(SNP);
    cpuid_from_copied_table();
    // Two complete sets of records, so the recorded address tells which source was used.
    snp_records a = make_snp_records(), b = make_snp_records();
    uint32_t pa = (uint32_t)(uintptr_t)a.blob, pb = (uint32_t)(uintptr_t)b.blob;
    struct row {
        const char *what;
        std::function<void(bp_fixture &)> build;
        uint32_t expected;
    } rows[] = {
        {"EFI table before the setup-data node",
         [&](bp_fixture &f) {
             f.add_cc_node(pb);
             f.add_efi_table(pa);
         },
         pa},
        {"EFI record without the GUID: the node",
         [&](bp_fixture &f) {
             f.add_efi_table(0);
             // Without a system table address there is no EFI table to search, so the search has
             // to go on to the setup data.
             f.bp->efi_info.efi_systab = 0;
             f.add_cc_node(pb);
         },
         pb},
        {"first type-7 node with address 0 ends the search",
         [&](bp_fixture &f) {
             // Address 0 counts as the answer "no blob": the valid node behind it is not tried,
             // and the SNP guest starts without a blob.
             f.add_cc_node(0);
             f.add_cc_node(pb);
         },
         0},
        {"first type-7 node decides", [&](bp_fixture &f) { f.add_cc_node(pa), f.add_cc_node(pb); }, pa},
        {"no node", [](bp_fixture &) {}, 0},
        {"a chain that loops back on itself without a type-7 node",
         [](bp_fixture &f) {
             setup_data *n = (setup_data *)((uint8_t *)f.bp + 2 * 4096);
             n->type = SETUP_DATA_E820_EXTRA;
             n->len = 0;
             // The node names itself as its successor, so a walk that waits for a null link would
             // never return.
             n->next = (uint64_t)(uintptr_t)n;
             f.bp->hdr.setup_data = n->next;
         },
         0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        // The rows share one reset, so the table copied by the row before has to be dropped here,
        // because CPUID is answered from that copy.
        cpuid_table_copy = {};
        bp_fixture f = make_boot_params();
        r.build(f);
        guest_stop s = run_guest([&] { sev_detect_and_enable(f.bp); });
        EXPECT_FALSE(s.halted);
        EXPECT_EQ(f.bp->cc_blob_address, r.expected);
    }
}

} // namespace
