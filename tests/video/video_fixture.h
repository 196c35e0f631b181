// Fixture of the video tests: the setup program's scripted PC with the
// scripted display adapter and keyboard, a heap as QEMU's loader gives it,
// and the table of cards filled as video_mode_setup fills it.
#pragma once

#include <string>
#include <vector>

#include "fakes/fake_video.h"
#include "setup/setup_fixture.h"
#include "setup/video/video.h"

class VideoTest : public SetupTest {
protected:
    void SetUp() override
    {
        SetupTest::SetUp();
        fake_video_reset();
        heap_end = 0xfbf0;  // QEMU's loader: below its stack at 0xfff0
        heap_next = SETUP_END;
        video_cards_init();
    }

    fake_video &video() { return the_fake_video(); }
    const screen_info &si() { return boot_params.screen_info; }

    // The whole step for a loader's request.
    void run_setup(u16 vid_mode)
    {
        boot_params.hdr.vid_mode = vid_mode;
        video_mode_setup();
    }

    // INT 10h calls in order as "AX" or "AX/BL" for the services that take
    // a sub-function in BL (12h, 11h), leaving out teletype, cursor and
    // mode queries.
    std::vector<std::string> video_calls()
    {
        std::vector<std::string> out;
        char buf[16];
        for (auto &c : bios().calls) {
            const bios_regs &r = c.second;
            if (c.first != 0x10 || r.ah == 0x0e || r.ah == 0x03 || r.ah == 0x0f || r.ah == 0x02)
                continue;
            if (r.ah == 0x12 || r.ah == 0x11)
                snprintf(buf, sizeof(buf), "%04X/%02X", r.ax, r.bl);
            else if (r.ah == 0x01)
                snprintf(buf, sizeof(buf), "%04X:%04X", r.ax, r.cx);
            else
                snprintf(buf, sizeof(buf), "%04X", r.ax);
            out.push_back(buf);
        }
        return out;
    }

    // The BDA as a BIOS leaves it for a cols x rows text screen.
    void bda(u16 cols, u8 rows, u16 points)
    {
        u8 *m = cpu().low_memory.data();
        m[0x44a] = (u8)cols;
        m[0x44b] = (u8)(cols >> 8);
        m[0x484] = (u8)(rows - 1);
        m[0x485] = (u8)points;
        m[0x486] = (u8)(points >> 8);
    }
};
