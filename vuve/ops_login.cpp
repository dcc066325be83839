// Login and logout: the TCP connection of a device handle with its opening
// handshake (challenge, then the password proof).
#include <cstring>

#include "crypto.h"
#include "ops.h"
#include "result.h"
#include "tcp.h"
#include "tcp_commands.h"
#include "vksock/iphelp.h"
#include "vuve_defs.h"

namespace vuve {

namespace {

bool is_legacy(const Slot &s)
{
    return (s.device->flags & VUVE_DEV_LEGACY) != 0;
}

// Closes the slot's connection between the temporary reach entries.
void close_connection(Slot &s)
{
    const int sock = s.tcp_socket;
    s.tcp_socket = -1;
    if (sock < 0)
        return;
    TempReach reach(*s.device);
    (void)tcp_close(sock);   // closing cannot fail in a way the caller could act on
}

} // namespace

Ir op_login(Slot &s, const char *password)
{
    if (password == nullptr || strnlen(password, kPasswordMax + 1) > kPasswordMax)
        return Ir::param;
    const bool legacy = is_legacy(s);

    // A second login replaces the connection of the first.
    close_connection(s);

    int sock = -1;
    Ir r;
    {
        TempReach reach(*s.device);
        r = tcp_connect(s.device->ip1, &sock, s.timing, !legacy);
    }
    if (r != Ir::ok)
        return r;
    s.tcp_socket = sock;

    uint8_t challenge[4] = {};
    r = legacy ? tcp_call<TcpKey::legacy_challenge>(s, nullptr, challenge, s.timing)
               : tcp_call<TcpKey::challenge>(s, nullptr, challenge, s.timing);
    if (r == Ir::ok) {
        uint32_t held;
        std::memcpy(&held, challenge, 4);
        uint8_t proof[16];
        const WipeOnExit wipe_proof(proof, sizeof proof);
        password_proof(password, held, proof);
        r = legacy ? tcp_call<TcpKey::legacy_proof>(s, proof, nullptr, s.timing)
                   : tcp_call<TcpKey::proof>(s, proof, nullptr, s.timing);
    }
    if (r != Ir::ok) {
        close_connection(s);
        return r;
    }

    s.wipe_password();
    std::memcpy(s.password, password, strnlen(password, kPasswordMax));
    std::memcpy(&s.challenge, challenge, 4);
    return Ir::ok;
}

Ir op_logout(Slot &s)
{
    if (!is_legacy(s) && s.tcp_socket < 0)
        return Ir::not_connected;
    close_connection(s);
    return Ir::ok;
}

void op_drop_connection(Slot &s)
{
    close_connection(s);
}

} // namespace vuve
