// Replies of the TCP configuration protocol: the exchange's checks of a
// reply, then the command rows that read fields out of their replies. The
// rows run unchanged against a local socket pair on which the replies wait
// in advance, one message each; a row that asks once more than there are
// replies meets an empty wait, which with no tries left is a timeout.
// Input: row index, argument byte, then up to 8 replies, each a 16-bit
// length (least significant byte first) and its bytes.
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "fuzz_targets.h"
#include "result.h"
#include "tcp.h"
#include "tcp_commands.h"

namespace fuzz {

namespace {

using vuve::Ir;

constexpr int kMaxReplies = 8;

struct SocketPair {
    int fd[2] = {-1, -1};
    SocketPair()
    {
        if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fd) != 0)
            fd[0] = fd[1] = -1;
    }
    ~SocketPair()
    {
        for (int f : fd)
            if (f >= 0)
                close(f);
    }
};

const char *check_first_reply(const vuve::TcpCommand &row, const uint8_t *reply, size_t n)
{
    // Exactly what one receive into the row's buffer would hold.
    const size_t got = n < row.reply_cap ? n : row.reply_cap;
    const std::vector<uint8_t> buf(reply, reply + got);
    const uint8_t *b = buf.empty() ? nullptr : buf.data();
    if (row.proto == vuve::TcpProto::framed) {
        const Ir r = vuve::tcp_check_reply(row.cmd, b, got, row.reply_cap);
        if (r == Ir::ok && (got < 4 || b[0] != row.cmd ||
                                 static_cast<size_t>(b[2] << 8 | b[3]) != got - 4))
            return "framed reply accepted with a wrong command or length";
    } else {
        const Ir r = vuve::tcp_check_reply_legacy(row.cmd, b, got, row.reply_cap);
        if (r == Ir::ok && (got < 1 || b[0] != row.cmd))
            return "legacy reply accepted with a wrong command";
    }
    return nullptr;
}

} // namespace

const char *tcp_reply(const uint8_t *data, size_t len)
{
    Reader in(data, len);
    const vuve::TcpCommand &row = vuve::tcp_command_row(in.u8() % (vuve::kTcpCommandCount - 1));
    const uint8_t arg = in.u8();

    SocketPair pair;
    if (pair.fd[0] < 0)
        return nullptr;   // no socket to be had: nothing to examine
    // The library's end never blocks on its requests, which nobody reads.
    fcntl(pair.fd[0], F_SETFL, O_NONBLOCK);
    for (int i = 0; i < kMaxReplies && in.left() >= 2; ++i) {
        const uint8_t *reply = nullptr;
        const size_t n = in.take(in.u16(), &reply);
        if (i == 0)
            if (const char *broken = check_first_reply(row, reply, n))
                return broken;
        if (send(pair.fd[1], reply, n, MSG_NOSIGNAL | MSG_DONTWAIT) < 0)
            break;
    }

    vuve::Timing timing;
    timing.wait_ms = 0;
    timing.tries = 0;
    const int sock = pair.fd[0];
    const uint32_t index = arg % 4;                  // 0 reads every entry
    const uint32_t capacity = 1 + (arg >> 2) % 8;
    const char *key = "KEYTEXT";

    switch (row.key) {
    case 0: case 256: {
        auto challenge = std::make_unique<uint8_t[]>(4);
        const Ir r = row.encode(row, sock, 0, reinterpret_cast<uintptr_t>(challenge.get()),
                                     timing);
        (void)r;
        return nullptr;
    }
    case 81: {
        vuve::TcpAclArg acl{arg, 1};
        _DSACLITEM item{};
        (void)row.encode(row, sock, reinterpret_cast<uintptr_t>(&acl),
                   reinterpret_cast<uintptr_t>(&item), timing);
        return nullptr;
    }
    case 10: case 17: case 96: {
        vuve::TcpTextTriple triple{"name", "secret", key};
        (void)row.encode(row, sock, reinterpret_cast<uintptr_t>(&triple), 0, timing);
        return nullptr;
    }
    case 97: {
        auto name = std::make_unique<char[]>(16);
        auto secret = std::make_unique<char[]>(16);
        vuve::TcpAccountOut out{name.get(), secret.get(), key};
        if (row.encode(row, sock, reinterpret_cast<uintptr_t>(&out), 0, timing) == Ir::ok &&
            (!terminated(name.get(), 16) || !terminated(secret.get(), 16)))
            return "account name or secret not terminated";
        return nullptr;
    }
    case 113: {
        vuve::TcpSecretEntry entry{};
        vuve::TcpEntryWriteArgs w{index, key, &entry};
        (void)row.encode(row, sock, reinterpret_cast<uintptr_t>(&w), 0, timing);
        return nullptr;
    }
    case 114: {
        auto entries = std::make_unique<vuve::TcpSecretEntry[]>(capacity);
        vuve::TcpEntryReadArgs r{index, key, entries.get(), capacity};
        if (row.encode(row, sock, reinterpret_cast<uintptr_t>(&r), 0, timing) == Ir::ok)
            for (uint32_t i = 0; i < capacity; ++i)
                if (!terminated(entries[i].secret, sizeof entries[i].secret))
                    return "entry secret not terminated";
        return nullptr;
    }
    case 115: {
        auto pairs = std::make_unique<vuve::TcpNamedSecret20[]>(16);
        vuve::TcpListWriteArgs w{arg % 17u, key, pairs.get()};
        (void)row.encode(row, sock, reinterpret_cast<uintptr_t>(&w), 0, timing);
        return nullptr;
    }
    case 116: case 120: {
        if (row.key == 116) {
            auto r = std::make_unique<vuve::TcpListReadArgs>();
            r->key = key;
            if (row.encode(row, sock, reinterpret_cast<uintptr_t>(r.get()), 0, timing) ==
                Ir::ok) {
                if (r->count > 16)
                    return "list count above 16";
                for (uint32_t i = 0; i < r->count; ++i)
                    if (!terminated(r->pairs[i].secret, sizeof r->pairs[i].secret))
                        return "list secret not terminated";
            }
        } else {
            auto r = std::make_unique<vuve::TcpPairReadArgs>();
            r->key = key;
            if (row.encode(row, sock, reinterpret_cast<uintptr_t>(r.get()), 0, timing) ==
                Ir::ok) {
                if (r->count > 16)
                    return "pair count above 16";
                for (uint32_t i = 0; i < r->count; ++i)
                    if (!terminated(r->pairs[i].secret, sizeof r->pairs[i].secret))
                        return "pair secret not terminated";
            }
        }
        return nullptr;
    }
    case 117: {
        vuve::TcpEntry40 entry{};
        vuve::TcpEntry40WriteArgs w{index, &entry};
        (void)row.encode(row, sock, reinterpret_cast<uintptr_t>(&w), 0, timing);
        return nullptr;
    }
    case 118: {
        auto entries = std::make_unique<vuve::TcpEntry40[]>(capacity);
        vuve::TcpEntry40ReadArgs r{index, entries.get(), capacity};
        (void)row.encode(row, sock, reinterpret_cast<uintptr_t>(&r), 0, timing);
        return nullptr;
    }
    case 119: {
        auto pairs = std::make_unique<vuve::TcpNamedSecret16[]>(16);
        vuve::TcpPairWriteArgs w{arg % 17u, key, pairs.get()};
        (void)row.encode(row, sock, reinterpret_cast<uintptr_t>(&w), 0, timing);
        return nullptr;
    }
    default:
        // Rows laid out by fields read nothing from their replies beyond the
        // exchange's checks; without arguments their fields stay zero.
        (void)row.encode(row, sock, 0, 0, timing);
        return nullptr;
    }
}

} // namespace fuzz
