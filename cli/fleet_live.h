// The live view of a fleet run on a terminal: one row per device, redrawn in
// place by moving the cursor up one row per device. That holds only while
// every device's line takes exactly one row and every row stays on the
// screen: a line wider than the terminal wraps onto a second row, and a block
// taller than the screen scrolls its top away, and either way the redraw
// lands on the wrong rows. So each line is cut to the terminal's width, and a
// run with more devices than the terminal has rows prints a line per event
// instead, as it does when the output is no terminal.
#pragma once
#include <cstddef>
#include <string>

namespace sorvel {

struct TerminalSize {
    int rows = 0;      // 0: not known
    int columns = 0;
};

// The size of the terminal on fd; 0 rows and columns when fd is none or the
// terminal does not say.
TerminalSize terminal_size(int fd);

// Whether a live view of `devices` rows fits a terminal of this size (an
// unknown size counts as 24 rows): one row is left for the cursor below it.
bool live_view_fits(size_t devices, TerminalSize size);

// text cut to fit one row of a terminal `columns` wide (an unknown width
// counts as 80): at most columns - 1 characters, so that the cursor never
// stands in the last column, cut between whole UTF-8 characters.
std::string fit_to_row(const std::string &text, int columns);

} // namespace sorvel
