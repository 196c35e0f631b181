// Shared pieces of the tests of the stub's data steps: the fixture (every
// case against 64-bit and 32-bit firmware, the stub's globals reset around
// it) and the console text that messages make.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "efi-stub/data/efi_data.h"
#include "fakes/efi/fake_efi.h"
#include "fakes/efi/fake_efi_data.h"

void data_reset();

// The messages as the console shows them: the level marker turned into the
// "EFI stub: " prefix, LF into CR LF.
std::string data_lines(std::initializer_list<const char *> messages);

// Firmware memory holding bytes.
u64 data_place(fake_efi &fw, const std::vector<u8> &bytes, u64 align = 16);
std::vector<u8> data_read(u64 address, u64 size);

class DataTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override { data_reset(); }
    void TearDown() override { data_reset(); }
};

inline std::string data_width_name(const ::testing::TestParamInfo<int> &i) { return "fw" + std::to_string(i.param); }

#define DATA_TEST_SUITE(suite)                                                                         \
    using suite = DataTest;                                                                            \
    INSTANTIATE_TEST_SUITE_P(Widths, suite, ::testing::Values(64, 32), data_width_name)
