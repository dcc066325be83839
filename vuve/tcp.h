// TCP transport to a device's configuration port and the command dispatch.
#pragma once
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "slots.h"
#include "tcp_commands.h"
#include "timing.h"
#include "vuve_defs.h"

namespace vuve {

constexpr uint16_t kFramedTcpPort = 4900;
constexpr uint16_t kLegacyTcpPort = 4000;

// Opens a connection to addr (network order), port 4900 when framed else 4000.
// Ir::ok with *sock set, or timeout / network / cancelled with no socket left
// open. The socket is in blocking mode; whoever writes to it directly passes MSG_NOSIGNAL, so
// that a device that went away shows as a failed send, not as SIGPIPE.
Ir tcp_connect(uint32_t addr, int *sock, const Timing &timing, bool framed);
// Closes the socket; always Ir::ok.
Ir tcp_close(int sock);
// One framed exchange: the request is fully built, header included. On Ir::ok
// the reply buffer holds the reply, header included, and *reply_len its length.
Ir tcp_transact(uint8_t cmd, int sock, const uint8_t *req, size_t req_len, uint8_t *reply,
                size_t reply_cap, size_t *reply_len, const Timing &timing);
// One legacy exchange, same contract.
Ir tcp_transact_legacy(uint8_t cmd, int sock, const uint8_t *req, size_t req_len,
                       uint8_t *reply, size_t reply_cap, size_t *reply_len,
                       const Timing &timing);

// The checks of a reply of n bytes taken by one receive into a buffer of
// reply_cap bytes, as the two exchanges above make them: Ir::ok or the failure
// the reply's length, command byte or status stands for.
Ir tcp_check_reply(uint8_t cmd, const uint8_t *reply, size_t n, size_t reply_cap);
Ir tcp_check_reply_legacy(uint8_t cmd, const uint8_t *reply, size_t n, size_t reply_cap);

// The failure a device status byte other than success stands for (0xFB,
// 0xFC, 0xFD, 0xFE, 0xFF; any other byte is Ir::fail).
Ir device_status_failure(uint8_t status);

// Runs the TCP command of table key `key` on the slot's connection, with the
// temporary reach bracket around it. b and c are the encoder's arguments: a
// value, or the address of a record to send or to fill. Ir::no_command
// without sending anything when the table has no such key.
Ir tcp_dispatch(TcpKey key, Slot &slot, uintptr_t b, uintptr_t c, const Timing &timing);

// ---- Typed calls of the rows that public operations use ----------------------

// Stands for an argument that the row does not take: only nullptr fits.
struct TcpNoArg;

// Arguments B and C of one row: plain values or pointers to records.
template <TcpKey K>
struct TcpRowArgs;

#define VUVE_TCP_ROW(k, b, c)                  \
    template <>                                \
    struct TcpRowArgs<TcpKey::k> {             \
        using B = b;                           \
        using C = c;                           \
    }

VUVE_TCP_ROW(challenge, TcpNoArg *, uint8_t *);             // 4 bytes filled
VUVE_TCP_ROW(legacy_challenge, TcpNoArg *, uint8_t *);      // 4 bytes filled
VUVE_TCP_ROW(proof, const uint8_t *, TcpNoArg *);           // 16-byte proof
VUVE_TCP_ROW(legacy_proof, const uint8_t *, TcpNoArg *);    // 16-byte proof
VUVE_TCP_ROW(apply, uint8_t, uint8_t);                      // the two payload bytes
VUVE_TCP_ROW(set_ip, uint32_t, uint32_t);                   // port, address
VUVE_TCP_ROW(set_netmask, uint32_t, uint32_t);              // port, netmask
VUVE_TCP_ROW(set_gateway, uint32_t, uint32_t);              // port, gateway
VUVE_TCP_ROW(set_ip_config, uint32_t, uint32_t);            // port, mode
VUVE_TCP_ROW(acl_write, const TcpAclArg *, const _DSACLITEM *);

#undef VUVE_TCP_ROW

template <typename T>
uintptr_t tcp_arg_slot(T v)
{
    if constexpr (std::is_pointer_v<T>)
        return reinterpret_cast<uintptr_t>(v);
    else
        return static_cast<uintptr_t>(v);
}

// Runs row K with arguments of the row's own types.
template <TcpKey K>
Ir tcp_call(Slot &slot, typename TcpRowArgs<K>::B b, typename TcpRowArgs<K>::C c,
            const Timing &timing)
{
    return tcp_dispatch(K, slot, tcp_arg_slot(b), tcp_arg_slot(c), timing);
}

} // namespace vuve
