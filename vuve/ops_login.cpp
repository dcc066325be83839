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
    tcp_close(sock);
}

} // namespace

int32_t op_login(Slot &s, const char *password)
{
    if (password == nullptr || strnlen(password, kPasswordMax + 1) > kPasswordMax)
        return VUVE_ERR_PARAM;
    const bool legacy = is_legacy(s);

    // A second login replaces the connection of the first.
    close_connection(s);

    int sock = -1;
    int32_t r;
    {
        TempReach reach(*s.device);
        r = tcp_connect(s.device->ip1, &sock, s.timing, !legacy);
    }
    if (r != raw(Ir::ok))
        return vuve_translate(r);
    s.tcp_socket = sock;

    uint8_t challenge[4] = {};
    r = tcp_dispatch(legacy ? 256 : 0, s, 0, reinterpret_cast<uintptr_t>(challenge), s.timing);
    if (r == raw(Ir::ok)) {
        uint32_t held;
        std::memcpy(&held, challenge, 4);
        uint8_t proof[16];
        const WipeOnExit wipe_proof(proof, sizeof proof);
        password_proof(password, held, proof);
        r = tcp_dispatch(legacy ? 257 : 1, s, reinterpret_cast<uintptr_t>(proof), 0, s.timing);
    }
    if (r != raw(Ir::ok)) {
        close_connection(s);
        return vuve_translate(r);
    }

    s.wipe_password();
    std::memcpy(s.password, password, strnlen(password, kPasswordMax));
    std::memcpy(&s.challenge, challenge, 4);
    return VUVE_OK;
}

int32_t op_logout(Slot &s)
{
    if (!is_legacy(s) && s.tcp_socket < 0)
        return VUVE_ERR_NOTCONNECTED;
    close_connection(s);
    return VUVE_OK;
}

void op_drop_connection(Slot &s)
{
    close_connection(s);
}

} // namespace vuve
