// The DSP's byte-level I/O, its reset and the version's float, worked out
// without a coprocessor.
#include "mixlib/card/dsp.h"

#include <stdint.h>

#include "platform/seam.h"

uint16_t dsp_reset_port;
uint16_t dsp_read_port;
uint16_t dsp_write_port;
uint16_t dsp_read_status_port;
uint16_t dsp_ack_port;
float dsp_version;

int16_t dsp_timed_out;

namespace {

// 1 when bit 7 of port reads as want (0 or 80h) within the bound.  A 4.xx
// DSP toggles its busy bit by itself while idle, so one reading of 0 is all
// it takes; a DSP busy with a command keeps the bit at 1 throughout.
int dsp_wait(uint16_t port, uint8_t want)
{
    if ((seam_inb(port) & DSP_STATUS_BIT) == want)
        return 1;
    if (dsp_timed_out)
        return 0;
    uint32_t start = seam_clock_us();
    for (;;) {
        if ((seam_inb(port) & DSP_STATUS_BIT) == want)
            return 1;
        if (seam_clock_us() - start >= DSP_WAIT_US) {
            dsp_timed_out = 1;
            return 0;
        }
    }
}

}  // namespace

// The version as the formula major + minor / 100.0, rounded to a 32-bit float,
// gives it.  The value is n / 100 with n = 100 x major + minor; rounding it
// once to 24 bits gives the same float as the formula's roundings to double
// and then to float, because n / 100 is never close enough to a point halfway
// between two floats for the double rounding to matter (the host test
// compares all 65536 pairs).
uint32_t dsp_version_bits(uint8_t major, uint8_t minor)
{
    uint32_t n = major * 100u + minor;
    if (n == 0)
        return 0;
    // n x 2^k / 100 in [2^23, 2^24): the 24-bit significand, exponent -k.
    int k = 0;
    uint32_t scaled = n;
    while (scaled < (100u << 23)) {
        scaled <<= 1;
        ++k;
    }
    uint32_t m = scaled / 100;
    uint32_t rest = scaled % 100;
    if (rest > 50 || (rest == 50 && (m & 1)))  // to nearest, ties to even
        ++m;
    if (m == (1u << 24)) {
        m >>= 1;
        --k;
    }
    return (static_cast<uint32_t>(127 + 23 - k) << 23) | (m & 0x7FFFFFu);
}

void dsp_ports_select(uint16_t base)
{
    dsp_reset_port = static_cast<uint16_t>(base + DSP_RESET);
    dsp_read_port = static_cast<uint16_t>(base + DSP_READ);
    dsp_write_port = static_cast<uint16_t>(base + DSP_WRITE);
    dsp_read_status_port = static_cast<uint16_t>(base + DSP_READ_STATUS);
}

void dsp_write(uint8_t value)
{
    // A byte for a DSP that never got ready is still sent: it is lost either way.
    dsp_wait(dsp_write_port, 0);
    seam_outb(dsp_write_port, value);
}

void dsp_write_bytes(const uint8_t* bytes, int count)
{
    for (int i = 0; i < count; ++i)
        dsp_write(bytes[i]);
}

uint8_t dsp_read()
{
    if (!dsp_wait(dsp_read_status_port, DSP_STATUS_BIT))
        return 0xFF;
    return seam_inb(dsp_read_port);
}

int dsp_version_read(uint8_t* major, uint8_t* minor)
{
    dsp_write(DSP_GET_VERSION);
    *major = dsp_read();
    *minor = dsp_read();
    return !dsp_timed_out;
}

int dsp_reset()
{
    dsp_timed_out = 0;
    seam_outb(dsp_reset_port, 1);
    seam_wait_ms(1);
    seam_outb(dsp_reset_port, 0);
    for (int i = 0; i < DSP_RESET_READS; ++i) {
        if (dsp_read() == DSP_RESET_ANSWER)
            return 1;
        if (dsp_timed_out)
            return 0;
    }
    return 0;
}
