// The UDP command set: udp_command_table with one row per command key, the
// request layouts and reply decoders of its rows, and udp_dispatch, which runs
// one key against one device.
//
// Keys below 256 are framed commands (port 4800) whose command byte is the key;
// keys from 257 upward are legacy commands (port 1029) whose command byte is
// the key minus 256, except key 258, which sends command 53.
//
// Building a request and decoding a reply are pure functions of the row, the
// descriptor and the arguments, so they are tested without sockets; only
// udp_run_command talks to the network.
#pragma once
#include <cstddef>
#include <cstdint>

#include "slots.h"
#include "timing.h"
#include "udp.h"
#include "vuve.h"

namespace vuve {

constexpr int kUdpCommandCount = 73;
constexpr int kUdpListMax = 16;            // entries a framed list reply hands back
constexpr size_t kUdpRequestMax = 512;     // largest request (key 316: 432 bytes)
constexpr size_t kUdpReplyMax = 4120;      // largest reply buffer (keys 20, 29, 38)
constexpr size_t kLegacyDataOffset = 18;   // legacy reply data after header and challenge
constexpr uint32_t kSecondEntryDeviceId = 0x80005140u; // reports its address in IP entry 1

// ---- Arguments of the keys -------------------------------------------------

// Argument a of every legacy key: the serial number and the proven password,
// then the values of the operation. Keys that do not use a field ignore it.
struct LegacyArgs {
    uint32_t serial = 0;                   // slot dev_serial; key 315: descriptor serial
    char password[kPasswordMax + 1] = {};  // slot password; empty before a login; wiped
    uint32_t ip = 0;                       // 307
    uint32_t netmask = 0;                  // 307
    uint32_t gateway = 0;                  // 308
    uint32_t mode = 0;                     // 325: low byte sent
    const char *text = nullptr;            // 310: at most 29 characters sent
    const uint8_t *data = nullptr;         // 311: 16 bytes; 312: new password buffer (16);
                                           // 318: port settings (66); 368: port indexes
    size_t data_len = 0;                   // bytes at data (368: number of port indexes)
    uint32_t port = 0;                     // 319: port index, 1-based

    ~LegacyArgs();                         // wipes the password copy
};

// Argument a of key 81: the entry index asked for (0 = the whole list) and the
// list's enabled flag handed back.
struct AclQuery {
    int32_t index = 0;
    int32_t enabled = 0;
};

// Argument b of keys 20, 29 and 38: entries of 16 bytes as the device sent them.
constexpr int kIpListMax = 256;
struct UdpIpList {
    int32_t count = 0;
    _DSIPENTRY entry[kIpListMax];
};

// Argument b of the framed list keys that no public operation uses (and of
// key 368): entries copied byte for byte, count of whole entries copied.
struct UdpList {
    int32_t count = 0;
    uint8_t data[kUdpListMax * 80];   // the widest list entry is 80 bytes (key 58)
};

#pragma pack(push, 1)
// Accessible-IP table of a legacy device (keys 315 and 316).
constexpr int kLegacyAclEntries = 40;
struct LegacyAclEntry {
    uint32_t ip;
    uint32_t netmask;
    uint16_t active;
};
struct LegacyAclTable {
    uint16_t size;        // 40
    uint16_t reserved;    // 0
    uint16_t count;       // entries to examine (40 in tables the library writes)
    LegacyAclEntry entry[kLegacyAclEntries];
};
#pragma pack(pop)
static_assert(sizeof(LegacyAclEntry) == 10);
static_assert(sizeof(LegacyAclTable) == 406);

// Offsets inside the 80-byte info block of key 257 (reply bytes 6..85).
constexpr size_t kInfoBlockSize = 80;
constexpr size_t kInfoChallenge = 0;
constexpr size_t kInfoSerial = 6;      // uint16
constexpr size_t kInfoStatus = 16;     // uint32
constexpr size_t kInfoFlag = 20;       // byte
constexpr size_t kInfoIp = 68;
constexpr size_t kInfoNetmask = 72;
constexpr size_t kInfoGateway = 76;

// ---- The table -------------------------------------------------------------

struct UdpCommand;

// One exchange being prepared or decoded: the row, the handle's descriptor copy
// and the caller's arguments. tick is the millisecond clock when the request
// is built (key 312); page and wanted drive key 29's paging.
struct UdpCall {
    const UdpCommand &row;
    _DSDEVICE &dev;
    void *a;
    void *b;
    uint32_t tick = 0;
    uint16_t wanted = 0;
    uint16_t page = 0;
};

// Lays out the request in out (kUdpRequestMax bytes, zeroed by the caller) and
// returns its length.
using UdpBuild = size_t (*)(const UdpCall &call, uint8_t *out);
// Copies the wanted fields of an accepted reply of len bytes into the caller's
// arguments. 1, or -16 when the reply is shorter than the fields it reads.
using UdpDecode = int32_t (*)(const UdpCall &call, const uint8_t *reply, size_t len);

struct UdpCommand {
    uint16_t key;
    uint8_t cmd;               // command byte on the wire
    bool legacy;               // port 1029 with the rolling challenge, else port 4800
    uint16_t reply_size;       // bytes of a reply that are received
    UdpBuild build;
    UdpDecode decode;
    uint16_t offset = 0;       // where the handed-back data start in the reply
    uint16_t size = 0;         // bytes handed back, or the size of one list entry
    bool paged = false;        // repeats its request until the list is complete (key 29)
};

extern const UdpCommand udp_command_table[kUdpCommandCount];

// First row with the key in stored order, or nullptr.
const UdpCommand *udp_find_command(uint16_t key);

// Lays out the request of one call; returns its length.
size_t udp_build_request(const UdpCall &call, uint8_t *out);

// Takes an accepted reply: a legacy reply's next challenge (bytes 6..9) goes
// into the descriptor's id, then the row's decoder copies its fields.
// 1, -16 for a reply too short for what is read, 0 for key 1's mismatch.
int32_t udp_accept_reply(const UdpCall &call, const uint8_t *reply, size_t len);

// Key 29: takes one page into the list at call.b. Returns 1 with *next_page set
// to the page word of the reply (0 when the list is complete), or -16.
int32_t udp_accept_page(const UdpCall &call, const uint8_t *reply, size_t len,
                        uint16_t *next_page);

// Runs one row on an open socket set: builds the request, exchanges it with
// dst and decodes the reply. Returns the exchange's result or the decoder's.
int32_t udp_run_command(const UdpCommand &row, UdpSet &set, uint32_t dst, _DSDEVICE &dev,
                        void *a, void *b, const Timing &timing);

// Runs command key against the device: opens a socket set, brackets the
// exchange with the temporary reach of a device found by broadcast and calls
// the key's row. 1 without sending anything when the table has no such key,
// -12 when the socket set cannot be opened, else the row's result.
int32_t udp_dispatch(uint16_t key, _DSDEVICE &dev, void *a, void *b, const Timing &timing);

// The legacy argument record of a slot: dev_serial and the proven password.
LegacyArgs legacy_args(const Slot &s);

} // namespace vuve
