// The seam's waits and clock, measured with the emulated timer's channel 0
// at the rates the BIOS and resident programs set.
#include <gtest/gtest.h>

#include "platform/host/emu.h"
#include "platform/host/emu_internal.h"

namespace {

struct timer_rate {
    const char* name;
    uint32_t reload;
    int mode;
};
const timer_rate rates[] = {{"18.2 Hz", 65536, 3},       {"100 Hz", 11932, 3},
                            {"1 kHz", 1193, 3},          {"1 kHz mode 2", 1193, 2},
                            {"100 Hz mode 2", 11932, 2}, {"odd reload", 4001, 3}};

TEST(Timer, WaitsLastWhatTheyShouldAtEveryRate)
{
    for (const timer_rate& rate : rates) {
        for (uint16_t ms : {1, 3, 50, 400, 1000}) {
            SCOPED_TRACE(testing::Message() << rate.name << ", " << ms << " ms");
            emu_reset();
            emu_timer_set(rate.reload, rate.mode);
            emu_clock_advance(12345);  // somewhere inside a period
            uint64_t start = emu_clock_us();
            seam_wait_ms(ms);
            uint64_t took = emu_clock_us() - start;
            EXPECT_GE(took, ms * 1000u);
            EXPECT_LE(took, ms * 1000u * 101 / 100 + 20);
        }
    }
}

TEST(Timer, ClockFollowsTimeWhileRead)
{
    for (const timer_rate& rate : rates) {
        SCOPED_TRACE(rate.name);
        emu_reset();
        emu_timer_set(rate.reload, rate.mode);
        // Read as often as a polling loop reads it (a port read between two
        // readings), and as one with much more work in it: closely followed
        // either way, never ahead, and the sparser the readings, the more of
        // each period's end is missed.
        struct polling {
            uint64_t work_us;
            int percent_at_least;
        };
        for (polling p : {polling{1, 99}, polling{100, 75}}) {
            SCOPED_TRACE(p.work_us);
            uint32_t start = seam_clock_us();
            uint64_t real_start = emu_clock_us();
            for (int i = 0; i < 400000 / static_cast<int>(p.work_us + 4); ++i) {
                emu_clock_advance(p.work_us);
                seam_clock_us();
            }
            uint32_t counted = seam_clock_us() - start;
            uint64_t real = emu_clock_us() - real_start;
            EXPECT_LE(counted, real + 1);
            EXPECT_GE(counted, real * p.percent_at_least / 100);
        }

        // Unread for three periods: the time beyond one period is lost, never
        // made up.
        uint64_t period_us = rate.reload * 1000000ull / 1193182;
        uint32_t start = seam_clock_us();
        emu_clock_advance(3 * period_us + period_us / 2);
        uint32_t counted = seam_clock_us() - start;
        EXPECT_LE(counted, period_us + 5);
    }
}

}  // namespace
