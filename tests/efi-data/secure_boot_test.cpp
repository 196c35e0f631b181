// The Secure Boot state from "SecureBoot", "SetupMode" and "MokSBStateRT".
#include "data_support.h"

namespace {

DATA_TEST_SUITE(SecureBoot);

struct variable {
    std::u16string name;
    bool shim;
    u32 attributes;
    std::vector<u8> data;
};

u8 mode_of(fake_efi &fw)
{
    u8 m = 0;
    fw.run([&] { m = efi_secure_boot_mode(); });
    return m;
}

TEST_P(SecureBoot, ModeFromTheVariables)
{
    const u32 NV = 1, BS_RT = 6;
    struct c {
        const char *name;
        std::vector<variable> vars;
        u8 mode;
        const char *line;
    } cases[] = {
        {"no SecureBoot variable", {}, 2, nullptr},
        {"SecureBoot larger than a byte", {{u"SecureBoot", false, BS_RT, {1, 0}}}, 1, EFI_MSG_SECURE_BOOT_UNKNOWN},
        {"SecureBoot 0", {{u"SecureBoot", false, BS_RT, {0}}}, 2, nullptr},
        {"setup mode", {{u"SecureBoot", false, BS_RT, {1}}, {u"SetupMode", false, BS_RT, {1}}}, 2, nullptr},
        {"enabled, no MokSBStateRT", {{u"SecureBoot", false, BS_RT, {1}}, {u"SetupMode", false, BS_RT, {0}}}, 3,
         EFI_MSG_SECURE_BOOT_ENABLED},
        {"enabled, SetupMode unreadable", {{u"SecureBoot", false, BS_RT, {1}}}, 3, EFI_MSG_SECURE_BOOT_ENABLED},
        {"volatile MokSBStateRT 1",
         {{u"SecureBoot", false, BS_RT, {1}}, {u"SetupMode", false, BS_RT, {0}}, {u"MokSBStateRT", true, BS_RT, {1}}},
         2, nullptr},
        {"non-volatile MokSBStateRT 1",
         {{u"SecureBoot", false, BS_RT, {1}}, {u"MokSBStateRT", true, BS_RT | NV, {1}}}, 3,
         EFI_MSG_SECURE_BOOT_ENABLED},
        {"volatile MokSBStateRT 2", {{u"SecureBoot", false, BS_RT, {1}}, {u"MokSBStateRT", true, BS_RT, {2}}}, 3,
         EFI_MSG_SECURE_BOOT_ENABLED},
        {"MokSBStateRT larger than a byte",
         {{u"SecureBoot", false, BS_RT, {1}}, {u"MokSBStateRT", true, BS_RT, {1, 0}}}, 3,
         EFI_MSG_SECURE_BOOT_ENABLED},
        {"MokSBStateRT under the global GUID",
         {{u"SecureBoot", false, BS_RT, {1}}, {u"MokSBStateRT", false, BS_RT, {1}}}, 3,
         EFI_MSG_SECURE_BOOT_ENABLED},
    };
    for (auto &k : cases) {
        data_reset();
        fake_efi fw(GetParam());
        for (auto &v : k.vars)
            fw.set_variable(v.name, v.shim ? SHIM_VARIABLE_GUID : EFI_GLOBAL_VARIABLE_GUID, v.attributes, v.data);
        EXPECT_EQ(mode_of(fw), k.mode) << k.name;
        EXPECT_EQ(fw.console_text(), k.line ? data_lines({k.line}) : "") << k.name;
        EXPECT_EQ(efi_secure_boot_cache, k.mode) << k.name;
    }
}

// An unreadable "SecureBoot" ends the search: unknown, whatever the other
// variables hold.
TEST_P(SecureBoot, UnreadableSecureBootStopsThere)
{
    fake_efi fw(GetParam());
    fw.set_variable(u"SecureBoot", EFI_GLOBAL_VARIABLE_GUID, 6, {1});
    fw.set_variable(u"SetupMode", EFI_GLOBAL_VARIABLE_GUID, 6, {0});
    fw.fail(FAKE_RT_GET_VARIABLE, 1, EFI_DEVICE_ERROR);
    EXPECT_EQ(mode_of(fw), 1);
    EXPECT_EQ(fw.count(FAKE_RT_GET_VARIABLE), 1u);
    EXPECT_EQ(fw.console_text(), data_lines({EFI_MSG_SECURE_BOOT_UNKNOWN}));
}

TEST_P(SecureBoot, SecondCallAnswersFromTheCache)
{
    fake_efi fw(GetParam());
    fw.set_variable(u"SecureBoot", EFI_GLOBAL_VARIABLE_GUID, 6, {1});
    EXPECT_EQ(mode_of(fw), 3);
    size_t calls = fw.calls.size();
    fw.set_variable(u"SecureBoot", EFI_GLOBAL_VARIABLE_GUID, 6, {0});
    EXPECT_EQ(mode_of(fw), 3);
    EXPECT_EQ(fw.calls.size(), calls);
    EXPECT_EQ(fw.console_text(), data_lines({EFI_MSG_SECURE_BOOT_ENABLED}));
}

} // namespace
