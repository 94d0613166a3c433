// The fault log: what the emulated chips and devices noticed the program do
// wrong, and the way its messages write numbers.
#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "platform/host/core.h"
#include "platform/host/emu_internal.h"

namespace {

std::vector<std::string> fault_log;

}  // namespace

void faults_reset() { fault_log.clear(); }

void emu_fault(const std::string& what) { fault_log.push_back(what); }

const std::vector<std::string>& emu_faults() { return fault_log; }

std::string emu_hex(uint32_t value, int digits)
{
    char text[16];
    snprintf(text, sizeof text, "%0*Xh", digits, static_cast<unsigned>(value));
    return text;
}
