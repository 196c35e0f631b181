// Fixture of the setup program's host tests: a reset scripted PC, a clear
// boot_params and helpers to place the loader's setup header and a command
// line, run a routine that ends in a halt, and script a long-mode processor.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "decompressor/runtime/active_boot_params.h"
#include "decompressor/runtime/cpu_features.h"
#include "decompressor/runtime/early_console.h"
#include "decompressor/runtime/port_io.h"
#include "fakes/fake_bios.h"
#include "fakes/fake_cpu.h"
#include "setup/realmode_ops.h"
#include "setup/setup_globals.h"
#include "setup/video/video.h"

class SetupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake_bios_reset();
        memset(&boot_params, 0, sizeof(boot_params));
        heap_end = 0;
        heap_next = 0;
        early_serial_base = 0;
        features_collected = 0;
        memset(&cpu_feature_words, 0, sizeof(cpu_feature_words));
        port_io_use_defaults();
        active_boot_params = &boot_params;
        // The video code's globals, as the cleared BSS leaves them.
        memset(video_card_table, 0, sizeof(video_card_table));
        video_adapter_kind = 0;
        video_text_segment = 0;
        video_cols_override = video_lines_override = 0;
        video_graphics_active = video_restore_wanted = 0;
        video_probed[0] = video_probed[1] = 0;
        memset(&video_saved_screen, 0, sizeof(video_saved_screen));
        video_mode_set = 0;
    }
    void TearDown() override { active_boot_params = nullptr; }

    fake_bios &bios() { return the_fake_bios(); }
    fake_cpu &cpu() { return the_fake_cpu(); }

    // The loader's copy of the setup header in the setup segment.
    setup_header *loaded_header() { return (setup_header *)(setup_segment_start + SETUP_HEADER_OFFSET); }

    void place_cmdline(u32 linear, const char *text)
    {
        memcpy(cpu().low_memory.data() + linear, text, strlen(text) + 1);
        boot_params.hdr.cmd_line_ptr = linear;
    }

    // Runs fn until its halt; false when it returned without halting.
    template <class F> bool runs_into_halt(F fn)
    {
        halt_trap &t = the_halt_trap();
        t.armed = true;
        if (setjmp(t.env) == 0) {
            fn();
            t.armed = false;
            return false;
        }
        return true;
    }

    // A family-6 long-mode processor with every required feature.
    void long_mode_cpu(const char *vendor = "GenuineIntel", u32 edx1 = 0x07008169 | 0x10,
                       u32 edx_ext = 1u << 29, u32 eax1 = 0x000306a9)
    {
        u32 v[3];
        memcpy(v, vendor, 12);  // EBX, EDX, ECX in string order
        cpu().set_cpuid(0, {0xd, v[0], v[2], v[1]});
        cpu().set_cpuid(1, {eax1, 0, 0, edx1});
        cpu().set_cpuid(0x80000000, {0x80000008, 0, 0, 0});
        cpu().set_cpuid(0x80000001, {0, 0, 0, edx_ext});
    }

    // BIOS teletype text with the CR of every CR LF removed.
    std::string screen() const
    {
        std::string s;
        for (char c : the_fake_bios().teletype)
            if (c != '\r')
                s.push_back(c);
        return s;
    }
};
