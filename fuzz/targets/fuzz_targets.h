// The bodies of the fuzz targets, one per family of decoders of outside
// bytes. Each takes one input, runs the decoders over it and checks what they
// hand back; it returns nullptr, or a text naming the broken rule. The
// libFuzzer entry points and the test that replays the kept inputs both call
// them.
#pragma once
#include <cstddef>
#include <cstdint>

namespace fuzz {

using Body = const char *(*)(const uint8_t *data, size_t len);

const char *search_reply(const uint8_t *data, size_t len);
const char *udp_reply(const uint8_t *data, size_t len);
const char *tcp_reply(const uint8_t *data, size_t len);
const char *bulk_reply(const uint8_t *data, size_t len);
const char *report(const uint8_t *data, size_t len);
const char *modeltable(const uint8_t *data, size_t len);
const char *firmware_image(const uint8_t *data, size_t len);

struct Target {
    const char *name;   // directory name under corpus/ and regressions/
    Body body;
};

inline constexpr Target kTargets[] = {
    {"search_reply", search_reply}, {"udp_reply", udp_reply},   {"tcp_reply", tcp_reply},
    {"bulk_reply", bulk_reply},     {"report", report},         {"modeltable", modeltable},
    {"firmware_image", firmware_image},
};

// Reads the input front to back; past its end every read gives zeros.
class Reader {
public:
    Reader(const uint8_t *data, size_t len) : p_(data), left_(len) {}
    uint8_t u8()
    {
        if (left_ == 0)
            return 0;
        --left_;
        return *p_++;
    }
    uint16_t u16() { return static_cast<uint16_t>(u8() | u8() << 8); }
    uint32_t u32() { return static_cast<uint32_t>(u16()) | static_cast<uint32_t>(u16()) << 16; }
    // The rest of the input.
    const uint8_t *rest() const { return p_; }
    size_t left() const { return left_; }
    // Up to n bytes; the count taken.
    size_t take(size_t n, const uint8_t **out)
    {
        if (n > left_)
            n = left_;
        *out = p_;
        p_ += n;
        left_ -= n;
        return n;
    }

private:
    const uint8_t *p_;
    size_t left_;
};

// True when a fixed-size text field holds its terminating NUL.
inline bool terminated(const char *field, size_t size)
{
    for (size_t i = 0; i < size; ++i)
        if (field[i] == '\0')
            return true;
    return false;
}

} // namespace fuzz
