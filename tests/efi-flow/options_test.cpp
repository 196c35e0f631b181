// The stub's options: the parse of the command line into the flags, the
// load options of the PE road into a command line, and the repair of an
// EFI_LOAD_OPTION record passed whole.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "decompressor/runtime/active_boot_params.h"
#include "decompressor/runtime/cmdline_search.h"
#include "flow_support.h"

namespace {

// GetParam() goes to each fake_efi below as its constructor argument; build_cmdline takes the same
// value under the name width.
FLOW_TEST_SUITE(Options);

// The members are filled by position in current_flags() and in the table's baseline, and they are
// all int, so a changed order compiles without complaint and compares the wrong flags. The
// defaulted comparison covers every member, so a case also fails when the parser sets a flag it
// should have left alone.
struct flags {
    int nokaslr, noinitrd, no5lvl, mem_encrypt, nochunk, nosoftreserve, pci_dma, level;
    bool operator==(const flags &) const = default;
};

flags current_flags()
{
    // The order here must follow the declaration of flags.
    return {efi_nokaslr, efi_noinitrd, efi_no5lvl, efi_mem_encrypt, efi_nochunk, efi_nosoftreserve,
            efi_disable_pci_dma, efi_log_level};
}

// With this operator gtest prints a failed comparison by flag name instead of as raw bytes.
std::ostream &operator<<(std::ostream &o, const flags &f)
{
    return o << "{nokaslr " << f.nokaslr << ", noinitrd " << f.noinitrd << ", no5lvl " << f.no5lvl
             << ", mem_encrypt " << f.mem_encrypt << ", nochunk " << f.nochunk << ", nosoftreserve "
             << f.nosoftreserve << ", pci_dma " << f.pci_dma << ", level " << f.level << "}";
}

struct option_case {
    const char *line;
    flags expect;
};

TEST_P(Options, ParseTable)
{
    // The baseline of a line that sets nothing. The last number is the log level: quiet lowers 7
    // to 4 and efi=debug raises it to 10.
    const flags none = {0, 0, 0, 0, 0, 0, 0, 7};
    // The lambda changes a copy of the baseline, so a case names just the flags that differ from
    // it.
    auto with = [&](auto f) { flags x = none; f(x); return x; };
    // Words apply from left to right: "quiet efi=debug" ends at level 10, "efi=debug quiet" at 4,
    // and "mem_encrypt=off,on" at 1. The PCI DMA pair is the exception, where the no_ form wins in
    // either order. A bare "--" ends the options, but "--=1" does not, so the noinitrd after it
    // still counts. Matching is by whole word and by case, which is why "nokaslrx" and "NOKASLR"
    // set nothing.
    const option_case cases[] = {
        {"", none},
        {"root=/dev/sda console=ttyS0", none},
        {"nokaslr", with([](flags &f) { f.nokaslr = 1; })},
        {"nokaslr=0", with([](flags &f) { f.nokaslr = 1; })},
        {"quiet", with([](flags &f) { f.level = 4; })},
        {"noinitrd no5lvl", with([](flags &f) { f.noinitrd = f.no5lvl = 1; })},
        {"NOKASLR nokaslrx", none},
        {"nokaslr -- noinitrd", with([](flags &f) { f.nokaslr = 1; })},
        {"--=1 noinitrd", with([](flags &f) { f.noinitrd = 1; })},
        {"mem_encrypt", none},
        {"mem_encrypt=on", with([](flags &f) { f.mem_encrypt = 1; })},
        {"mem_encrypt=off", with([](flags &f) { f.mem_encrypt = -1; })},
        {"mem_encrypt=off,on", with([](flags &f) { f.mem_encrypt = 1; })},
        {"mem_encrypt=onx", none},
        {"efi=nochunk,nosoftreserve", with([](flags &f) { f.nochunk = f.nosoftreserve = 1; })},
        {"efi=nochunk efi=debug", with([](flags &f) { f.level = 10; })},
        {"efi=disable_early_pci_dma", with([](flags &f) { f.pci_dma = 1; })},
        {"efi=disable_early_pci_dma,no_disable_early_pci_dma", none},
        {"efi=no_disable_early_pci_dma,disable_early_pci_dma", none},
        {"quiet efi=debug", with([](flags &f) { f.level = 10; })},
        {"efi=debug quiet", with([](flags &f) { f.level = 4; })},
        {"efi", none},
        {"efi=debugx,xdebug", none},
        {"\"quiet\"", with([](flags &f) { f.level = 4; })},
        {"efi=\"nochunk,debug\"", with([](flags &f) { f.nochunk = 1; f.level = 10; })},
        {"  \t nokaslr\n", with([](flags &f) { f.nokaslr = 1; })},
    };
    for (const option_case &c : cases) {
        // The flags are globals and would carry over from the case before; the reset and the new
        // firmware give each line its own flags, pool and console.
        flow_reset();
        fake_efi fw(GetParam());
        active_boot_params = flow_boot_params(fw, c.line);
        // Starting from an error means that success can come from the parser's return value alone.
        efi_status_t st = EFI_LOAD_ERROR;
        fw.run([&] { st = efi_apply_cmdline_options((const char *)(uptr)boot_cmdline_address()); });
        EXPECT_EQ(st, EFI_SUCCESS) << c.line;
        EXPECT_EQ(current_flags(), c.expect) << "line: " << c.line;
        // The parser works on a pool copy of the line and has to give it back before it returns.
        EXPECT_TRUE(fw.live_pool.empty()) << "the copy is freed: " << c.line;
        // Any cutting of the line into words must happen in the copy, since the caller's text has
        // to read the same afterwards.
        EXPECT_EQ(std::strcmp((const char *)(uptr)boot_cmdline_address(), c.line), 0) << "line untouched";
    }
}

TEST_P(Options, VideoEfifbRequestReachesItsParserWithoutThePrefix)
{
    // The colon belongs to the prefix: "video=efifb:" hands over an empty string, while
    // "video=efifb" hands over nothing. Requests are recorded in line order, one entry for each.
    const struct {
        const char *line;
        std::vector<std::string> texts;
    } cases[] = {
        {"video=efifb:auto", {"auto"}},
        {"video=efifb:1024x768,list video=efifb:", {"1024x768,list", ""}},
        {"video=efifb", {}},
        {"video=vesafb:auto video", {}},
        {"video=EFIFB:auto", {}},
    };
    for (const auto &c : cases) {
        flow_reset();
        fake_efi fw(GetParam());
        active_boot_params = flow_boot_params(fw, c.line);
        fw.run([&] { efi_apply_cmdline_options((const char *)(uptr)boot_cmdline_address()); });
        EXPECT_EQ(g_flow.efifb_options, c.texts) << c.line;
    }
}

TEST_P(Options, NullLineAndPoolFailure)
{
    fake_efi fw(GetParam());
    efi_status_t st = EFI_LOAD_ERROR;
    // A null line is no error: it returns success before any pool is asked for.
    fw.run([&] { st = efi_apply_cmdline_options(nullptr); });
    EXPECT_EQ(st, EFI_SUCCESS);
    EXPECT_EQ(fw.count(FAKE_BS_ALLOCATE_POOL), 0u);

    active_boot_params = flow_boot_params(fw, "nokaslr quiet");
    fw.fail(FAKE_BS_ALLOCATE_POOL, 1, EFI_OUT_OF_RESOURCES);
    fw.run([&] { st = efi_apply_cmdline_options((const char *)(uptr)boot_cmdline_address()); });
    EXPECT_EQ(st, EFI_OUT_OF_RESOURCES);
    // The copy is made before any word is applied, so a failed allocation leaves even the first
    // option, nokaslr, without effect.
    EXPECT_EQ(efi_nokaslr, 0);
    EXPECT_EQ(efi_log_level, 7);
}

TEST_P(Options, OnlyTheFirst2047BytesAreParsed)
{
    // The pads are 2040 and 2041. After 2040 blanks the seven letters fill bytes 2040 to 2046, the
    // last ones read; one more blank pushes the final "r" to byte 2047.
    for (size_t pad : {2047 - 7, 2047 - 6}) {
        flow_reset();
        fake_efi fw(GetParam());
        // "nokaslr" ends at byte 2046 for the first length (inside the
        // limit), and is cut to "nokasl" for the second.
        std::string line(pad, ' ');
        line += "nokaslr quiet";
        active_boot_params = flow_boot_params(fw, line);
        fw.run([&] { efi_apply_cmdline_options((const char *)(uptr)boot_cmdline_address()); });
        EXPECT_EQ(efi_nokaslr, pad == 2047 - 7 ? 1 : 0) << pad;
        // With the shorter pad, quiet starts at byte 2048, already past the last byte read.
        EXPECT_EQ(efi_log_level, 7) << "quiet lies beyond the limit";
        ASSERT_EQ(fw.count(FAKE_BS_ALLOCATE_POOL), 1u);
        // The request is for 2047 bytes of text and a closing NUL, although the line itself is
        // longer.
        EXPECT_EQ(fw.calls[fw.index_of(FAKE_BS_ALLOCATE_POOL)].args[1], 2048u);
    }
}

TEST_P(Options, SoftReserveFollowsTheFlag)
{
    EXPECT_TRUE(__efi_soft_reserve_enabled());
    // The flag is read at the time of the call, so a change shows in the very next answer.
    efi_nosoftreserve = 1;
    EXPECT_FALSE(__efi_soft_reserve_enabled());
}

// ---- load options ----------------------------------------------------------

std::vector<u8> utf16_bytes(const std::u16string &s, bool terminator = true)
{
    std::vector<u8> out;
    for (char16_t c : s) {
        // Low byte first, as UTF-16 lies in memory on x86: U+20AC becomes ac 20. Units are copied
        // as they come, so embedded NULs and lone surrogates reach the parser unchanged.
        out.push_back((u8)c);
        out.push_back((u8)(c >> 8));
    }
    // Without the terminator the text is bounded by its byte size alone.
    if (terminator) {
        out.push_back(0);
        out.push_back(0);
    }
    return out;
}

// An EFI_LOAD_OPTION: attributes, description, a file path (one media node
// and the end node), optional data.
std::vector<u8> load_option(u32 attributes, const std::vector<u8> &optional, int path_length_delta = 0,
                            bool end_node = true)
{
    // One node of 8 bytes: type, subtype, a two-byte length that counts the whole node, then "a"
    // with its NUL.
    std::vector<u8> path = {4, 4, 8, 0, 'a', 0, 0, 0};
    if (end_node)
        path.insert(path.end(), {0x7f, 0xff, 4, 0});
    std::vector<u8> d = {(u8)attributes, (u8)(attributes >> 8), (u8)(attributes >> 16), (u8)(attributes >> 24)};
    // The declared length normally matches the path, 8 + 4 = 12 bytes with the end node. A delta
    // of 2 declares 14 while the bytes stay the same.
    u16 len = (u16)(path.size() + path_length_delta);
    d.push_back((u8)len);
    d.push_back((u8)(len >> 8));
    // Five letters and a NUL make 12 bytes, so the path starts at byte 6 + 12 = 18 and the
    // optional data, after a complete path, at byte 30. Other tests here rely on these offsets.
    std::vector<u8> desc = utf16_bytes(u"Kestu");
    d.insert(d.end(), desc.begin(), desc.end());
    d.insert(d.end(), path.begin(), path.end());
    d.insert(d.end(), optional.begin(), optional.end());
    return d;
}

// Holds copies of what a run produced, because the firmware that owns the line and the console
// ends with build_cmdline. The length leaves out the closing NUL.
struct cmdline_result {
    std::string text;
    int length;
    std::string console;
    unsigned measured;
};

cmdline_result build_cmdline(int width, const std::vector<u8> &raw, bool null_options = false)
{
    // Callers that loop must call flow_reset() first: the record of measurements is global and
    // outlives this firmware.
    fake_efi fw(width);
    if (null_options)
        fw.set_load_options(u"");
    else
        fw.set_load_options_bytes(raw);
    u64 li = fw.find_config_table(EFI_LOADED_IMAGE_PROTOCOL_GUID);
    (void)li;
    cmdline_result r{};
    char *line = nullptr;
    fw.run([&] {
        void *image = nullptr;
        efi_guid_t guid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
        // The image comes through the firmware's own protocol call, so the options are read from
        // the table laid out for the width under test.
        efi_bs_call(EFI_BS_HANDLE_PROTOCOL, fw.image_handle(), &guid, &image);
        line = efi_load_options_to_cmdline(image, &r.length);
    });
    EXPECT_NE(line, nullptr);
    if (line) {
        r.text = line;
        // The returned line is still allocated and is the caller's to free. Its block is exactly
        // the text and one NUL, so "quiet" has length 5 and takes 6 bytes.
        EXPECT_EQ(fw.live_pool.count((u64)(uptr)line), 1u);
        EXPECT_EQ(fw.live_pool[(u64)(uptr)line].size, (u64)r.length + 1);
        EXPECT_EQ(fw.live_pool[(u64)(uptr)line].memory_type, EFI_LOADER_DATA);
    }
    r.console = fw.console_text();
    // The raw options, as the firmware passed them, are measured first.
    r.measured = (unsigned)g_flow.measured.size();
    if (!raw.empty() && !null_options) {
        EXPECT_EQ(r.measured, 1u);
        // EXPECT_EQ does not stop the test, so this guards the indexing below when nothing was
        // measured.
        if (r.measured) {
            // The measured bytes are the whole input, so for a load option record they include the
            // header and path that the command line leaves out.
            EXPECT_EQ(g_flow.measured[0].first, raw);
            EXPECT_EQ(g_flow.measured[0].second, (u32)MEASURED_EVENT_LOAD_OPTIONS);
        }
    }
    return r;
}

// The console is compared as a whole, so these two lines must appear once, in this order, with
// nothing around them.
const std::string kDescriptorWarnings =
    "EFI stub: WARNING: [Firmware Bug]: LoadOptions is an EFI_LOAD_OPTION descriptor\r\n"
    "EFI stub: WARNING: [Firmware Bug]: Using OptionalData as a workaround\r\n";

TEST_P(Options, LoadOptionsTable)
{
    struct lo_case {
        const char *name;
        std::vector<u8> raw;
        std::string expect;
        std::string console;
    };
    std::string long_blanks;
    for (int i = 0; i < 300; i++)
        long_blanks += "abcdefghi ";
    // Blanks stand at bytes 9, 19 and so on. The one at 2039 is the last within the 2047-byte
    // limit, the next being at 2049, so the text keeps bytes 0 to 2038.
    std::string cut_blanks = long_blanks.substr(0, 2039); // the blank after the 204th word
    // The whole text is one quoted word with no blank to cut at, so the cut goes back to 0.
    std::string quoted = "\"" + std::string(2999, 'q');
    // One blank outside quotes, then an open quote over many blanks: the
    // cut falls at the one blank.
    std::string open_quote = "ab \"";
    while (open_quote.size() < 3000)
        open_quote += "cd ";
    // An expected text of "\x01" is a marker for records that must not be unwrapped, not the text
    // to compare. Broken surrogates differ by kind: a high one at the very end is dropped, a lone
    // low one becomes U+FFFD, the bytes ef bf bd.
    const lo_case cases[] = {
        {"plain", utf16_bytes(u"quiet nokaslr"), "quiet nokaslr", ""},
        {"without terminator", utf16_bytes(u"ab", false), "ab", ""},
        {"odd last byte ignored", [] { auto v = utf16_bytes(u"ab", false); v.push_back('c'); return v; }(), "ab", ""},
        {"line feed ends", utf16_bytes(u"a b\nc"), "a b", ""},
        {"NUL ends", utf16_bytes(std::u16string(u"ab\0cd", 5)), "ab", ""},
        {"two and three bytes", utf16_bytes(u"\u00e9\u20ac"), "\xc3\xa9\xe2\x82\xac", ""},
        {"surrogate pair", utf16_bytes(u"x\U0001F600y"), "x\xf0\x9f\x98\x80y", ""},
        {"high surrogate last", utf16_bytes(std::u16string(u"x\xd83d", 2), false), "x", ""},
        {"lone low surrogate", utf16_bytes(std::u16string(u"x\xde00y", 3)), "x\xef\xbf\xbdy", ""},
        {"3000 chars with blanks", utf16_bytes(std::u16string(long_blanks.begin(), long_blanks.end())), cut_blanks,
         "EFI stub: ERROR: Command line is too long: truncated to 2039 bytes\r\n"},
        {"3000 chars in quotes", utf16_bytes(std::u16string(quoted.begin(), quoted.end())), "",
         "EFI stub: ERROR: Command line is too long: truncated to 0 bytes\r\n"},
        {"blanks inside an open quote", utf16_bytes(std::u16string(open_quote.begin(), open_quote.end())), "ab",
         "EFI stub: ERROR: Command line is too long: truncated to 2 bytes\r\n"},
        {"load option with optional data", load_option(1, utf16_bytes(u"quiet")), "quiet", kDescriptorWarnings},
        {"load option hidden and category", load_option(0x1f09, utf16_bytes(u"quiet")), "quiet", kDescriptorWarnings},
        {"load option without optional data", load_option(1, {}), "", kDescriptorWarnings},
        {"force-reconnect not unwrapped", load_option(3, utf16_bytes(u"q")), "\x01", ""},
        {"wrong path length", load_option(1, utf16_bytes(u"q"), 2), "\x01", ""},
        {"no end node", load_option(1, {}, 0, false), "\x01", ""},
        {"load option whose path node has an odd length: the text at an odd address",
         [] {
             // The path length 13 is the 9-byte node and the 4-byte end node. The header takes
             // bytes 0 to 5 and "K" with its NUL bytes 6 to 9, so the path starts at byte 10.
             std::vector<u8> d = {1, 0, 0, 0, 13, 0, 'K', 0, 0, 0};   // attributes, path length, "K"
             d.insert(d.end(), {4, 4, 9, 0, 'a', 0, 0, 0, 0});        // a 9-byte media node
             d.insert(d.end(), {0x7f, 0xff, 4, 0});                   // end of the path, at byte 19
             // Every 16-bit unit from here on lies at an odd offset in the record. The four units
             // before the NUL become 1 + 2 + 4 = 7 bytes of UTF-8.
             std::vector<u8> text = utf16_bytes(u"x\u00e9\U0001F600"); // from byte 23
             d.insert(d.end(), text.begin(), text.end());
             return d;
         }(),
         "x\xc3\xa9\xf0\x9f\x98\x80", kDescriptorWarnings},
    };
    for (const lo_case &c : cases) {
        flow_reset();
        cmdline_result r = build_cmdline(GetParam(), c.raw);
        // For attributes 1 the first unit is 0x0001 and the second is 0, which ends the text after
        // one character; for attributes 3 that character is 0x0003. Hence the check asks just for
        // some text.
        if (std::string(c.expect) == "\x01") {
            // Not unwrapped: taken as UTF-16 text, which starts with the
            // attribute bytes.
            EXPECT_FALSE(r.text.empty()) << c.name;
            // The warnings belong to the repair, so a record left as it is prints none.
            EXPECT_EQ(r.console, "") << c.name;
            continue;
        }
        EXPECT_EQ(r.text, c.expect) << c.name;
        EXPECT_EQ(r.length, (int)c.expect.size()) << c.name;
        EXPECT_EQ(r.console, c.console) << c.name;
    }
}

TEST_P(Options, EmptyOptionsGiveAnEmptyLineAndNoMeasurement)
{
    // The empty vector also skips the measurement checks inside build_cmdline, so the count is
    // checked here.
    cmdline_result r = build_cmdline(GetParam(), {}, true);
    EXPECT_EQ(r.text, "");
    EXPECT_EQ(r.length, 0);
    EXPECT_EQ(r.measured, 0u);
}

TEST_P(Options, QuirkWarnsOnce)
{
    std::vector<u8> raw = load_option(1, utf16_bytes(u"quiet"));
    fake_efi fw(GetParam());
    u64 buf = fw.firmware_alloc(raw.size());
    std::memcpy((void *)(uptr)buf, raw.data(), raw.size());
    fw.run([&] {
        for (int i = 0; i < 2; i++) {
            // The call overwrites both the pointer and the size, so each pass starts again from
            // the whole record. The second pass must unwrap it just the same and merely stay
            // silent.
            const void *p = (const void *)(uptr)buf;
            u32 size = (u32)raw.size();
            efi_load_option_quirk(&p, &size);
            // "quiet" and its NUL are 6 units, 12 bytes, the last of the record's 42.
            EXPECT_EQ(size, 12u);
            // The result points into the same buffer, at byte 30, so it is valid for just as long
            // as the record.
            EXPECT_EQ((const u8 *)p, (const u8 *)(uptr)buf + raw.size() - 12);
        }
    });
    EXPECT_EQ(fw.console_text(), kDescriptorWarnings);
}

TEST_P(Options, QuirkLeavesShortAndBrokenRecords)
{
    fake_efi fw(GetParam());
    // Index 6 + 12 + 2 = 20 is the low byte of the first node's length. A 3 is less than the
    // node's own 4-byte header, and 200 runs past the 30-byte record. The last case leaves two of
    // the end node's four bytes.
    struct q {
        const char *name;
        std::vector<u8> raw;
    } cases[] = {
        {"below 6 bytes", {1, 0, 0, 0, 0}},
        {"description without NUL", {1, 0, 0, 0, 4, 0, 'a', 0, 'b', 0}},
        {"node shorter than 4", [] { auto v = load_option(1, {}); v[6 + 12 + 2] = 3; return v; }()},
        {"node longer than the buffer", [] { auto v = load_option(1, {}); v[6 + 12 + 2] = 200; return v; }()},
        {"truncated end node", [] { auto v = load_option(1, {}); v.resize(v.size() - 2); return v; }()},
    };
    for (auto &c : cases) {
        u64 buf = fw.firmware_alloc(c.raw.size() + 1);
        std::memcpy((void *)(uptr)buf, c.raw.data(), c.raw.size());
        const void *p = (const void *)(uptr)buf;
        u32 size = (u32)c.raw.size();
        fw.run([&] { efi_load_option_quirk(&p, &size); });
        // A refused record keeps both its pointer and its size, so the caller goes on to read it
        // as plain text.
        EXPECT_EQ(p, (const void *)(uptr)buf) << c.name;
        EXPECT_EQ(size, c.raw.size()) << c.name;
    }
    // A null record is left alone whatever size comes with it.
    const void *p = nullptr;
    u32 size = 100;
    efi_load_option_quirk(&p, &size);
    EXPECT_EQ(size, 100u);
    // One firmware serves all the cases, so this single check shows that none of them printed a
    // warning.
    EXPECT_EQ(fw.console_text(), "");
}

TEST_P(Options, CmdlinePoolFailureGivesNull)
{
    fake_efi fw(GetParam());
    fw.set_load_options(u"quiet");
    fw.fail(FAKE_BS_ALLOCATE_POOL, 1, EFI_OUT_OF_RESOURCES);
    // A start value other than null, so the null checked below must come from the call.
    char *line = (char *)1;
    fw.run([&] {
        void *image = nullptr;
        efi_guid_t guid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
        efi_bs_call(EFI_BS_HANDLE_PROTOCOL, fw.image_handle(), &guid, &image);
        // The length pointer may be null on this path, where there is no line to measure.
        line = efi_load_options_to_cmdline(image, nullptr);
    });
    EXPECT_EQ(line, nullptr);
}

} // namespace
