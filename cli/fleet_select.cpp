/*
 * Turns text and search results into the devices, addresses and passwords of a fleet run.
 * parse_inventory reads JSON or CSV and sends every row through one entry check; match_selection
 * then joins the selection and those entries with the found devices and answers with indexes into
 * the found list. address_sequence and PasswordBook work beside that path, one for new addresses,
 * the other for logins. MACs and addresses from users are normalized before they are compared or
 * used as password keys, so different spellings of one device meet in one form.
 */
#include "fleet_select.h"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>
#include <openssl/crypto.h>

#include "assign_ip_logic.h"
#include "csv_text.h"
#include "ds_text.h"

namespace sorvel {

namespace {

// Counted in bytes, not characters: a letter that takes two bytes in UTF-8 counts twice.
constexpr size_t kPasswordMax = 16;

// The cast to unsigned char matters: tolower is undefined for the negative values that bytes above
// 0x7F have where char is signed.
std::string lower(std::string_view s)
{
    std::string out(s);
    for (char &c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string trim(std::string_view s)
{
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1])))
        --e;
    return std::string(s.substr(b, e - b));
}

// A dotted address as ip_text writes it, or empty.
std::string normalize_ip(std::string_view text)
{
    const auto ip = parse_ipv4(trim(text));
    return ip ? ip_text(*ip, true) : std::string();
}

// Fills an entry from one JSON device object; false with error when it has
// neither key.
bool entry_from_json(const nlohmann::json &j, const std::string &where, InventoryEntry &e,
                     std::string &error)
{
    if (!j.is_object()) {
        error = where + " is not an object";
        return false;
    }
    // A key that is absent and one whose value is no string both read as empty text, so a number
    // under "mac" counts as no MAC at all.
    auto text = [&j](const char *key) {
        const auto it = j.find(key);
        return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    const std::string mac = text("mac"), ip = text("lan_ip");
    e.mac = normalize_mac(mac);
    e.lan_ip = normalize_ip(ip);
    e.model = trim(text("model"));
    // The raw text is compared with its normalized form to tell a missing value from a bad one:
    // text that normalizes to nothing is an error, even when the row's other key is good.
    if (!mac.empty() && e.mac.empty()) {
        error = where + ": '" + mac + "' is not a MAC address";
        return false;
    }
    if (!ip.empty() && e.lan_ip.empty()) {
        error = where + ": '" + ip + "' is not an IPv4 address";
        return false;
    }
    if (e.mac.empty() && e.lan_ip.empty()) {
        error = where + " has neither \"mac\" nor \"lan_ip\"";
        return false;
    }
    return true;
}

bool parse_json_inventory(std::string_view text, std::vector<InventoryEntry> &out,
                          std::string &error)
{
    // With exceptions turned off, a syntax error comes back as a discarded value, which has to be
    // tested before anything else is asked of doc.
    const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded()) {
        error = "not valid JSON";
        return false;
    }
    // list points into doc and copies nothing: either at doc itself, when it is an array, or at
    // its "devices" member. doc must therefore live until the loop ends.
    const nlohmann::json *list = &doc;
    if (doc.is_object()) {
        const auto it = doc.find("devices");
        if (it == doc.end() || !it->is_array()) {
            error = "a JSON object needs a \"devices\" array";
            return false;
        }
        list = &*it;
    } else if (!doc.is_array()) {
        error = "JSON that is neither an array nor an object with \"devices\"";
        return false;
    }
    size_t row = 0;
    for (const nlohmann::json &j : *list) {
        InventoryEntry e;
        // Devices are counted from 1 in messages. A bad one ends the reading with the earlier ones
        // already in out, so out is of use only after true.
        if (!entry_from_json(j, "device " + std::to_string(++row), e, error))
            return false;
        out.push_back(std::move(e));
    }
    return true;
}

bool parse_csv_inventory(std::string_view text, std::vector<InventoryEntry> &out,
                         std::string &error)
{
    auto records = parse_csv(text, error);
    if (!records)
        return false;
    if (records->empty()) {
        error = "no header row";
        return false;
    }
    const std::vector<std::string> &head = records->front();
    // Finds a column by its trimmed, lower-cased heading, so " MAC " matches "mac"; name itself
    // must be in lower case. The leftmost of two equal headings wins, and -1 marks a column that
    // is not there.
    auto column = [&head](const char *name) -> long {
        for (size_t i = 0; i < head.size(); ++i)
            if (lower(trim(head[i])) == name)
                return static_cast<long>(i);
        return -1;
    };
    const long mac = column("mac"), ip = column("lan_ip"), model = column("model");
    if (mac < 0 && ip < 0) {
        error = "the header row has neither \"mac\" nor \"lan_ip\"";
        return false;
    }
    for (size_t r = 1; r < records->size(); ++r) {
        const std::vector<std::string> &rec = (*records)[r];
        // A column the header lacks and a record too short to reach it both give an empty cell.
        // The sign is tested before the cast, which would turn -1 into a huge index.
        auto cell = [&rec](long i) {
            return i >= 0 && static_cast<size_t>(i) < rec.size() ? rec[static_cast<size_t>(i)]
                                                                 : std::string();
        };
        // The record is rebuilt as a JSON object so that entry_from_json applies the same checks
        // and wording to both formats.
        nlohmann::json j = nlohmann::json::object();
        if (!cell(mac).empty())
            j["mac"] = cell(mac);
        if (!cell(ip).empty())
            j["lan_ip"] = cell(ip);
        if (!cell(model).empty())
            j["model"] = cell(model);
        InventoryEntry e;
        // The header is row 1, so the record at index 1 is reported as row 2.
        if (!entry_from_json(j, "row " + std::to_string(r + 1), e, error))
            return false;
        out.push_back(std::move(e));
    }
    return true;
}

// An empty model means unknown and equals nothing, not even another empty one. match_selection
// relies on this to keep unknown devices out when models are named.
bool same_model(const std::string &a, const std::string &b)
{
    return !a.empty() && lower(a) == lower(b);
}

} // namespace

std::string normalize_mac(std::string_view text)
{
    const std::string t = trim(text);
    // Six pairs of digits and five separators make 17 characters. The length test comes first
    // because it makes every index used below valid.
    if (t.size() != 17)
        return {};
    const char sep = t[2];
    if (sep != ':' && sep != '-')
        return {};
    uint8_t mac[6];
    for (size_t i = 0; i < 6; ++i) {
        const size_t at = i * 3;
        // Pairs start at 0, 3, 6, 9, 12 and 15, and each but the last must be followed by the
        // separator found at index 2, so a mix of ':' and '-' is refused.
        if (i < 5 && t[at + 2] != sep)
            return {};
        if (!std::isxdigit(static_cast<unsigned char>(t[at])) ||
            !std::isxdigit(static_cast<unsigned char>(t[at + 1])))
            return {};
        // stoul throws on text that is no number; the two digit tests above rule that out.
        mac[i] = static_cast<uint8_t>(std::stoul(t.substr(at, 2), nullptr, 16));
    }
    return mac_text(mac);
}

bool parse_inventory(std::string_view text, std::vector<InventoryEntry> &out, std::string &error)
{
    out.clear();
    size_t first = 0;
    // A UTF-8 byte order mark would hide the opening bracket from the test for JSON, so the search
    // for the first character starts behind it.
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        first = 3;
    while (first < text.size() && std::isspace(static_cast<unsigned char>(text[first])))
        ++first;
    const bool json = first < text.size() && (text[first] == '[' || text[first] == '{');
    const bool ok = json ? parse_json_inventory(text.substr(first), out, error)
                         : parse_csv_inventory(text, out, error);
    // A well-formed inventory without devices, such as an empty array or a lone header row, is an
    // error too.
    if (ok && out.empty()) {
        error = "it lists no device";
        return false;
    }
    return ok;
}

// Runs in three passes, addresses, inventory rows, broadcast results, and that order is the order
// of chosen. MACs and addresses in found are compared as they stand, so they must already have the
// form that normalize_mac and normalize_ip give. Named models narrow every pass: a device that was
// found but has another model is dropped without a line in missing.
Match match_selection(const Selection &sel, const std::vector<InventoryEntry> &inventory,
                      const std::vector<Candidate> &found)
{
    Match m;
    auto model_ok = [&sel](const Candidate &c) {
        if (sel.models.empty())
            return true;
        return std::any_of(sel.models.begin(), sel.models.end(),
                           [&c](const std::string &name) { return same_model(c.model, name); });
    };
    // A device named twice, say by address and by an inventory row, keeps the place of its first
    // mention.
    auto take = [&m](size_t i) {
        if (std::find(m.chosen.begin(), m.chosen.end(), i) == m.chosen.end())
            m.chosen.push_back(i);
    };
    auto find = [&found](auto pred) -> long {
        for (size_t i = 0; i < found.size(); ++i)
            if (pred(found[i]))
                return static_cast<long>(i);
        return -1;
    };

    for (const std::string &a : sel.addresses) {
        const std::string ip = normalize_ip(a);
        const long i = find([&ip](const Candidate &c) { return c.lan_ip == ip; });
        if (i < 0)
            m.missing.push_back("no device answered at " + a);
        else if (model_ok(found[static_cast<size_t>(i)]))
            take(static_cast<size_t>(i));
    }
    for (const InventoryEntry &e : inventory) {
        const std::string what = e.mac.empty() ? e.lan_ip : e.mac;
        // The MAC names the device wherever it is now; the address only when
        // the row has no MAC.
        const long i = !e.mac.empty()
                           ? find([&e](const Candidate &c) { return c.mac == e.mac; })
                           : find([&e](const Candidate &c) { return c.lan_ip == e.lan_ip; });
        if (i < 0) {
            m.missing.push_back("inventory device " + what + " was not found");
            continue;
        }
        const Candidate &c = found[static_cast<size_t>(i)];
        // The row's own model is checked before --model and a mismatch is reported. A row without
        // a model accepts whatever device is found.
        if (!e.model.empty() && !same_model(c.model, e.model)) {
            m.missing.push_back("inventory device " + what + " is a " +
                                (c.model.empty() ? std::string("device of unknown model") : c.model) +
                                ", not a " + e.model);
            continue;
        }
        if (model_ok(c))
            take(static_cast<size_t>(i));
    }
    if (sel.needs_broadcast()) {
        std::vector<size_t> order, unknown;
        for (size_t i = 0; i < found.size(); ++i) {
            // Unknown to the table: left out where the device would have
            // been taken (no model named, none of them matches it).
            if (found[i].model.empty() && sel.models.empty())
                unknown.push_back(i);
            else if (model_ok(found[i]))
                order.push_back(i);
        }
        // Found devices in the order of their LAN addresses (numerically).
        auto key = [&found](size_t i) {
            const auto ip = parse_ipv4(found[i].lan_ip);
            return ip ? ((*ip & 0xFFu) << 24 | (*ip & 0xFF00u) << 8 | (*ip & 0xFF0000u) >> 8 |
                         *ip >> 24)
                      : 0u;
        };
        std::stable_sort(order.begin(), order.end(),
                         [&key](size_t a, size_t b) { return key(a) < key(b); });
        for (size_t i : order)
            take(i);
        std::stable_sort(unknown.begin(), unknown.end(),
                         [&key](size_t a, size_t b) { return key(a) < key(b); });
        // Runs after every take(), because a device of unknown model may already be chosen through
        // its address or an inventory row, and must then not be listed as left out as well.
        for (size_t i : unknown) {
            if (std::find(m.chosen.begin(), m.chosen.end(), i) == m.chosen.end())
                m.left_out.push_back(i);
        }
    }
    return m;
}

// out is cleared at the start and filled only once the whole sequence has passed, so a refusal
// leaves it empty. A count of 0 succeeds without looking at first.
bool address_sequence(const std::string &first, size_t count, std::vector<uint32_t> &out,
                      std::string &error, Refusal &reason)
{
    out.clear();
    reason = Refusal::none;
    if (count == 0)
        return true;
    const auto ip = parse_ipv4(first);
    if (!ip) {
        error = "'" + first + "' is not an IPv4 address";
        return false;
    }
    // Only the first row is given an address; assign_sequential_fill derives the others from it,
    // and assign_check_rows then judges the complete list.
    std::vector<AssignRow> rows(count);
    rows[0].ip = first;
    if (!assign_sequential_fill(rows)) {
        reason = Refusal::not_an_address;
        error = "--address-from " + first + " " + refusal_info(reason).text +
                " (its first and last numbers must be 1 to 254)";
        return false;
    }
    const AssignCheck check = assign_check_rows(rows, false);
    if (check.verdict == AssignCheck::keep_open) {
        // The device's place in the order listed, and the layer's reason in
        // this program's words (the window words it per grid row).
        reason = check.refused.reason;
        error = "--address-from " + first + ": the address for device " +
                std::to_string(check.row) + " of " + std::to_string(count) + ", " +
                check.refused.text();
        return false;
    }
    for (const AssignRow &r : rows)
        out.push_back(parse_ip(r.ip, true));
    return true;
}

PasswordBook::~PasswordBook() { wipe(); }

// Overwrites the passwords before the map frees them, since clear() alone would leave their bytes
// in memory. OPENSSL_cleanse is used because a compiler may drop a plain memset on memory that is
// about to be released.
void PasswordBook::wipe()
{
    for (auto &[key, pw] : m_by_key)
        OPENSSL_cleanse(pw.data(), pw.size());
    m_by_key.clear();
}

// Works in two passes: the first over the lines decides between the keyed and the single form, the
// second stores the keyed entries. The old content goes first, and each failure leaves the book
// without passwords.
bool PasswordBook::parse(std::string_view text, std::string &error)
{
    wipe();
    m_keyed = false;
    struct Line {
        std::string_view text;
        size_t number;
    };
    std::vector<Line> lines;
    size_t number = 0;
    // The bound is <= so that an empty text still yields one empty line, which lines.front() below
    // depends on. A text ending in a newline yields a last empty line, which the keyed form skips.
    for (size_t at = 0; at <= text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back({line, ++number});
        at = end + 1;
    }
    // The key of a line, normalized (empty: none), and in rest what follows
    // it after the blanks: the password, empty for a key alone.
    auto key_of = [](std::string_view line, std::string_view &rest) -> std::string {
        // Without a blank the whole line is the key. Only the blanks between key and password are
        // dropped: "* a b" gives the key "*" and the password "a b", and blanks at the end of a
        // password stay.
        const size_t gap = std::min(line.find_first_of(" \t"), line.size());
        const std::string_view key = line.substr(0, gap);
        const size_t from = line.find_first_not_of(" \t", gap);
        rest = from == std::string_view::npos ? std::string_view() : line.substr(from);
        if (key == "*")
            return "*";
        std::string k = normalize_mac(key);
        return k.empty() ? normalize_ip(key) : k;
    };
    const auto comment = [](const Line &l) { return l.text.empty() || l.text.front() == '#'; };
    const Line *first = nullptr;
    bool any_password = false;   // a line holds a key and a password
    for (const Line &l : lines) {
        if (comment(l))
            continue;
        if (first == nullptr)
            first = &l;
        std::string_view rest;
        any_password = any_password || (!key_of(l.text, rest).empty() && !rest.empty());
    }
    // Keyed per device when the first line starts with a key and the file
    // holds a password after a key somewhere (a key alone is a device
    // without one); else one password for every device: the first line, as
    // it stands.
    std::string_view rest;
    if (first == nullptr || key_of(first->text, rest).empty() || !any_password) {
        // This takes the very first line, not the first one that is no comment, so a password may
        // begin with "#". A file holding nothing but one MAC also ends up here, and that text is
        // the password.
        if (lines.front().text.size() > kPasswordMax) {
            error = "a device password has at most 16 bytes of UTF-8";
            return false;
        }
        m_by_key["*"] = std::string(lines.front().text);
        return true;
    }
    m_keyed = true;
    for (const Line &l : lines) {
        if (comment(l))
            continue;
        const std::string key = key_of(l.text, rest);
        if (key.empty()) {
            wipe();
            error = "line " + std::to_string(l.number) +
                    " is not \"MAC-or-address password\" (or \"* password\", or a key alone for "
                    "a device without a password)";
            return false;
        }
        if (rest.size() > kPasswordMax) {
            wipe();
            error = "line " + std::to_string(l.number) + ": a device password has at most 16 bytes";
            return false;
        }
        // Keys are stored normalized, so two spellings of one MAC share an entry and the later
        // line wins.
        m_by_key[key] = std::string(rest);   // empty: the device has no password
    }
    return true;
}

void PasswordBook::set_single(std::string_view password)
{
    wipe();
    m_keyed = false;
    m_by_key["*"] = std::string(password);
}

// Tries the most specific key first: MAC, then address, then "*". An empty password is still a hit
// and differs from nullptr. The pointer leads into the map and is good only until the next parse()
// or set_single(), or the end of the book.
const std::string *PasswordBook::find(const std::string &mac, const std::string &lan_ip) const
{
    for (const std::string &key : {normalize_mac(mac), normalize_ip(lan_ip), std::string("*")}) {
        // A MAC or address that does not parse gives an empty key; the search then moves on to the
        // next one.
        if (key.empty())
            continue;
        const auto it = m_by_key.find(key);
        if (it != m_by_key.end())
            return &it->second;
    }
    return nullptr;
}

} // namespace sorvel
