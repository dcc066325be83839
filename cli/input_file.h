// Every file that `sorvel` and `sorvel-devsim` read from a path (an
// inventory, a settings file, a firmware file, a simulator's device file) is
// opened here, by one rule: without blocking (a FIFO without a writer
// would wait for one), not a directory, FIFO, socket or device, and not
// larger than the bound of its kind, checked on the open descriptor so that
// what is checked is what is read.
#pragma once
#include <cstdint>
#include <string>

namespace sorvel {

// The largest files taken, in bytes (documented in sorvel(1)).
inline constexpr uint64_t kInventoryMax = 4ull << 20;   // 4 MiB
inline constexpr uint64_t kFirmwareMax = 64ull << 20;   // 64 MiB

// An open regular file, closed on every way out.
class InputFile {
public:
    InputFile() = default;
    ~InputFile();
    InputFile(const InputFile &) = delete;
    InputFile &operator=(const InputFile &) = delete;

    // Opens path for reading; the file must be regular, not empty, and at
    // most max_bytes long. `what` names the file in the reason ("the
    // inventory", "the firmware file"). Returns the reason it cannot be
    // used, empty when it is open.
    std::string open(const std::string &path, const std::string &what, uint64_t max_bytes);

    int fd() const { return m_fd; }
    uint64_t size() const { return m_size; }

    // Reads the whole file (at most the size open() saw). Returns false
    // with the reason on a read error.
    bool read_all(std::string &out, std::string &error) const;

private:
    int m_fd = -1;
    uint64_t m_size = 0;
    std::string m_path, m_what;
};

// "4 MiB", "64 MiB", "512 KiB": a bound as the messages give it.
std::string size_text(uint64_t bytes);

} // namespace sorvel
