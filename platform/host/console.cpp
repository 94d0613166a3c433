// The screen and the keyboard as the console procedures of the seam see them.
//
// The screen is 80 columns by 25 rows.  Text is kept as written (for
// emu_console_text) while a cursor follows it: a printable character moves
// one column and wraps to the next row after column 79; "\r" returns to
// column 0; "\n" goes to column 0 of the next row; below row 24 the screen
// scrolls, so the cursor stays on row 24.  Keys come from a queue that tests
// fill with emu_key_push.
#include <stdint.h>

#include <deque>
#include <string>

#include "platform/host/core.h"
#include "platform/host/emu_internal.h"
#include "platform/seam.h"

namespace {

constexpr uint8_t COLUMNS = 80;
constexpr uint8_t ROWS = 25;

std::string console_text;
uint8_t console_column = 0;
uint8_t console_row = 0;
std::deque<uint8_t> console_keys;

void console_next_row()
{
    console_column = 0;
    if (console_row + 1 < ROWS)
        ++console_row;
}

}  // namespace

void console_reset()
{
    console_text.clear();
    console_column = 0;
    console_row = 0;
    console_keys.clear();
}

std::string emu_console_text() { return console_text; }

void emu_key_push(uint8_t key) { console_keys.push_back(key); }

void seam_console_write(const char* text)
{
    for (const char* c = text; *c; ++c) {
        console_text += *c;
        if (*c == '\n') {
            console_next_row();
        } else if (*c == '\r') {
            console_column = 0;
        } else if (++console_column == COLUMNS) {
            console_next_row();
        }
    }
}

uint8_t seam_cursor_row() { return console_row; }

void seam_cursor_set(uint8_t column, uint8_t row)
{
    if (column >= COLUMNS || row >= ROWS) {
        emu_fault("seam_cursor_set: position off the screen");
        if (column >= COLUMNS)
            column = COLUMNS - 1;
        if (row >= ROWS)
            row = ROWS - 1;
    }
    console_column = column;
    console_row = row;
}

int seam_key_waiting() { return console_keys.empty() ? 0 : 1; }

uint8_t seam_key_read()
{
    if (console_keys.empty()) {
        emu_fault("seam_key_read: no key waiting (a real program would block here)");
        return 0;
    }
    uint8_t key = console_keys.front();
    console_keys.pop_front();
    return key;
}
