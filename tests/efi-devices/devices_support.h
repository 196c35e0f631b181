// Shared pieces of the device-step tests: the fixture (both firmware widths,
// the request and log level reset around every case), a boot_params page in
// firmware memory and the console text expected for a list of messages.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "efi-stub/devices/efi_devices.h"
#include "fakes/efi/fake_efi.h"
#include "fakes/efi/fake_efi_devices.h"

inline void devices_reset()
{
    efifb_request = efifb_request_t{};
    efi_log_level = 7;
}

class DevicesTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override { devices_reset(); }
    void TearDown() override { devices_reset(); }
};

#define DEVICES_TEST_SUITE(suite)                                                                       \
    using suite = DevicesTest;                                                                          \
    INSTANTIATE_TEST_SUITE_P(Widths, suite, ::testing::Values(64, 32),                                  \
                             [](const ::testing::TestParamInfo<int> &i) { return "fw" + std::to_string(i.param); })

inline boot_params *devices_boot_params(fake_efi &fw)
{
    return (boot_params *)(uptr)fw.firmware_alloc(sizeof(boot_params), 4096);
}

// Messages as the console shows them: "\x01" and the level become the
// prefix, LF becomes CR LF.
inline std::string console_of(const std::vector<std::string> &messages)
{
    std::string out;
    for (std::string s : messages) {
        if (s.size() >= 2 && s[0] == '\x01')
            s = "EFI stub: " + s.substr(2);
        for (char c : s) {
            if (c == '\n')
                out += '\r';
            out += c;
        }
    }
    return out;
}
