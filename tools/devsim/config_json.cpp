/*
 * Turns JSON text into a SimulatorConfig and stops at the first problem with a ConfigError that
 * says where it lies. load_config() reads the file and hands its text to parse_config(), which
 * calls device() for each element of the array; device() passes nested objects on to faults(),
 * report_content() and firmware_block(). Small converters check and convert one value each. They
 * are given the path of their value as `where`, so a message reads like "devices[2].report.signal:
 * out of range (at most 255)". Optional keys that are left out keep the defaults of the structs
 * being filled.
 */
#include "config_json.h"

#include <limits>
#include <nlohmann/json.hpp>
#include <set>

#include "input_file.h"

namespace devsim {

namespace {

using json = nlohmann::json;

// Never returns, so callers go straight on after a failed check without an else or a dummy return
// value.
[[noreturn]] void fail(const std::string &where, const std::string &what)
{
    throw ConfigError(where + ": " + what);
}

// Runs before an object's keys are looked up: it proves that the value is an object and refuses
// keys outside `allowed`. A new key therefore has to be added to the caller's set as well as to
// the code that reads it, or files using it are rejected.
void only_keys(const json &obj, const std::string &where, const std::set<std::string> &allowed)
{
    if (!obj.is_object())
        fail(where, "expected an object");
    for (const auto &item : obj.items()) {
        if (allowed.count(item.key()) == 0)
            fail(where, "unknown key \"" + item.key() + "\"");
    }
}

// Accepts a JSON integer or a string holding one, and returns it if it lies in 0..max. Fractions,
// booleans and null are refused by the last branch; so is 1.0, which the JSON library stores as a
// floating-point number.
uint64_t integer(const json &v, const std::string &where, uint64_t max)
{
    uint64_t n = 0;
    // The parser stores non-negative integers as unsigned and negative ones as signed, so this
    // test has to come first to keep values above the int64_t range intact.
    if (v.is_number_unsigned()) {
        n = v.get<uint64_t>();
    } else if (v.is_number_integer()) {
        if (v.get<int64_t>() < 0)
            fail(where, "must not be negative");
        n = static_cast<uint64_t>(v.get<int64_t>());
    } else if (v.is_string()) {
        const std::string s = v.get<std::string>();
        size_t used = 0;
        try {
            // Base 0 takes the base from the prefix: "0x51" gives 81, "81" gives 81, and a leading
            // zero means octal, so "010" gives 8.
            n = std::stoull(s, &used, 0);
        } catch (const std::exception &) {
            // Empty text, text without digits and numbers too large for 64 bits all make stoull
            // throw, and end up in the "not an integer" message below.
            used = 0;
        }
        // `used` must reach the end of the string, which refuses "12ms" (2 of 4 characters used).
        // The minus sign needs its own test because stoull accepts "-1" and wraps it round to the
        // largest value.
        if (used == 0 || used != s.size() || s[0] == '-')
            fail(where, "not an integer: \"" + s + "\"");
    } else {
        fail(where, "expected an integer");
    }
    if (n > max)
        fail(where, "out of range (at most " + std::to_string(max) + ")");
    return n;
}

// The limit is the largest value of T, so the narrowing cast cannot lose bits: for uint8_t, 255
// passes and 256 is reported as out of range. T is meant to be an unsigned type.
template <typename T> T integer_as(const json &v, const std::string &where)
{
    return static_cast<T>(integer(v, where, std::numeric_limits<T>::max()));
}

// Gives the address in network byte order, as parse_ipv4() does. Only strings are accepted; an
// address written as a plain number is refused.
uint32_t address(const json &v, const std::string &where)
{
    uint32_t a = 0;
    if (!v.is_string() || !parse_ipv4(v.get<std::string>(), a))
        fail(where, "expected a dotted IPv4 address");
    return a;
}

// The type is checked before get(), because get() on another type throws the library's own
// type_error, which parse_config() does not turn into a ConfigError. The other converters follow
// the same rule.
std::string text(const json &v, const std::string &where)
{
    if (!v.is_string())
        fail(where, "expected a string");
    return v.get<std::string>();
}

bool boolean(const json &v, const std::string &where)
{
    if (!v.is_boolean())
        fail(where, "expected true or false");
    return v.get<bool>();
}

std::array<uint8_t, 6> mac(const json &v, const std::string &where)
{
    std::array<uint8_t, 6> m{};
    const std::string s = text(v, where);
    unsigned b[6];
    char tail = 0;
    // Exactly six conversions must succeed: fewer means a group is missing, and a seventh means
    // `tail` caught something after the last group. The length of 17 (twelve digits and five
    // colons) refuses short groups such as "2:5E:7A:0:0:1", which sscanf alone would take.
    if (std::sscanf(s.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5],
                    &tail) != 6 ||
        s.size() != 17)
        fail(where, "expected a MAC like 02:5E:7A:00:00:01");
    for (int i = 0; i < 6; ++i)
        m[i] = static_cast<uint8_t>(b[i]);
    return m;
}

// Reads 48 raw bytes, two digits to a byte with the high digit first: "4f" at the start makes
// out[0] 0x4F.
std::array<uint8_t, 48> hex48(const json &v, const std::string &where)
{
    const std::string s = text(v, where);
    if (s.size() != 96)
        fail(where, "expected 96 hexadecimal digits");
    std::array<uint8_t, 48> out{};
    for (size_t i = 0; i < 48; ++i) {
        unsigned byte = 0;
        char pair[3] = {s[2 * i], s[2 * i + 1], 0};
        char *end = nullptr;
        byte = static_cast<unsigned>(std::strtoul(pair, &end, 16));
        // strtoul stops at the first character it cannot use, so for "4G" `end` is pair + 1 and
        // the text is refused.
        if (end != pair + 2)
            fail(where, "expected 96 hexadecimal digits");
        out[i] = static_cast<uint8_t>(byte);
    }
    return out;
}

// The firmware identification block: byte 0 non-zero when present, the
// name at 4..35 and the version at 36..47.
std::array<uint8_t, 48> firmware_block(const json &v, const std::string &where)
{
    // Both keys are optional. An empty object still gives a block marked as present, with name and
    // version all zero.
    only_keys(v, where, {"name", "version"});
    std::array<uint8_t, 48> out{};
    out[0] = 1;
    if (v.contains("name")) {
        const std::string name = text(v["name"], where + ".name");
        // The limits count bytes, so a UTF-8 letter outside ASCII takes more than one. They also
        // keep the copies inside their fields: a 32-byte name fills 4..35 completely and has no
        // NUL after it, while a shorter one is followed by the zeros `out` started with.
        if (name.size() > 32)
            fail(where + ".name", "at most 32 characters");
        std::memcpy(out.data() + 4, name.data(), name.size());
    }
    if (v.contains("version")) {
        const std::string version = text(v["version"], where + ".version");
        if (version.size() > 12)
            fail(where + ".version", "at most 12 characters");
        std::memcpy(out.data() + 36, version.data(), version.size());
    }
    return out;
}

// Starts from a fault-free Faults and changes only what the object names, so an empty object
// leaves the device behaving normally.
Faults faults(const json &v, const std::string &where)
{
    only_keys(v, where, {"delay_ms", "drop_next", "malformed", "bad_result", "answer_twice",
                         "restart_ms", "never_back", "save_restart_ms", "cut_off_after_move",
                         "refuse_netmask"});
    Faults f;
    if (v.contains("delay_ms"))
        f.delay_ms = integer_as<uint32_t>(v["delay_ms"], where + ".delay_ms");
    if (v.contains("drop_next"))
        f.drop_next = integer_as<uint32_t>(v["drop_next"], where + ".drop_next");
    if (v.contains("bad_result"))
        f.bad_result = integer_as<uint8_t>(v["bad_result"], where + ".bad_result");
    if (v.contains("answer_twice"))
        f.answer_twice = boolean(v["answer_twice"], where + ".answer_twice");
    if (v.contains("restart_ms"))
        f.restart_ms = integer_as<uint32_t>(v["restart_ms"], where + ".restart_ms");
    if (v.contains("never_back"))
        f.never_back = boolean(v["never_back"], where + ".never_back");
    if (v.contains("save_restart_ms"))
        f.save_restart_ms = integer_as<uint32_t>(v["save_restart_ms"], where + ".save_restart_ms");
    if (v.contains("cut_off_after_move"))
        f.cut_off_after_move = boolean(v["cut_off_after_move"], where + ".cut_off_after_move");
    if (v.contains("refuse_netmask"))
        f.refuse_netmask = address(v["refuse_netmask"], where + ".refuse_netmask");
    // Picks how replies are spoilt. "bad_result" as a value here selects the kind of damage, while
    // the separate key "bad_result" gives the byte that is then sent.
    if (v.contains("malformed")) {
        const std::string m = text(v["malformed"], where + ".malformed");
        if (m == "none")
            f.malformed = Malformed::none;
        else if (m == "truncated")
            f.malformed = Malformed::truncated;
        else if (m == "wrong_length")
            f.malformed = Malformed::wrong_length;
        else if (m == "bad_result")
            f.malformed = Malformed::bad_result;
        else
            fail(where + ".malformed", "one of none, truncated, wrong_length, bad_result");
    }
    return f;
}

// What a device's IP Address Reports say. "name" is text; "name_hex" gives
// the name's bytes as hexadecimal digits, for names that are not UTF-8.
// Signal and RSSI take any byte, so that out-of-range values can be sent.
ReportContent report_content(const json &v, const std::string &where)
{
    only_keys(v, where, {"name", "name_hex", "signal", "rssi", "wan_ip"});
    ReportContent r;
    // Both keys fill r.name, and the hexadecimal branch appends to it, so allowing both would join
    // the two names.
    if (v.contains("name") && v.contains("name_hex"))
        fail(where, "give \"name\" or \"name_hex\", not both");
    if (v.contains("name"))
        r.name = text(v["name"], where + ".name");
    if (v.contains("name_hex")) {
        const std::string hex = text(v["name_hex"], where + ".name_hex");
        // With an even length and hexadecimal digits only, stoul below cannot throw. "4142"
        // becomes the two bytes "AB", and an empty string leaves the name empty.
        if (hex.size() % 2 != 0 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            fail(where + ".name_hex", "expected pairs of hexadecimal digits");
        for (size_t i = 0; i < hex.size(); i += 2)
            r.name.push_back(static_cast<char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    // Checked after either spelling, so the limit applies to the decoded bytes: 80 hexadecimal
    // digits are the most that fit.
    if (r.name.size() > 40)
        fail(where + ".name", "at most 40 bytes");
    if (r.name.find('\0') != std::string::npos)
        fail(where + ".name", "a report's name holds no NUL byte");
    if (v.contains("signal"))
        r.signal = integer_as<uint8_t>(v["signal"], where + ".signal");
    if (v.contains("rssi"))
        r.rssi = integer_as<uint8_t>(v["rssi"], where + ".rssi");
    if (v.contains("wan_ip"))
        r.wan_ip = address(v["wan_ip"], where + ".wan_ip");
    return r;
}

// Builds one device. "generation" and "address" are required and the rest is optional. Each lookup
// with v[...] stands behind contains(), because on a const json object operator[] with a missing
// key is undefined behaviour.
DeviceConfig device(const json &v, const std::string &where)
{
    only_keys(v, where,
              {"generation", "address", "id", "model", "mac1", "mac2", "serial", "reply_form",
               "ip1_reported", "ip2", "password", "netmask", "gateway", "ip_mode", "acl",
               "legacy_acl", "firmware", "firmware_info", "firmware_after_write", "status",
               "ip_settings", "legacy_reply_port", "faults", "report"});
    DeviceConfig c;
    if (!v.contains("generation"))
        fail(where, "\"generation\" is missing");
    // Read ahead of the other fields because the check on reply_form depends on it.
    const std::string gen = text(v["generation"], where + ".generation");
    if (gen == "framed")
        c.generation = Generation::framed;
    else if (gen == "legacy")
        c.generation = Generation::legacy;
    else
        fail(where + ".generation", "\"framed\" or \"legacy\"");
    if (!v.contains("address"))
        fail(where, "\"address\" is missing");
    // Called only for its check: the config keeps the address as text, so the converted number is
    // dropped.
    address(v["address"], where + ".address");
    c.address = v["address"].get<std::string>();

    if (v.contains("id"))
        c.id = integer_as<uint32_t>(v["id"], where + ".id");
    if (v.contains("model"))
        c.model = integer_as<uint16_t>(v["model"], where + ".model");
    if (v.contains("mac1"))
        c.mac1 = mac(v["mac1"], where + ".mac1");
    if (v.contains("mac2"))
        c.mac2 = mac(v["mac2"], where + ".mac2");
    if (v.contains("serial"))
        c.serial = integer_as<uint16_t>(v["serial"], where + ".serial");
    if (v.contains("reply_form")) {
        c.reply_form = static_cast<int>(integer(v["reply_form"], where + ".reply_form", 0xFF));
        // Leaving the key out keeps 0, which stands for the generation's default form, but an
        // explicit 0 is refused for a framed device. A legacy device may use any code from 0 to
        // 255.
        if (c.generation == Generation::framed && c.reply_form != 24 && c.reply_form != 40)
            fail(where + ".reply_form", "framed devices answer in form 24 or 40");
    }
    if (v.contains("ip1_reported"))
        c.ip1_reported = address(v["ip1_reported"], where + ".ip1_reported");
    if (v.contains("ip2"))
        c.ip2 = address(v["ip2"], where + ".ip2");
    if (v.contains("password")) {
        c.password = text(v["password"], where + ".password");
        if (c.password.size() > 16)
            fail(where + ".password", "at most 16 characters");
    }
    if (v.contains("netmask"))
        c.netmask = address(v["netmask"], where + ".netmask");
    if (v.contains("gateway"))
        c.gateway = address(v["gateway"], where + ".gateway");
    if (v.contains("ip_mode"))
        c.ip_mode = integer_as<uint8_t>(v["ip_mode"], where + ".ip_mode");
    // Both keys write c.firmware_info, one from name and version and the other as raw bytes; with
    // both present the later one would silently win.
    if (v.contains("firmware") && v.contains("firmware_info"))
        fail(where, "give \"firmware\" or \"firmware_info\", not both");
    if (v.contains("firmware"))
        c.firmware_info = firmware_block(v["firmware"], where + ".firmware");
    if (v.contains("firmware_info"))
        c.firmware_info = hex48(v["firmware_info"], where + ".firmware_info");
    // Stays unset without the key, which is different from an empty object: that sets a block
    // marked as present but without name or version.
    if (v.contains("firmware_after_write"))
        c.firmware_after_write =
            firmware_block(v["firmware_after_write"], where + ".firmware_after_write");
    if (v.contains("status")) {
        const json &s = v["status"];
        const std::string w = where + ".status";
        // This serial is a 32-bit field of the status record and is independent of the device's
        // own 16-bit "serial" above.
        only_keys(s, w, {"value0", "value1", "serial", "flags", "value2"});
        if (s.contains("value0"))
            c.status.value0 = integer_as<uint32_t>(s["value0"], w + ".value0");
        if (s.contains("value1"))
            c.status.value1 = integer_as<uint32_t>(s["value1"], w + ".value1");
        if (s.contains("serial"))
            c.status.serial = integer_as<uint32_t>(s["serial"], w + ".serial");
        if (s.contains("flags"))
            c.status.flags = integer_as<uint16_t>(s["flags"], w + ".flags");
        if (s.contains("value2"))
            c.status.value2 = integer_as<uint16_t>(s["value2"], w + ".value2");
    }
    if (v.contains("report"))
        c.report = report_content(v["report"], where + ".report");
    if (v.contains("ip_settings")) {
        const json &list = v["ip_settings"];
        if (!list.is_array() || list.size() > 256)
            fail(where + ".ip_settings", "expected an array of at most 256 entries");
        for (size_t i = 0; i < list.size(); ++i) {
            const std::string w = where + ".ip_settings[" + std::to_string(i) + "]";
            const json &e = list[i];
            only_keys(e, w, {"index", "flags", "ip", "netmask", "gateway"});
            // Value-initialised, so keys missing from an entry count as zero. Entries keep the
            // order of the file, and "index" is taken as given, not from the position in the
            // array.
            _DSIPENTRY entry{};
            if (e.contains("index"))
                entry.index = integer_as<uint16_t>(e["index"], w + ".index");
            if (e.contains("flags"))
                entry.flags = integer_as<uint16_t>(e["flags"], w + ".flags");
            if (e.contains("ip"))
                entry.ip = address(e["ip"], w + ".ip");
            if (e.contains("netmask"))
                entry.netmask = address(e["netmask"], w + ".netmask");
            if (e.contains("gateway"))
                entry.gateway = address(e["gateway"], w + ".gateway");
            c.ip_settings.push_back(entry);
        }
    }
    if (v.contains("acl")) {
        const json &a = v["acl"];
        const std::string w = where + ".acl";
        only_keys(a, w, {"enabled", "items"});
        if (a.contains("enabled"))
            c.acl_enabled = boolean(a["enabled"], w + ".enabled");
        if (a.contains("items")) {
            const json &items = a["items"];
            // The items go into the fixed array c.acl by position, so this limit is what keeps
            // c.acl[i] within bounds. Slots beyond the list stay as they were initialised.
            if (!items.is_array() || items.size() > kFramedAclItems)
                fail(w + ".items", "expected an array of at most 16 items");
            for (size_t i = 0; i < items.size(); ++i) {
                const std::string wi = w + ".items[" + std::to_string(i) + "]";
                only_keys(items[i], wi, {"active", "ip", "netmask"});
                _DSACLITEM &item = c.acl[i];
                if (items[i].contains("active"))
                    item.active = integer_as<uint32_t>(items[i]["active"], wi + ".active");
                if (items[i].contains("ip"))
                    item.ip = address(items[i]["ip"], wi + ".ip");
                if (items[i].contains("netmask"))
                    item.netmask = address(items[i]["netmask"], wi + ".netmask");
            }
        }
    }
    if (v.contains("legacy_acl")) {
        const json &list = v["legacy_acl"];
        // The same bound for the fixed table of legacy entries: the first 40 positions exist, and
        // a shorter list leaves the remainder zero.
        if (!list.is_array() || list.size() > kLegacyAclEntries)
            fail(where + ".legacy_acl", "expected an array of at most 40 entries");
        for (size_t i = 0; i < list.size(); ++i) {
            const std::string w = where + ".legacy_acl[" + std::to_string(i) + "]";
            only_keys(list[i], w, {"ip", "netmask", "active"});
            LegacyAclEntry &e = c.legacy_acl[i];
            if (list[i].contains("ip"))
                e.ip = address(list[i]["ip"], w + ".ip");
            if (list[i].contains("netmask"))
                e.netmask = address(list[i]["netmask"], w + ".netmask");
            if (list[i].contains("active"))
                e.active = integer_as<uint16_t>(list[i]["active"], w + ".active");
        }
    }
    if (v.contains("legacy_reply_port"))
        c.legacy_reply_port = integer_as<uint16_t>(v["legacy_reply_port"], where + ".legacy_reply_port");
    if (v.contains("faults"))
        c.faults = faults(v["faults"], where + ".faults");
    return c;
}

} // namespace

SimulatorConfig parse_config(const std::string &json_text)
{
    json doc;
    try {
        // Syntax errors become ConfigError here, so that callers have a single type to catch.
        doc = json::parse(json_text);
    } catch (const json::parse_error &e) {
        throw ConfigError(std::string("not valid JSON: ") + e.what());
    }
    // Also refuses a document whose top level is an array or a plain value, before the lookups
    // below.
    only_keys(doc, "config", {"mode", "devices"});
    SimulatorConfig cfg;
    if (doc.contains("mode")) {
        const std::string m = text(doc["mode"], "config.mode");
        if (m == "per_address")
            cfg.mode = SocketMode::per_address;
        else if (m == "shared")
            cfg.mode = SocketMode::shared;
        else
            fail("config.mode", "\"per_address\" or \"shared\"");
    }
    // The key is required, but an empty array is accepted and gives a configuration without
    // devices.
    if (!doc.contains("devices") || !doc["devices"].is_array())
        fail("config", "\"devices\" must be an array");
    const json &list = doc["devices"];
    for (size_t i = 0; i < list.size(); ++i)
        cfg.devices.push_back(device(list[i], "devices[" + std::to_string(i) + "]"));
    return cfg;
}

namespace {

// The whole of a device file, opened by the rule of every file read from a
// path: a FIFO without a writer is refused at once, not waited on (the stop
// signals are blocked by then).
std::string read_device_file(const std::string &path)
{
    sorvel::InputFile in;
    std::string why = in.open(path, "the device file", kMaxDeviceFileBytes);
    std::string text;
    // A non-empty `why` after open() means that it failed. read_all() runs only when open() gave
    // no reason, and supplies its own if it fails.
    if (!why.empty() || !in.read_all(text, why))
        throw ConfigError(why);
    return text;
}

} // namespace

SimulatorConfig load_config(const std::string &path)
{
    // Stays outside the try block, so a message about reading goes out unchanged; only errors from
    // parsing get the path put in front, as in "lab.json: devices[0].address: expected a dotted
    // IPv4 address".
    const std::string text = read_device_file(path);
    try {
        return parse_config(text);
    } catch (const ConfigError &e) {
        throw ConfigError(path + ": " + e.what());
    }
}

} // namespace devsim
