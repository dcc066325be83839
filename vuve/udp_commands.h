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

#include "result.h"
#include "slots.h"
#include "timing.h"
#include "udp.h"
#include "vuve.h"

namespace vuve {

constexpr int kUdpUsedCount = 18;         // rows that the library's operations send
constexpr int kUdpUnusedCount = 55;       // rows kept so that the table is complete
constexpr int kUdpCommandCount = kUdpUsedCount + kUdpUnusedCount;
constexpr int kUdpListMax = 16;            // entries a framed list reply hands back
constexpr size_t kUdpRequestMax = 512;     // largest request (key 316: 432 bytes)
constexpr size_t kUdpReplyMax = 4120;      // largest reply buffer (keys 20, 29, 38)
constexpr size_t kLegacyDataOffset = 18;   // legacy reply data after header and challenge
constexpr uint32_t kSecondEntryDeviceId = 0x80005140u; // reports its address in IP entry 1

// ---- Keys ------------------------------------------------------------------

// The keys of udp_command_table. The rows that a public operation reaches
// carry the name of what they do; the others keep the number they have on the
// wire (framed) or the number plus 256 (legacy).
enum class UdpKey : uint16_t {
    // Framed rows reached by public operations.
    search = 1,
    locate = 2,
    firmware_info = 17,
    status = 22,
    ip_pages = 29,
    read_netmask = 34,
    read_gateway = 35,
    ip_settings = 38,
    acl_read = 81,
    // Legacy rows reached by public operations.
    legacy_info = 257,
    legacy_save_restart = 258,
    legacy_locate_on = 305,
    legacy_locate_off = 306,
    legacy_set_address = 307,
    legacy_set_gateway = 308,
    legacy_acl_read = 315,
    legacy_acl_write = 316,
    legacy_set_mode = 325,
    // Rows that no public operation reaches (see udp_command_unused_table).
    cmd_7 = 7, cmd_16 = 16, cmd_18 = 18, cmd_19 = 19, cmd_20 = 20, cmd_21 = 21,
    cmd_23 = 23, cmd_24 = 24, cmd_25 = 25, cmd_26 = 26, cmd_27 = 27, cmd_28 = 28,
    cmd_33 = 33, cmd_36 = 36, cmd_37 = 37, cmd_39 = 39, cmd_40 = 40, cmd_41 = 41,
    cmd_43 = 43, cmd_49 = 49, cmd_50 = 50, cmd_52 = 52, cmd_53 = 53, cmd_54 = 54,
    cmd_55 = 55, cmd_58 = 58, cmd_64 = 64, cmd_65 = 65, cmd_66 = 66, cmd_68 = 68,
    cmd_69 = 69, cmd_70 = 70, cmd_71 = 71, cmd_72 = 72, cmd_73 = 73, cmd_74 = 74,
    cmd_75 = 75, cmd_76 = 76, cmd_77 = 77, cmd_78 = 78, cmd_79 = 79, cmd_82 = 82,
    cmd_83 = 83, cmd_84 = 84, cmd_85 = 85, cmd_86 = 86, cmd_113 = 113, cmd_114 = 114,
    legacy_block16 = 311,
    legacy_set_password = 312,
    legacy_port_settings_write = 318,
    legacy_port_settings_read = 319,
    legacy_set_text = 310,
    legacy_map = 321,
    legacy_port_list = 368,
};

constexpr uint16_t key_value(UdpKey key) { return static_cast<uint16_t>(key); }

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
// arguments. Ir::ok, or Ir::malformed when the reply is shorter than the
// fields it reads.
using UdpDecode = Ir (*)(const UdpCall &call, const uint8_t *reply, size_t len);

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

// The rows that the library's operations send, then the rows that none sends
// (udp_commands_unused.inc); each key has one row in one of the two.
extern const UdpCommand udp_command_table[kUdpUsedCount];
extern const UdpCommand udp_command_unused_table[kUdpUnusedCount];

// Row i (0 <= i < kUdpCommandCount) of the two arrays taken as one sequence.
inline const UdpCommand &udp_command_row(int i)
{
    return i < kUdpUsedCount ? udp_command_table[i] : udp_command_unused_table[i - kUdpUsedCount];
}

// The row with the key (the used rows are searched first), or nullptr.
const UdpCommand *udp_find_command(uint16_t key);

// Lays out the request of one call; returns its length.
size_t udp_build_request(const UdpCall &call, uint8_t *out);

// Takes an accepted reply: a legacy reply's next challenge (bytes 6..9) goes
// into the descriptor's id, then the row's decoder copies its fields.
// Ir::ok, Ir::malformed for a reply too short for what is read, Ir::fail for
// key 1's mismatch.
Ir udp_accept_reply(const UdpCall &call, const uint8_t *reply, size_t len);

// Key 29: takes one page into the list at call.b. Returns Ir::ok with *next_page set
// to the page word of the reply (0 when the list is complete), or Ir::malformed.
Ir udp_accept_page(const UdpCall &call, const uint8_t *reply, size_t len,
                   uint16_t *next_page);

// Runs one row on an open socket set: builds the request, exchanges it with
// dst and decodes the reply. Returns the exchange's result or the decoder's.
Ir udp_run_command(const UdpCommand &row, UdpSet &set, uint32_t dst, _DSDEVICE &dev,
                   void *a, void *b, const Timing &timing);

// Runs command key against the device: opens a socket set, brackets the
// exchange with the temporary reach of a device found by broadcast and calls
// the key's row. Ir::no_command without sending anything when the table has
// no such key, Ir::network when the socket set cannot be opened, else the
// row's result.
Ir udp_dispatch(UdpKey key, _DSDEVICE &dev, void *a, void *b, const Timing &timing);

// The legacy argument record of a slot: dev_serial and the proven password.
LegacyArgs legacy_args(const Slot &s);

// ---- Typed calls of the rows that public operations use ----------------------

// Stands for an argument that the row does not take: only nullptr fits.
struct NoArg;

// Argument a (Request) and argument b (Reply) of one row.
template <UdpKey K>
struct UdpRowArgs;

#define VUVE_UDP_ROW(k, request, reply)        \
    template <>                                \
    struct UdpRowArgs<UdpKey::k> {             \
        using Request = request;               \
        using Reply = reply;                   \
    }

VUVE_UDP_ROW(locate, const uint32_t, NoArg);               // 0 off, else on
VUVE_UDP_ROW(firmware_info, NoArg, uint8_t);               // 48 bytes
VUVE_UDP_ROW(status, NoArg, _DSSTATUS);
VUVE_UDP_ROW(read_netmask, const uint32_t, uint32_t);      // port index
VUVE_UDP_ROW(read_gateway, const uint32_t, uint32_t);      // port index
VUVE_UDP_ROW(ip_settings, const uint32_t, UdpIpList);      // entries wanted
VUVE_UDP_ROW(ip_pages, const uint32_t, UdpIpList);         // entries wanted
VUVE_UDP_ROW(acl_read, AclQuery, _DSACLITEM);              // 16 items
VUVE_UDP_ROW(legacy_info, const LegacyArgs, uint8_t);      // kInfoBlockSize bytes
VUVE_UDP_ROW(legacy_save_restart, const LegacyArgs, NoArg);
VUVE_UDP_ROW(legacy_locate_on, const LegacyArgs, NoArg);
VUVE_UDP_ROW(legacy_locate_off, const LegacyArgs, NoArg);
VUVE_UDP_ROW(legacy_set_address, const LegacyArgs, NoArg);
VUVE_UDP_ROW(legacy_set_gateway, const LegacyArgs, NoArg);
VUVE_UDP_ROW(legacy_set_mode, const LegacyArgs, NoArg);
VUVE_UDP_ROW(legacy_acl_read, const LegacyArgs, LegacyAclTable);
VUVE_UDP_ROW(legacy_acl_write, const LegacyArgs, const LegacyAclTable);

#undef VUVE_UDP_ROW

// Runs row K with arguments of the row's own types.
template <UdpKey K>
Ir udp_call(_DSDEVICE &dev, typename UdpRowArgs<K>::Request *request,
            typename UdpRowArgs<K>::Reply *reply, const Timing &timing)
{
    // The rows read a and b but never write what the types mark const.
    return udp_dispatch(K, dev, const_cast<void *>(static_cast<const void *>(request)),
                        const_cast<void *>(static_cast<const void *>(reply)), timing);
}

} // namespace vuve
