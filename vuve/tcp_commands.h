// The TCP command table: one row per key with its command byte, transport,
// request layout and encoder, and the argument records of the encoders.
//
// Every encoder builds one request in a zeroed buffer, runs one exchange (or,
// for the reads of every entry, a series of them) and decodes the reply. Its
// arguments B and C are plain values or addresses of the records below.
#pragma once
#include <cstddef>
#include <cstdint>

#include "result.h"
#include "timing.h"
#include "vuve.h"

namespace vuve {

constexpr size_t kTcpRequestMax = 652;    // command 115: header + 648
constexpr size_t kTcpReplyMax = 1868;     // command 114
constexpr int kTcpUsedCount = 10;         // rows that the library's operations send
constexpr int kTcpUnusedCount = 52;       // the other rows and the end mark
constexpr int kTcpCommandCount = kTcpUsedCount + kTcpUnusedCount; // the end mark included

enum class TcpProto : uint8_t { framed, legacy };

// The keys of tcp_command_table. The rows that a public operation reaches
// carry the name of what they do; the others are named by their encoder's
// records or by the command byte they send.
enum class TcpKey : uint16_t {
    // Rows reached by public operations.
    challenge = 0,
    proof = 1,
    apply = 2,
    set_ip = 33,
    set_netmask = 34,
    set_gateway = 35,
    set_ip_config = 36,
    acl_write = 81,
    legacy_challenge = 256,
    legacy_proof = 257,
    // Rows that no public operation reaches.
    legacy_apply = 258,
    masked_pair_10 = 10,
    masked_pair_17 = 17,
    account_write = 96,
    account_read = 97,
    entry_write = 113,
    entry_read = 114,
    list_write = 115,
    list_read = 116,
    entry40_write = 117,
    entry40_read = 118,
    pair_write = 119,
    pair_read = 120,
    cmd_9 = 9, cmd_14 = 14, cmd_16 = 16, cmd_18 = 18, cmd_19 = 19, cmd_25 = 25,
    cmd_26 = 26, cmd_27 = 27, cmd_28 = 28, cmd_37 = 37, cmd_39 = 39, cmd_40 = 40,
    cmd_41 = 41, cmd_49 = 49, cmd_50 = 50, cmd_52 = 52, cmd_55 = 55, cmd_64 = 64,
    cmd_65 = 65, cmd_66 = 66, cmd_68 = 68, cmd_69 = 69, cmd_70 = 70, cmd_71 = 71,
    cmd_72 = 72, cmd_73 = 73, cmd_74 = 74, cmd_75 = 75, cmd_76 = 76, cmd_77 = 77,
    cmd_78 = 78, cmd_79 = 79, cmd_82 = 82, cmd_83 = 83, cmd_84 = 84, cmd_85 = 85,
    cmd_86 = 86,
};

constexpr uint16_t key_value(TcpKey key) { return static_cast<uint16_t>(key); }


// One field of a request laid out from the arguments. Offsets count from the
// start of the request, header (or legacy command byte) included.
enum class TcpFieldKind : uint8_t {
    u8,     // low byte of the value
    u16,    // low 16 bits of the value, little-endian
    u32,    // the 32-bit value as held in memory
    raw,    // `width` bytes copied from the address
    text,   // NUL-terminated text at the address: at most `max` characters
};

// Where a field's value or address comes from.
constexpr int8_t kArgB = -1;   // argument B itself
constexpr int8_t kArgC = -2;   // argument C itself
// 0 and above: that element of the uintptr_t array whose address is B.

struct TcpField {
    uint16_t offset;
    TcpFieldKind kind;
    uint16_t width;   // raw and text: the field's size
    uint16_t max;     // text: characters copied at most
    int8_t arg;
};

struct TcpFieldList {
    const TcpField *at = nullptr;
    uint8_t count = 0;
};

struct TcpCommand;
using TcpEncoder = Ir (*)(const TcpCommand &row, int sock, uintptr_t b, uintptr_t c,
                               const Timing &timing);

struct TcpCommand {
    uint16_t key;
    uint8_t cmd;              // command byte on the wire
    TcpProto proto;
    uint16_t payload;         // framed: the length field; legacy: bytes after the command byte
    uint16_t reply_cap;       // bytes taken from the one receive
    TcpFieldList fields;      // for the rows laid out by fields
    TcpEncoder encode;        // nullptr only in the end mark
};

// The rows that the library's operations send, then the rows that none sends
// (tcp_commands_unused.inc), whose last row (key 0, no encoder) is the end mark.
extern const TcpCommand tcp_command_table[kTcpUsedCount];
extern const TcpCommand tcp_command_unused_table[kTcpUnusedCount];

// Row i (0 <= i < kTcpCommandCount) of the two arrays taken as one sequence.
inline const TcpCommand &tcp_command_row(int i)
{
    return i < kTcpUsedCount ? tcp_command_table[i] : tcp_command_unused_table[i - kTcpUsedCount];
}

// Records with the exact wire layout of a request or reply field.
#pragma pack(push, 1)

// The 116-byte entry of commands 113 and 114 (request or reply offsets 12..127).
struct TcpSecretEntry {
    uint8_t head[4];
    uint8_t ident[20];
    char secret[20];          // text of at most 19 characters, masked on the wire
    uint32_t value[4];
    uint8_t byte[2];
    uint8_t reserved[2];      // zero on the wire
    uint8_t tail[52];
};

// The 40-byte entry of commands 117 and 118 (offsets 8..47).
struct TcpEntry40 {
    uint8_t byte[2];
    uint8_t reserved[2];      // zero on the wire
    uint32_t value[3];
    uint8_t raw16[16];
    uint8_t raw8[8];
};

// A name and a secret of commands 115 and 116 (20 bytes each).
struct TcpNamedSecret20 {
    uint8_t name[20];
    char secret[20];          // text of at most 19 characters
};

// A name and a secret of commands 119 and 120 (16 bytes each).
struct TcpNamedSecret16 {
    uint8_t name[16];
    char secret[16];          // text of at most 15 characters
};

#pragma pack(pop)

static_assert(sizeof(TcpSecretEntry) == 116);
static_assert(sizeof(TcpEntry40) == 40);
static_assert(sizeof(TcpNamedSecret20) == 40);
static_assert(sizeof(TcpNamedSecret16) == 32);

// Key 81: B addresses this record, C the _DSACLITEM to send.
struct TcpAclArg {
    uint32_t index;
    uint32_t flag;
};
static_assert(sizeof(TcpAclArg) == 8);

// Keys 10, 17 (masked pair) and 96 (account write): three text references.
// Masked pair: `first` is not read, `secret` at most 16 characters.
// Account write: `first` is the name, both name and secret at most 15.
struct TcpTextTriple {
    const char *first;
    const char *secret;
    const char *key;
};

// Key 97 (account read): buffers of at least 16 bytes for the name and the
// unmasked secret (each at most 15 characters, always terminated), and the
// key text that unmasks it.
struct TcpAccountOut {
    char *name;
    char *secret;
    const char *key;
};

// Key 113: B addresses this record.
struct TcpEntryWriteArgs {
    uint32_t index;               // one byte on the wire
    const char *key;              // at most 15 characters enter the mask
    const TcpSecretEntry *entry;
};

// Key 114: B addresses this record. Index 0 reads every entry the device
// holds into entries[0..], at most `capacity` of them; another index reads
// that one entry into entries[0].
struct TcpEntryReadArgs {
    uint32_t index;
    const char *key;              // at most 19 characters enter the mask
    TcpSecretEntry *entries;
    uint32_t capacity;
};

// Key 115: B addresses this record; count at most 16.
struct TcpListWriteArgs {
    uint32_t count;
    const char *key;              // at most 15 characters enter the mask
    const TcpNamedSecret20 *pairs;
};

// Key 116: B addresses this record; count and pairs are filled.
struct TcpListReadArgs {
    const char *key;              // at most 15 characters enter the mask
    uint32_t count;
    TcpNamedSecret20 pairs[16];
};

// Key 117: B addresses this record.
struct TcpEntry40WriteArgs {
    uint32_t index;
    const TcpEntry40 *entry;
};

// Key 118: B addresses this record; index as for key 114.
struct TcpEntry40ReadArgs {
    uint32_t index;
    TcpEntry40 *entries;
    uint32_t capacity;
};

// Key 119: B addresses this record; count at most 16.
struct TcpPairWriteArgs {
    uint32_t count;
    const char *key;              // at most 15 characters enter the mask
    const TcpNamedSecret16 *pairs;
};

// Key 120: B addresses this record; count and pairs are filled.
struct TcpPairReadArgs {
    const char *key;              // at most 15 characters enter the mask
    uint32_t count;
    TcpNamedSecret16 pairs[16];
};

// The first row whose key equals `key` (the rows that operations send are
// searched first), or nullptr when the table has none.
const TcpCommand *tcp_find_command(uint16_t key);

// The 16-byte mask of a secret: MD5 over at most key_max characters of the
// key text followed by the 4 tick bytes as they stand in the message.
void tcp_secret_mask(const char *key, size_t key_max, const uint8_t tick[4], uint8_t mask[16]);
// XOR of a secret field with the mask: byte j with mask byte j mod 16.
void tcp_apply_mask(uint8_t *field, size_t width, const uint8_t mask[16]);

// The millisecond clock whose value the masked requests carry. Tests replace
// it to get fixed request bytes; nullptr restores the monotonic tick.
void tcp_set_tick_source(uint32_t (*source)());

} // namespace vuve
