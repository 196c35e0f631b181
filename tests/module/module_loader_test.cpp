// The loader refuses a changed, damaged or mismatched module, each time
// with a message that says why, before any module code runs.
#include <cstdio>
#include <cstring>
#include <functional>

#include "elf64.h"
#include "module_fixture.h"

namespace {

// Runs the loader over tables of bad modules and mismatched kernels, then over good files. In the
// first table a row builds a file, either by editing the ELF bytes and signing again, to reach the
// checks behind the signature, or by editing the signed file, to exercise the trailer and
// signature checks. In the second the file stays intact and a copy of the host's exports or
// configuration is changed instead. Both expect a nonzero result, a given piece of the message and
// no counted entry into module code. The last test loads the built file and a re-signed copy,
// which shows that signing again does no harm by itself.
typedef std::function<std::vector<u8>()> file_maker;

// The ELF bytes of the built module with one change, signed anew.
std::vector<u8> resigned(const std::function<void(std::vector<u8> &)> &change)
{
    std::vector<u8> elf = elf_part(built_module());
    // The change must come before signing; otherwise the signature check would refuse the file and
    // the check a row aims at would never run.
    change(elf);
    return sign_with_build_key(elf);
}

// Changes the signed file itself (the trailer or the signed bytes).
std::vector<u8> damaged(const std::function<void(std::vector<u8> &)> &change)
{
    std::vector<u8> file = built_module();
    // No new signature is made, so the old one now covers different bytes or sits in a damaged
    // trailer.
    change(file);
    return file;
}

// File offset of the module_signature record, right before the marker.
size_t sig_record_at(const std::vector<u8> &file)
{
    // Needs a file at least as long as record and marker together, because the unsigned
    // subtraction would wrap on a shorter one.
    return file.size() - MODULE_SIGNATURE_MARKER_LEN - sizeof(module_signature);
}

void set_sig_len(std::vector<u8> &file, u32 length)
{
    const size_t at = sig_record_at(file) + BOOT_OFFSET_OF(module_signature, sig_len);
    // The length is stored big-endian: 1 becomes the bytes 00 00 00 01, so the little-endian host
    // has to swap it.
    const u32 be = __builtin_bswap32(length);
    memcpy(file.data() + at, &be, 4);
}

u32 sig_len_of(const std::vector<u8> &file)
{
    u32 be;
    memcpy(&be, file.data() + sig_record_at(file) + BOOT_OFFSET_OF(module_signature, sig_len), 4);
    return __builtin_bswap32(be);
}

void flip_text_byte(std::vector<u8> &bytes)
{
    elf_section_span text = elf_find_section(bytes, ".text");
    // The section offset counts from the start of the ELF bytes, which also start the signed file,
    // so it holds with the trailer attached.
    bytes[text.offset + 0x11] ^= 0x01;
}

void replace_in(std::vector<u8> &elf, const char *section, const std::string &from,
                const std::string &to)
{
    size_t at = elf_find_in_section(elf, section, from);
    // Offset 0 means the text was not found. ASSERT_NE leaves only this function, so the caller
    // goes on with unchanged bytes, but the test is already marked as failed.
    ASSERT_NE(at, 0u) << from;
    // Overwrites in place without moving later bytes, so file offsets stay valid; "to" must not be
    // longer than "from", or it would spill into what follows.
    memcpy(elf.data() + at, to.data(), to.size());
}

struct refusal_row {
    const char *name;
    // Called when the test runs, not while the table is being built, so signing happens only for
    // the row in use.
    file_maker make;
    // Matched as a substring, so a row may give just the part of the message that is certain.
    const char *message;
};

const refusal_row kRefusals[] = {
    {"wrong_vermagic",
     [] { return resigned([](std::vector<u8> &e) {
          replace_in(e, ".modinfo", "vermagic=1.4.0-kestu", "vermagic=1.4.1-kestu"); }); },
     "dummy: version magic '1.4.1-kestu SMP preempt mod_unload modversions ' should be "
     "'1.4.0-kestu SMP preempt mod_unload modversions '"},
    {"vermagic_without_trailing_blank",
     [] { return resigned([](std::vector<u8> &e) {
          // The explicit length 12 keeps the NUL in the string. Without it only the 11 letters
          // would be copied and the trailing blank would survive.
          replace_in(e, ".modinfo", "modversions ", std::string("modversions\0", 12)); }); },
     "dummy: version magic '1.4.0-kestu SMP preempt mod_unload modversions' should be"},
    {"one_bad_symbol_version",
     [] { return resigned([](std::vector<u8> &e) {
          size_t name = elf_find_in_section(e, "__versions", "consume_skb");
          // The CRC fills the eight bytes before the name, lowest byte first, so name - 8 is its
          // lowest byte.
          e[name - 8] ^= 0x40; }); },
     "dummy: disagrees about version of symbol consume_skb"},
    {"bad_module_layout_version",
     [] { return resigned([](std::vector<u8> &e) {
          size_t name = elf_find_in_section(e, "__versions", "module_layout");
          // Three bytes above the lowest one: this flips bit 24, so the version differs only in
          // the upper part of its 32 bits.
          e[name - 5] ^= 0x01; }); },
     "dummy: disagrees about version of symbol module_layout"},
    {"missing_version_record",
     [] { return resigned([](std::vector<u8> &e) {
          // The replacement has the same length, so the record stays well-formed but no longer
          // names the import.
          replace_in(e, "__versions", "skb_tstamp_tx", "skb_tstamp_tX"); }); },
     "dummy: no symbol version for skb_tstamp_tx"},
    {"unknown_import",
     [] { return resigned([](std::vector<u8> &e) {
          replace_in(e, ".strtab", "consume_skb", "consume_skX"); }); },
     "dummy: unknown symbol consume_skX"},
    {"flipped_text_byte", [] { return damaged(flip_text_byte); },
     "module: signature verification failed"},
    {"flipped_elf_magic_checked_after_signature",
     [] { return damaged([](std::vector<u8> &f) { f[1] ^= 0x20; }); },
     "module: signature verification failed"},
    {"damaged_elf_magic_resigned",
     [] { return resigned([](std::vector<u8> &e) { e[1] ^= 0x20; }); },
     "module: not an ELF file"},
    {"signed_by_an_untrusted_key",
     [] { return sign_with_stranger_key(elf_part(built_module())); },
     "module: signature verification failed"},
    {"unsigned_file", [] { return built_unsigned_module(); },
     "module: no signature trailer"},
    {"trailer_missing_last_byte",
     [] { return damaged([](std::vector<u8> &f) { f.pop_back(); }); },
     "module: no signature trailer"},
    {"trailer_without_marker",
     [] { return damaged([](std::vector<u8> &f) { f.resize(f.size() - MODULE_SIGNATURE_MARKER_LEN); }); },
     "module: no signature trailer"},
    {"marker_alone",
     [] {
         return std::vector<u8>(module_signature_marker,
                                module_signature_marker + MODULE_SIGNATURE_MARKER_LEN);
     },
     "module: no signature trailer"},
    {"blob_cut_short",
     [] { return damaged([](std::vector<u8> &f) {
          // Removes one byte but leaves sig_len alone. For a length of N only N - 1 blob bytes
          // remain, so the N bytes before the record begin with the last ELF byte. The expected
          // text is short because it fits more than one signature refusal.
          f.erase(f.begin() + static_cast<long>(sig_record_at(f)) - 100); }); },
     "module: signature"},
    {"signature_length_all_ones",
     [] { return damaged([](std::vector<u8> &f) { set_sig_len(f, 0xffffffffu); }); },
     "module: signature length 4294967295 does not fit"},
    {"signature_length_one_past_the_file",
     [] { return damaged([](std::vector<u8> &f) {
          // The bytes before the record number sig_record_at(f), so that is the longest length
          // that could fit; this asks for one more.
          set_sig_len(f, static_cast<u32>(sig_record_at(f) + 1)); }); },
     "does not fit"},
    {"signature_length_zero",
     [] { return damaged([](std::vector<u8> &f) { set_sig_len(f, 0); }); },
     "module: signature length 0 does not fit"},
    {"signature_length_one_too_long",
     [] { return damaged([](std::vector<u8> &f) { set_sig_len(f, sig_len_of(f) + 1); }); },
     "module: signature blob is not a well-formed PKCS#7 message"},
    {"signature_type_x509",
     [] { return damaged([](std::vector<u8> &f) {
          f[sig_record_at(f) + BOOT_OFFSET_OF(module_signature, id_type)] = PKEY_ID_X509; }); },
     "module: signature type 1 is not supported"},
    {"unknown_relocation_kind",
     [] { return resigned([](std::vector<u8> &e) {
          elf_section_span rela = elf_find_section(e, ".rela.text");
          u32 kind = 37;
          // In a RELA entry r_info starts at byte 8, and its low four bytes are the type. The
          // symbol index in the upper four stays as it was.
          memcpy(e.data() + rela.offset + 8, &kind, 4); }); },
     "dummy: unknown relocation type 37 at .text+"},
    {"static_call_site_off_its_call",
     [] { return resigned([](std::vector<u8> &e) {
          elf_section_span rela = elf_find_section(e, ".rela.static_call_sites");
          s64 addend;
          memcpy(&addend, e.data() + rela.offset + 16, 8);
          // The addend, at byte 16 of the entry, gives the place of the call. One more puts the
          // site inside the instruction instead of at its start.
          addend += 1;
          memcpy(e.data() + rela.offset + 16, &addend, 8); }); },
     "dummy: static call site 0 is not a call of its trampoline __SCT__cond_resched"},
    {"rel_instead_of_rela",
     [] { return resigned([](std::vector<u8> &e) {
          elf64_ehdr eh;
          memcpy(&eh, e.data(), sizeof(eh));
          for (u16 i = 0; i < eh.e_shnum; i++) {
              // sh_type follows the four-byte sh_name, hence the + 4 into each section header.
              size_t at = eh.e_shoff + i * sizeof(elf64_shdr) + 4;
              u32 type;
              memcpy(&type, e.data() + at, 4);
              if (type == SHT_RELA) {
                  type = SHT_REL;
                  memcpy(e.data() + at, &type, 4);
                  // One converted section is enough to be refused; the remaining ones stay RELA.
                  break;
              }
          } }); },
     "dummy: REL relocations are not supported"},
};

class Refusal : public ModuleTest, public ::testing::WithParamInterface<refusal_row> {};

TEST_P(Refusal, ClearMessageAndNoModuleCodeRuns)
{
    const refusal_row &row = GetParam();
    std::vector<u8> file = row.make();
    // Stops at once if the maker produced nothing, since an empty file would be refused for an
    // unrelated reason.
    ASSERT_FALSE(file.empty());
    EXPECT_NE(load("", &file), 0);
    EXPECT_NE(message.find(row.message), std::string::npos) << "message: " << message;
    printf("    refused: %s\n", message.c_str());
    EXPECT_EQ(host_fentry_calls, 0u);
    EXPECT_TRUE(host().kinds.empty());
}

// The row name becomes part of the test name, so it must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Rows, Refusal, ::testing::ValuesIn(kRefusals),
                         [](const auto &info) { return std::string(info.param.name); });

// The running kernel differs from the one the module was built against.
struct kernel_row {
    const char *name;
    void (*change)(std::vector<loader_export> &exports, loader_config &config);
    const char *message;
};

const kernel_row kKernelRows[] = {
    {"service_missing",
     [](std::vector<loader_export> &x, loader_config &) {
         // Erasing shifts the later entries down by one, so KEXP_ numbers beyond this one no
         // longer index the right export in this copy.
         x.erase(x.begin() + KEXP_skb_tstamp_tx); },
     "dummy: unknown symbol skb_tstamp_tx"},
    {"service_with_another_version",
     [](std::vector<loader_export> &x, loader_config &) {
         x[KEXP_register_netdevice].crc ^= 1; },
     "dummy: disagrees about version of symbol register_netdevice"},
    {"other_record_layout",
     [](std::vector<loader_export> &x, loader_config &) {
         // Flips the highest of the 32 bits, where the row above flips the lowest, so a comparison
         // that drops either end would be noticed.
         x[KEXP_module_layout].crc ^= 0x80000000u; },
     "dummy: disagrees about version of symbol module_layout"},
    {"other_release",
     [](std::vector<loader_export> &, loader_config &c) {
         c.vermagic = "1.5.0-kestu SMP preempt mod_unload modversions "; },
     "should be '1.5.0-kestu SMP preempt mod_unload modversions '"},
    {"data_out_of_the_code_models_reach",
     [](std::vector<loader_export> &x, loader_config &) {
         // This address needs 45 bits, while a sign-extended 32-bit field reaches only up to
         // 0x7fffffff.
         x[KEXP_pernet_ops_rwsem].address = 0x123456789000ull; },
     "overflows 32 signed bits"},
    {"parameter_type_unknown",
     [](std::vector<loader_export> &, loader_config &c) { c.param_ops_count = 0; },
     "dummy: parameter numdummies has an unknown type"},
};

class KernelMismatch : public ModuleTest, public ::testing::WithParamInterface<kernel_row> {};

TEST_P(KernelMismatch, Refused)
{
    // A copy, so the change does not leak into the host's own table and other tests.
    std::vector<loader_export> exports = host().exports;
    loader_config config = host_loader_config(trusted_certificate());
    GetParam().change(exports, config);
    // Set after the change, because erasing alters the count. A row's own edits to these two
    // fields would be overwritten here.
    config.exports = exports.data();
    config.export_count = exports.size();
    mod = std::make_unique<loaded_module>();
    const std::vector<u8> &file = built_module();
    EXPECT_NE(module_load(file.data(), file.size(), config, "", mod.get(), &message), 0);
    EXPECT_NE(message.find(GetParam().message), std::string::npos) << "message: " << message;
    printf("    refused: %s\n", message.c_str());
    EXPECT_EQ(host_fentry_calls, 0u);
}

INSTANTIATE_TEST_SUITE_P(Rows, KernelMismatch, ::testing::ValuesIn(kKernelRows),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(ModuleTest, TheBuiltFileAndAResignedCopyLoad)
{
    ASSERT_EQ(load(""), 0) << message;
    EXPECT_EQ(mod->info("name"), "dummy");
    EXPECT_STREQ(mod->record->name, "dummy");
    EXPECT_EQ(reinterpret_cast<u64>(mod->record->init), mod->symbol("dummy_init_module"));
    EXPECT_EQ(reinterpret_cast<u64>(mod->record->exit), mod->symbol("dummy_cleanup_module"));
    EXPECT_EQ(mod->param_count, 1u);
    EXPECT_STREQ(mod->params[0].name, "numdummies");
    EXPECT_EQ(mod->params[0].perm, 0);
    EXPECT_EQ(mod->params[0].level, -1);
    // The relocated pointer must lead to the module's own variable, not to a copy.
    EXPECT_EQ(reinterpret_cast<u64>(mod->params[0].arg), mod->symbol("numdummies"));
    // No arguments were passed, so the value compiled into the module must still be there.
    EXPECT_EQ(*static_cast<int *>(mod->params[0].arg), 1) << "default value";
    // Checks the end of the mapping, not just its base, so that every address inside fits a signed
    // 32-bit relocation.
    EXPECT_LT(reinterpret_cast<u64>(mod->base) + mod->size, 1ull << 31);

    std::vector<u8> copy = sign_with_build_key(elf_part(built_module()));
    EXPECT_EQ(load("", &copy), 0) << message;
}

} // namespace
