// The seam's waits and clock, measured with the emulated timer's channel 0
// at the rates the BIOS and resident programs set, with the BIOS tick count
// raised the ways resident programs leave it, and on fast and slow machines.
#include <gtest/gtest.h>

#include "platform/host/emu.h"
#include "platform/host/emu_internal.h"
#include "platform/timer_clock.h"

namespace {

// percent: how much longer a wait may take with readings a few microseconds
// apart (at 10 kHz the counter misses the time from each reload to the next
// reading, up to the margin the tick bound leaves).
struct timer_rate {
    const char* name;
    uint32_t reload;
    int mode;
    int percent;
};
const timer_rate rates[] = {{"18.2 Hz", 65536, 3, 1},       {"100 Hz", 11932, 3, 1},
                            {"1 kHz", 1193, 3, 1},          {"1 kHz mode 2", 1193, 2, 1},
                            {"100 Hz mode 2", 11932, 2, 1}, {"odd reload", 4001, 3, 1},
                            {"10 kHz", 119, 3, 5},          {"10 kHz mode 2", 119, 2, 5}};

void start(const timer_rate& rate, uint32_t reading_us = 4)
{
    emu_reset();
    emu_timer_set(rate.reload, rate.mode);
    emu_timer_reading_us(reading_us);
    emu_clock_advance(12345);  // somewhere inside a period
}

uint64_t time_wait(uint16_t ms)
{
    uint64_t begin = emu_clock_us();
    seam_wait_ms(ms);
    return emu_clock_us() - begin;
}

// As a DSP wait polls: one clock reading per round, until us have passed.
uint64_t time_polling(uint32_t us)
{
    uint64_t begin = emu_clock_us();
    uint32_t first = seam_clock_us();
    while (seam_clock_us() - first < us) {
    }
    return emu_clock_us() - begin;
}

TEST(Timer, WaitsLastWhatTheyShouldAtEveryRate)
{
    for (const timer_rate& rate : rates) {
        for (uint16_t ms : {1, 3, 50, 400, 1000}) {
            SCOPED_TRACE(testing::Message() << rate.name << ", " << ms << " ms");
            start(rate);
            uint64_t took = time_wait(ms);
            EXPECT_GE(took, ms * 1000u);
            EXPECT_LE(took, ms * 1000u * (100 + rate.percent) / 100 + 20);
        }
    }
}

// A slow processor (a 386SX/16 reads the clock every 70 to 150 us) reads it
// less often than the timer's (half) period at the fast rates, where the
// counter alone loses whole periods: long waits still hold their bound
// within a quarter, through the BIOS ticks.  Catching up with them may end a
// wait early by what the counter missed in a tick.
TEST(Timer, SlowReadingsHoldTheBoundAtEveryRate)
{
    constexpr uint32_t EARLY_US = 15000;
    for (const timer_rate& rate : rates) {
        for (uint32_t reading_us : {30, 70, 150}) {
            SCOPED_TRACE(testing::Message()
                         << rate.name << ", a reading every " << reading_us << " us");
            start(rate, reading_us);
            for (uint16_t ms : {400, 2000}) {
                SCOPED_TRACE(ms);
                uint64_t took = time_wait(ms);
                EXPECT_GE(took, ms * 1000u - EARLY_US);
                EXPECT_LE(took, ms * 1000u * 125 / 100);
            }
            uint64_t took = time_polling(400000);
            EXPECT_GE(took, 400000u - EARLY_US);
            EXPECT_LE(took, 500000u);
            for (uint16_t ms : {1, 20}) {
                took = time_wait(ms);
                EXPECT_GE(took + EARLY_US, ms * 1000u);
                EXPECT_LE(took, ms * 1000u + 2 * 54925 + 2 * reading_us);
            }
        }
    }
}

// The clock follows time without running ahead, read as often as a polling
// loop reads it (a port read between two readings) and as one with much more
// work in it, or left unread for several periods.
TEST(Timer, ClockFollowsTimeWhileRead)
{
    for (const timer_rate& rate : rates) {
        SCOPED_TRACE(rate.name);
        start(rate);
        struct polling {
            uint64_t work_us;
            int percent_at_least;
        };
        for (polling p : {polling{1, 100 - rate.percent}, polling{100, 75}}) {
            SCOPED_TRACE(p.work_us);
            uint32_t first = seam_clock_us();
            uint64_t real_start = emu_clock_us();
            for (int i = 0; i < 2000000 / static_cast<int>(p.work_us + 4); ++i) {
                emu_clock_advance(p.work_us);
                seam_clock_us();
            }
            uint32_t counted = seam_clock_us() - first;
            uint64_t real = emu_clock_us() - real_start;
            EXPECT_LE(counted, real + 1);
            EXPECT_GE(counted, real * p.percent_at_least / 100);
        }

        // Unread for three and a half periods, and for a second: caught up
        // through the ticks, to within a tick (and the period by which a
        // tick may come early).
        uint64_t period_us = rate.reload * 1000000ull / TIMER_HZ;
        for (uint64_t gap : {3 * period_us + period_us / 2, uint64_t{1000000}}) {
            uint32_t first = seam_clock_us();
            emu_clock_advance(gap);
            uint32_t counted = seam_clock_us() - first;
            EXPECT_LE(counted, gap + (rate.reload < 65536 ? 2 * period_us : 5));
            if (gap > 2 * 54925) {
                EXPECT_GE(counted, gap - 2 * 54925);
            }
        }
    }
}

// Where the BIOS ticks never come (a resident program keeps the timer to
// itself) the counter alone keeps the time; where they race (a program calls
// the BIOS handler from every fast interrupt) they are not taken for 55 ms
// each.  Either way no wait ends early, and with readings that come often
// enough the bound holds.
TEST(Timer, TicksThatStopOrRaceDoNotShortenWaits)
{
    for (emu_bios_ticks kind : {EMU_TICKS_NONE, EMU_TICKS_EVERY_PERIOD}) {
        for (const timer_rate& rate : rates) {
            for (uint32_t reading_us : {4, 150}) {
                SCOPED_TRACE(testing::Message() << (kind == EMU_TICKS_NONE ? "no ticks" : "racing")
                                                << ", " << rate.name << ", " << reading_us);
                start(rate, reading_us);
                emu_timer_bios(kind);
                uint64_t took = time_wait(400);
                EXPECT_GE(took, 400000u);
                if (reading_us == 4) {
                    EXPECT_LE(took, 400000u * (100 + rate.percent) / 100);
                }
                took = time_polling(50000);
                EXPECT_GE(took, 50000u);
            }
        }
    }
}

// With interrupts disabled (inside the card's interrupt) the tick count
// stands still and the ticks missed meanwhile are lost; the waits on either
// side keep their length.
TEST(Timer, WaitsAroundInterruptsDisabled)
{
    for (const timer_rate& rate : rates) {
        SCOPED_TRACE(rate.name);
        start(rate);
        seam_cli();
        uint64_t took = time_polling(300000);
        seam_sti();
        EXPECT_GE(took, 300000u);
        EXPECT_LE(took, 300000u * (100 + rate.percent) / 100);
        took = time_wait(400);
        EXPECT_GE(took, 400000u);
        EXPECT_LE(took, 400000u * (100 + rate.percent) / 100);
    }
}

// The clock itself, fed readings directly: the tick count wrapping at
// midnight and jumping when a program sets the time.
TEST(Timer, TickCountWrapsAtMidnightAndJumps)
{
    struct tick_case {
        const char* name;
        uint32_t from, to;
        uint32_t at_least_us, at_most_us;  // time counted at the second tick after from
    };
    // Readings every 1000 clocks (838 us) in mode 2 at reload 65536, so the
    // counter itself keeps up; the tick count steps as given.
    const tick_case cases[] = {
        {"midnight", TIMER_TICKS_PER_DAY - 1, 0, 109000, 111000},
        {"an hour forward", 1000, 1000 + 65536, 0, 111000},
        {"backward", 5000, 100, 0, 111000},
    };
    for (const tick_case& t : cases) {
        SCOPED_TRACE(t.name);
        timer_clock c = timer_clock();
        uint32_t count = 65536;
        uint32_t ticks = t.from;
        timer_clock_add(&c, 0x34, 0, ticks, 1);
        uint32_t us = 0;
        for (uint32_t clocks = 1000; clocks <= 2 * 65536 + 500; clocks += 1000) {
            count = 65536 - clocks % 65536;
            if (clocks / 65536 == 1)
                ticks = t.to;
            else if (clocks / 65536 == 2)
                ticks = t.to + 1;
            us = timer_clock_add(&c, 0x34, static_cast<uint16_t>(count), ticks, 1);
        }
        EXPECT_GE(us, t.at_least_us);
        EXPECT_LE(us, t.at_most_us);
    }
}

}  // namespace
