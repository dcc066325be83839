/*
 * Turns one request and one device's state into an outcome and a reply held in memory; no socket
 * is touched here. Control enters through answer_framed_port or answer_legacy_port, which look the
 * command up in a table, check its length, then check the identity or the password proof, and only
 * then run the handler. Handlers edit DeviceState and fill in the data, and the header is written
 * last because it needs the final size. Legacy commands are tied together by the challenge in the
 * state: each answered one replaces it, and the next proof must be built on the new value.
 */
#include "protocol.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "crypto.h"
#include "legacy_mac.h"

namespace devsim {

namespace {

constexpr int kFramed24 = 24;
constexpr int kFramed40 = 40;
constexpr int kLegacy81 = 0x81;
constexpr int kLegacy82 = 0x82;
constexpr size_t kPasswordMax = 16;
constexpr size_t kMaxIpEntries = 256;   // what a 4120-byte reply holds

// Most significant byte first: the bytes 0x01 0x02 give 258. Length fields use this order, while
// load and store copy bytes without swapping.
uint16_t be16(const uint8_t *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
void put_be16(uint8_t *p, size_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
// Copies with memcpy because fields lie at offsets such as 14 or 30, where reading through a cast
// pointer could be misaligned. The caller must have checked that the bytes are there.
template <typename T> T load(const uint8_t *p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <typename T> void store(uint8_t *p, T v) { std::memcpy(p, &v, sizeof v); }

// Every configured value other than 40 falls back to the 24-byte form.
int framed_form(const DeviceConfig &c) { return c.reply_form == kFramed40 ? kFramed40 : kFramed24; }
// An unset form means 0x81; otherwise only the low byte counts, since it becomes the first byte of
// the reply.
int legacy_form(const DeviceConfig &c) { return c.reply_form == 0 ? kLegacy81 : c.reply_form & 0xFF; }

// A nonzero ip1_reported wins over the address the device is really bound to. legacy_set_ip writes
// that field, so a new address shows in replies even before the restart.
uint32_t device_ip(const DeviceState &st)
{
    return st.config.ip1_reported != 0 ? st.config.ip1_reported : st.bound;
}

// Bit 0 always follows the password and ignores what the configuration says: flags of 7 become 6
// while the password is empty, and 6 becomes 7 once one is set.
uint16_t status_flags(const DeviceConfig &c)
{
    uint16_t flags = static_cast<uint16_t>(c.status.flags & ~1u);
    if (!c.password.empty())
        flags |= 1;
    return flags;
}

// --- framed commands ----------------------------------------------------

// A handler fills the reply's data (from offset 20) and may change the state.
using FramedFn = void (*)(DeviceState &st, const uint8_t *req, std::vector<uint8_t> &reply);

struct FramedRow {
    uint8_t cmd;
    size_t request_len;    // bytes the request needs at least
    bool legacy_too;       // legacy devices answer it as well (framed form for every generation)
    FramedFn fn;
};

void framed_locate(DeviceState &st, const uint8_t *req, std::vector<uint8_t> &)
{
    // Any nonzero value switches signalling on, so the byte order of the field does not matter.
    st.signalling = load<uint16_t>(req + 20) != 0;
}

void framed_firmware_info(DeviceState &st, const uint8_t *, std::vector<uint8_t> &r)
{
    // Appended behind the 20 header bytes already in the vector, so the reply length follows the
    // configured data.
    r.insert(r.end(), st.config.firmware_info.begin(), st.config.firmware_info.end());
}

void framed_status(DeviceState &st, const uint8_t *, std::vector<uint8_t> &r)
{
    // Works on a copy, so the computed password bit goes into the reply and not into the
    // configuration.
    _DSSTATUS s = st.config.status;
    s.flags = status_flags(st.config);
    r.resize(kFramedHeader + sizeof s);
    std::memcpy(r.data() + kFramedHeader, &s, sizeof s);
}

void framed_netmask(DeviceState &st, const uint8_t *, std::vector<uint8_t> &r)
{
    r.resize(kFramedHeader + 4);
    store(r.data() + kFramedHeader, st.config.netmask);
}

void framed_gateway(DeviceState &st, const uint8_t *, std::vector<uint8_t> &r)
{
    r.resize(kFramedHeader + 4);
    store(r.data() + kFramedHeader, st.config.gateway);
}

void framed_ip_settings(DeviceState &st, const uint8_t *req, std::vector<uint8_t> &r)
{
    // The smallest of what the device has, what the request asks for and what fits. A device with
    // 3 entries that is asked for 2 sends 20 + 4 + 2 * 16 = 56 bytes; at the limit of 256 entries
    // that makes 4120.
    size_t n = std::min<size_t>({st.config.ip_settings.size(), be16(req + 20), kMaxIpEntries});
    r.resize(kFramedHeader + 4 + 16 * n);
    store(r.data() + 20, static_cast<uint16_t>(n));   // count as held
    for (size_t i = 0; i < n; ++i)
        std::memcpy(r.data() + 24 + 16 * i, &st.config.ip_settings[i], 16);
}

void framed_acl(DeviceState &st, const uint8_t *req, std::vector<uint8_t> &r)
{
    // Index 0 asks for the whole list and 1 to kFramedAclItems for a single entry, counted from 1.
    // A higher index is still answered, with a count of 0 and no entries.
    uint8_t index = req[20];
    size_t first = 0;
    size_t count = 0;
    if (index == 0) {
        count = kFramedAclItems;
    } else if (index <= kFramedAclItems) {
        first = index - 1u;
        count = 1;
    }
    r.resize(kFramedHeader + 4 + 12 * count);
    r[20] = index;
    r[21] = static_cast<uint8_t>(count);
    r[22] = st.config.acl_enabled ? 1 : 0;
    for (size_t i = 0; i < count; ++i)
        std::memcpy(r.data() + 24 + 12 * i, &st.config.acl[first + i], 12);
}

// request_len covers every byte its handler reads, since handlers do no length checks: framed_acl
// reads byte 20 and needs 21, framed_locate reads bytes 20 and 21 and needs 22.
constexpr FramedRow kFramedCommands[] = {
    {.cmd = 2, .request_len = 22, .legacy_too = false, .fn = framed_locate},
    {.cmd = 17, .request_len = 20, .legacy_too = true, .fn = framed_firmware_info},
    {.cmd = 22, .request_len = 20, .legacy_too = false, .fn = framed_status},
    {.cmd = 34, .request_len = 22, .legacy_too = false, .fn = framed_netmask},
    {.cmd = 35, .request_len = 22, .legacy_too = false, .fn = framed_gateway},
    {.cmd = 38, .request_len = 22, .legacy_too = true, .fn = framed_ip_settings},
    {.cmd = 81, .request_len = 21, .legacy_too = false, .fn = framed_acl},
};

// Framed requests name their device at 8..19. A legacy device has no device
// id (the library puts its challenge there), so only model and MAC count.
bool names_device(const DeviceState &st, const uint8_t *req)
{
    const DeviceConfig &c = st.config;
    // Compares against the MAC the device shows in a search, which for some legacy devices is
    // derived and not configured.
    const std::array<uint8_t, 6> mac = search_mac(c);
    if (load<uint16_t>(req + 12) != c.model || std::memcmp(req + 14, mac.data(), 6) != 0)
        return false;
    return c.generation == Generation::legacy || load<uint32_t>(req + 8) == c.id;
}

// The checks run from command to length to identity, and the first failure sets the outcome. In
// those cases the reply stays empty and the state is unchanged.
Answer framed_command(DeviceState &st, const uint8_t *req, size_t len)
{
    Answer a;
    const FramedRow *row = nullptr;
    for (const FramedRow &r : kFramedCommands) {
        if (r.cmd == req[0]) {
            row = &r;
            break;
        }
    }
    const bool legacy = st.config.generation == Generation::legacy;
    if (row == nullptr || (legacy && !row->legacy_too)) {
        a.outcome = Outcome::unknown;
        return a;
    }
    // names_device reads up to offset 19, so the length must be checked before it is called.
    if (len < row->request_len || len < kFramedHeader) {
        a.outcome = Outcome::malformed;
        return a;
    }
    if (!names_device(st, req)) {
        a.outcome = Outcome::mismatch;
        return a;
    }
    std::vector<uint8_t> r(kFramedHeader, 0);
    // The handler may resize the vector, so the header is filled in afterwards, when r.size() is
    // final.
    row->fn(st, req, r);
    // The reply code is the command with the top bit set: 17 (0x11) is answered as 0x91.
    r[0] = static_cast<uint8_t>(req[0] | 0x80);
    r[1] = 0;
    put_be16(r.data() + 2, r.size());
    // Returns bytes 8 to 19 of the request, the fields that name the device. For a legacy device
    // this hands back whatever the sender put in the id field.
    std::memcpy(r.data() + 8, req + 8, 12);
    a.outcome = Outcome::answered;
    a.reply = std::move(r);
    return a;
}

// --- legacy commands ----------------------------------------------------

// A handler applies the command and writes its data into the reply (whose
// header, challenge, model and serial are filled afterwards). False refuses
// the request (result 6).
using LegacyFn = bool (*)(DeviceState &st, const uint8_t *req, std::vector<uint8_t> &reply);

// The reply is allocated at reply_len before the handler runs, so legacy handlers write at fixed
// offsets and never resize it.
struct LegacyRow {
    uint8_t cmd;
    size_t request_len;
    bool digest;         // carries the password proof at offset 6
    size_t reply_len;
    bool restart;        // save and restart after the reply
    LegacyFn fn;
};

bool legacy_info(DeviceState &st, const uint8_t *, std::vector<uint8_t> &r)
{
    // Offsets in this block count from byte 6 of the reply. The last field ends at 80, which gives
    // the 86 bytes in the table. The header written later covers only the start of the block,
    // ahead of the first field stored here.
    uint8_t *block = r.data() + 6;
    store(block + 16, st.config.status.value0);
    block[20] = static_cast<uint8_t>(status_flags(st.config));
    store(block + 68, device_ip(st));
    store(block + 72, st.config.netmask);
    store(block + 76, st.config.gateway);
    return true;
}

bool legacy_locate_on(DeviceState &st, const uint8_t *, std::vector<uint8_t> &)
{
    st.signalling = true;
    return true;
}

bool legacy_locate_off(DeviceState &st, const uint8_t *, std::vector<uint8_t> &)
{
    st.signalling = false;
    return true;
}

// The first entry of the IP settings follows the address, the netmask and
// the gateway, as the framed TCP settings keep it.
bool legacy_set_ip(DeviceState &st, const uint8_t *req, std::vector<uint8_t> &)
{
    // Only the stored settings change here. The binding in st.bound is left alone, and a restart
    // is requested only by command 53.
    st.config.ip1_reported = load<uint32_t>(req + 26);
    st.config.netmask = load<uint32_t>(req + 30);
    if (!st.config.ip_settings.empty()) {
        st.config.ip_settings[0].ip = st.config.ip1_reported;
        st.config.ip_settings[0].netmask = st.config.netmask;
    }
    return true;
}

bool legacy_set_gateway(DeviceState &st, const uint8_t *req, std::vector<uint8_t> &)
{
    st.config.gateway = load<uint32_t>(req + 26);
    if (!st.config.ip_settings.empty())
        st.config.ip_settings[0].gateway = st.config.gateway;
    return true;
}

// Has nothing to do itself: the restart flag in its table row is copied into the answer, and the
// caller acts on it.
bool legacy_save_restart(DeviceState &, const uint8_t *, std::vector<uint8_t> &) { return true; }

bool legacy_set_ip_config(DeviceState &st, const uint8_t *req, std::vector<uint8_t> &)
{
    st.config.ip_mode = req[26];
    return true;
}

bool legacy_get_acl(DeviceState &st, const uint8_t *, std::vector<uint8_t> &r)
{
    // The words and entries fill the reply from offset 18 to its end, 424 - 18 = 406 bytes.
    // legacy_set_acl reads the same layout from offset 26, and 432 - 26 is 406 as well, so a
    // change in either count must be made in both table rows.
    uint8_t *p = r.data() + 18;
    for (uint16_t w : st.config.legacy_acl_words) {
        store(p, w);
        p += 2;
    }
    for (const LegacyAclEntry &e : st.config.legacy_acl) {
        store(p, e.ip);
        store(p + 4, e.netmask);
        store(p + 8, e.active);
        p += 10;
    }
    return true;
}

bool legacy_set_acl(DeviceState &st, const uint8_t *req, std::vector<uint8_t> &)
{
    const uint8_t *p = req + 26;
    for (uint16_t &w : st.config.legacy_acl_words) {
        w = load<uint16_t>(p);
        p += 2;
    }
    for (LegacyAclEntry &e : st.config.legacy_acl) {
        e.ip = load<uint32_t>(p);
        e.netmask = load<uint32_t>(p + 4);
        e.active = load<uint16_t>(p + 8);
        p += 10;
    }
    return true;
}

// The new password travels masked with MD5(old password, serial, t LSB
// first) and is checked by MD5(new password, serial, t MSB first).
bool legacy_change_password(DeviceState &st, const uint8_t *req, std::vector<uint8_t> &)
{
    const std::string &old_pw = st.config.password;
    uint8_t mask[16];
    // The request holds the serial at 24, t at 26, the masked password at 30, t in the other byte
    // order at 46 and the check at 50, ending at 66.
    const vuve::Md5Piece mask_in[3] = {{old_pw.data(), old_pw.size()}, {req + 24, 2}, {req + 26, 4}};
    vuve::md5_digest(mask_in, 3, mask);
    // One byte longer than the longest password and zeroed, so it ends in a zero even when all 16
    // characters are used.
    char plain[kPasswordMax + 1] = {};
    for (size_t i = 0; i < kPasswordMax; ++i)
        plain[i] = static_cast<char>(req[30 + i] ^ mask[i]);
    // Shorter passwords are padded with zeros before masking, so the text stops at the first zero
    // byte, or at 16.
    const std::string new_pw(plain, strnlen(plain, kPasswordMax));

    uint8_t check[16];
    const vuve::Md5Piece check_in[3] = {{new_pw.data(), new_pw.size()}, {req + 24, 2}, {req + 46, 4}};
    vuve::md5_digest(check_in, 3, check);
    // A wrong old password on the sender's side unmasks to different text, which fails here. The
    // stored password is then still untouched, and the caller answers with a refusal.
    if (std::memcmp(check, req + 50, 16) != 0)
        return false;
    st.config.password = new_pw;
    return true;
}

constexpr LegacyRow kLegacyCommands[] = {
    {.cmd = 1, .request_len = 6, .digest = false, .reply_len = 86, .restart = false, .fn = legacy_info},
    {.cmd = 49, .request_len = 10, .digest = false, .reply_len = 18, .restart = false, .fn = legacy_locate_on},
    {.cmd = 50, .request_len = 10, .digest = false, .reply_len = 18, .restart = false, .fn = legacy_locate_off},
    {.cmd = 51, .request_len = 34, .digest = true, .reply_len = 18, .restart = false, .fn = legacy_set_ip},
    {.cmd = 52, .request_len = 30, .digest = true, .reply_len = 18, .restart = false, .fn = legacy_set_gateway},
    {.cmd = 53, .request_len = 26, .digest = true, .reply_len = 18, .restart = true, .fn = legacy_save_restart},
    {.cmd = 56, .request_len = 66, .digest = true, .reply_len = 18, .restart = false, .fn = legacy_change_password},
    {.cmd = 59, .request_len = 28, .digest = true, .reply_len = 424, .restart = false, .fn = legacy_get_acl},
    {.cmd = 60, .request_len = 432, .digest = true, .reply_len = 22, .restart = false, .fn = legacy_set_acl},
    {.cmd = 69, .request_len = 28, .digest = true, .reply_len = 20, .restart = false, .fn = legacy_set_ip_config},
};

// Rebuilds the proof from the stored password and the current challenge. It reads 16 bytes behind
// the header, which the length check has to cover first; the shortest request with a proof is 26
// bytes.
bool digest_ok(const DeviceState &st, const uint8_t *req)
{
    uint8_t expected[16];
    vuve::password_proof(st.config.password.c_str(), st.challenge, expected);
    return std::memcmp(expected, req + kLegacyHeader, 16) == 0;
}

// Takes the length from the size of r and the challenge from the state, so call it once the vector
// has its final size and the challenge has been rolled, if it is to be.
void legacy_reply_head(const DeviceState &st, uint8_t cmd, uint8_t result, std::vector<uint8_t> &r)
{
    r[0] = static_cast<uint8_t>(cmd | 0x80);
    r[1] = result;
    put_be16(r.data() + 2, r.size());
    r[4] = 0;
    r[5] = 0;
    store(r.data() + 6, st.challenge);
    store(r.data() + 10, st.config.model);
    store(r.data() + 12, st.config.serial);
}

} // namespace

std::vector<uint8_t> search_reply(const DeviceState &st)
{
    const DeviceConfig &c = st.config;
    const uint32_t ip = device_ip(st);
    std::vector<uint8_t> r;
    if (c.generation == Generation::framed) {
        const int form = framed_form(c);
        // The vector starts out as zeros, so bytes not written below go out as 0. Both framed
        // forms begin with 0x81 and differ in length.
        r.assign(static_cast<size_t>(form), 0);
        r[0] = 0x81;
        put_be16(r.data() + 2, r.size());
        store(r.data() + 8, c.id);
        store(r.data() + 12, c.model);
        std::memcpy(r.data() + 14, c.mac1.data(), 6);
        store(r.data() + 20, ip);
        if (form == kFramed40) {
            std::memcpy(r.data() + 24, c.mac1.data(), 6);
            store(r.data() + 30, c.ip2);
            std::memcpy(r.data() + 34, c.mac2.data(), 6);
        }
        return r;
    }
    const int form = legacy_form(c);
    // Form 0x81 has 14 bytes and ends after the serial, 0x82 has 38 with two addresses and two
    // MACs, and any other form has 24 with one MAC.
    r.assign(form == kLegacy81 ? 14 : form == kLegacy82 ? 38 : 24, 0);
    r[0] = static_cast<uint8_t>(form);
    put_be16(r.data() + 2, r.size());
    store(r.data() + 6, st.challenge);
    store(r.data() + 10, c.model);
    store(r.data() + 12, c.serial);
    if (form == kLegacy82) {
        store(r.data() + 18, ip);
        store(r.data() + 22, c.ip2);
        std::memcpy(r.data() + 26, c.mac1.data(), 6);
        std::memcpy(r.data() + 32, c.mac2.data(), 6);
    } else if (form != kLegacy81) {
        std::memcpy(r.data() + 18, c.mac1.data(), 6);
    }
    return r;
}

// A search carries the devices its sender already knows, as 12-byte entries from offset 8: id,
// model and MAC. A legacy device is listed under its current challenge, so once that has rolled an
// older entry no longer matches and the device answers again.
bool search_lists_device(const DeviceState &st, const uint8_t *req, size_t len)
{
    const DeviceConfig &c = st.config;
    const uint32_t id = c.generation == Generation::legacy ? st.challenge : c.id;
    const std::array<uint8_t, 6> mac = search_mac(c);
    // An incomplete entry at the end is ignored. A request of 32 bytes holds two entries, at 8 and
    // 20, and one of 8 bytes holds none, so every device answers it.
    for (size_t at = 8; at + 12 <= len; at += 12) {
        if (load<uint32_t>(req + at) == id && load<uint16_t>(req + at + 4) == c.model &&
            std::memcmp(req + at + 6, mac.data(), 6) == 0)
            return true;
    }
    return false;
}

Answer answer_framed_port(DeviceState &st, const uint8_t *req, size_t len)
{
    Answer a;
    if (len == 0) {
        a.outcome = Outcome::malformed;
        return a;
    }
    // Command 1 is the search and has no row in the table; everything else goes through
    // framed_command.
    if (req[0] != 1)
        return framed_command(st, req, len);
    if (len < 8) {
        a.outcome = Outcome::malformed;
        return a;
    }
    if (search_lists_device(st, req, len)) {
        // A device that is already listed stays silent: the outcome is recorded and the reply left
        // empty.
        a.outcome = Outcome::listed;
        return a;
    }
    a.outcome = Outcome::answered;
    a.reply = search_reply(st);
    a.to_legacy_reply_port = st.config.generation == Generation::legacy;
    return a;
}

Answer answer_legacy_port(DeviceState &st, const uint8_t *req, size_t len)
{
    Answer a;
    // Framed devices do not serve this port, so their requests count as unknown.
    if (len == 0 || st.config.generation != Generation::legacy) {
        a.outcome = len == 0 ? Outcome::malformed : Outcome::unknown;
        return a;
    }
    const LegacyRow *row = nullptr;
    for (const LegacyRow &r : kLegacyCommands) {
        if (r.cmd == req[0]) {
            row = &r;
            break;
        }
    }
    if (row == nullptr) {
        a.outcome = Outcome::unknown;
        return a;
    }
    if (len < row->request_len) {
        a.outcome = Outcome::malformed;
        return a;
    }
    // Sized before the proof is checked, because a refusal has the same length as a success:
    // refused command 59 still sends 424 bytes, zero after the header.
    a.reply.assign(row->reply_len, 0);
    if (row->digest && !digest_ok(st, req)) {
        legacy_reply_head(st, row->cmd, kLegacyRefused, a.reply);
        a.outcome = Outcome::refused;
        return a;
    }
    if (!row->fn(st, req, a.reply)) {
        // Clears whatever the handler wrote before it gave up, so that a refusal carries no data.
        a.reply.assign(row->reply_len, 0);
        legacy_reply_head(st, row->cmd, kLegacyRefused, a.reply);
        a.outcome = Outcome::refused;
        return a;
    }
    // Rolled after the proof was checked and before the header is written, so the reply brings the
    // challenge for the next proof. Refusals skip this and repeat the current one, which lets the
    // sender try again with it.
    st.challenge = roll_challenge(st.challenge);
    legacy_reply_head(st, row->cmd, 0, a.reply);
    a.outcome = Outcome::answered;
    a.restart = row->restart;
    return a;
}

void spoil_reply(std::vector<uint8_t> &reply, const Faults &faults)
{
    // The faults below write to bytes 1 to 3, so shorter replies, including the empty ones of
    // unanswered requests, are left as they are.
    if (reply.size() < 4)
        return;
    switch (faults.malformed) {
    case Malformed::none:
        break;
    case Malformed::truncated:
        // The length field keeps the old size: a 24-byte reply is cut to 12 bytes and still claims
        // 24.
        reply.resize(reply.size() / 2);
        break;
    case Malformed::wrong_length:
        put_be16(reply.data() + 2, reply.size() + 1);
        break;
    case Malformed::bad_result:
        reply[1] = faults.bad_result;
        break;
    }
}

std::array<uint8_t, 6> search_mac(const DeviceConfig &cfg)
{
    // A 0x81 search reply has no room for a MAC, so for that form the address is computed from
    // model and serial. Requests are matched against the same result.
    if (cfg.generation == Generation::legacy && legacy_form(cfg) == kLegacy81) {
        std::array<uint8_t, 6> mac{};
        vuve::legacy_mac_from_model(cfg.model, cfg.serial, mac.data());
        return mac;
    }
    return cfg.mac1;
}

uint32_t roll_challenge(uint32_t c)
{
    // A full-period linear congruential step: (a - 1) even and c odd leave no
    // fixed point, so the challenge always changes.
    return c * 1664525u + 1013904223u;
}

const char *outcome_name(Outcome o)
{
    switch (o) {
    case Outcome::answered: return "answered";
    case Outcome::refused: return "refused";
    case Outcome::listed: return "listed";
    case Outcome::mismatch: return "mismatch";
    case Outcome::malformed: return "malformed";
    case Outcome::unknown: return "unknown";
    case Outcome::dropped: return "dropped";
    }
    // Reached only by a value outside the enumeration, since every listed outcome returns above.
    return "?";
}

} // namespace devsim
