/*
 * Measures the terminal and decides whether and how the device rows fit it. A size of zero means
 * unknown, and each fitting function then puts in its own default.
 */
#include "fleet_live.h"

#include <sys/ioctl.h>

namespace sorvel {

namespace {

constexpr int kDefaultRows = 24;
constexpr int kDefaultColumns = 80;

} // namespace

TerminalSize terminal_size(int fd)
{
    winsize ws{};
    if (ioctl(fd, TIOCGWINSZ, &ws) != 0)
        return {};
    return {ws.ws_row, ws.ws_col};
}

bool live_view_fits(size_t devices, TerminalSize size)
{
    const int rows = size.rows > 0 ? size.rows : kDefaultRows;
    // Strictly less, so 24 rows hold at most 23 devices.
    return devices < static_cast<size_t>(rows);
}

std::string fit_to_row(const std::string &text, int columns)
{
    const size_t room = static_cast<size_t>((columns > 0 ? columns : kDefaultColumns) - 1);
    size_t chars = 0;
    // Counts characters, not bytes: 80 columns keep 79, and the start of the 80th ends the text.
    for (size_t i = 0; i < text.size(); ++i) {
        // A character starts at every byte that is no UTF-8 continuation byte.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && chars++ == room)
            return text.substr(0, i);
    }
    return text;
}

} // namespace sorvel
