#include "command_table.h"

#include <algorithm>
#include <cstring>

#include "device_api.h"
#include "dsthread.h"
#include "ds_text.h"
#include "vuve_defs.h"

namespace sorvel {
namespace {

// Every configuration step addresses all ports of a device.
constexpr int32_t kAllPorts = 255;

const char *file_of(const JobArgs &args)
{
    return args.file != nullptr ? args.file->c_str() : nullptr;
}

// How long the device may take to take in and write a firmware image.
uint32_t firmware_wait(const _DSONEINFO &d)
{
    return static_cast<uint32_t>(d.transmit_wait) + static_cast<uint32_t>(d.flash_wait);
}

// The library closes the device's connection when a transfer ends out of step
// (cancelled, stalled, no or malformed final reply, processing time exceeded),
// so the next step that needs a session has to log in again. A final reply
// that reported a failure (refused, device error, bad parameter) keeps the
// connection and the session. A timeout may be either, so it counts as closed:
// a needless login again is harmless, a step on a closed connection is not.
int32_t after_transfer(_DSONEINFO &d, int32_t r)
{
    if (r != VUVE_OK && r != VUVE_ERR_REFUSED && r != VUVE_ERR_DEVICE && r != VUVE_ERR_PARAM)
        ds_clear_flags(d, DSF_LOGGED_IN);
    return r;
}

// The address a step writes: its own value, or the work record's.
uint32_t work_address(uint32_t data, const _DSONEINFO *work)
{
    if (data != 0 || work == nullptr)
        return data;
    std::lock_guard<std::mutex> g(work->lock);
    return work->info.ip1;
}

int32_t work_ip_mode(const _DSONEINFO *work)
{
    if (work == nullptr)
        return 0;
    std::lock_guard<std::mutex> g(work->lock);
    return work->ip_mode;
}

int32_t work_acl(const _DSONEINFO *work, _DSACLITEM items[kAclItems])
{
    if (work == nullptr)
        return 0;
    std::lock_guard<std::mutex> g(work->lock);
    std::memcpy(items, work->acl, sizeof work->acl);
    return work->acl_enabled;
}

// The work record's legacy list (its used entries, in order); returns their
// number.
int32_t work_legacy_acl(const _DSONEINFO *work, _DSACLITEM items[kLegacyAclItems])
{
    if (work == nullptr)
        return 0;
    std::lock_guard<std::mutex> g(work->lock);
    std::memcpy(items, work->legacy_acl, sizeof work->legacy_acl);
    return std::clamp(work->legacy_acl_count, 0, kLegacyAclItems);
}

// ---- the calls -------------------------------------------------------------

int32_t call_locate(const StepCall &c)
{
    return c.api.locate(c.handle, static_cast<int32_t>(c.data));
}

int32_t call_firmware_info(const StepCall &c)
{
    uint8_t block[kFwInfoLen] = {};
    const int32_t r = c.api.get_firmware_info(c.handle, block);
    if (r == VUVE_OK) {
        std::lock_guard<std::mutex> g(c.device.lock);
        std::memcpy(c.device.fw_info, block, sizeof block);
    }
    return r;
}

int32_t call_load_config(const StepCall &c)
{
    _DSONEINFO &d = c.device;
    DeviceApi &api = c.api;
    const int32_t h = c.handle;
    _DSSTATUS status{};
    int32_t r = api.get_status(h, &status);
    if (r != VUVE_OK)
        return r;
    ds_put_flags(d, DSF_PROTECTED, (status.flags & 0x0001) != 0);
    {
        std::lock_guard<std::mutex> g(d.lock);
        d.serial_no = status.serial;
    }
    const _DSDEVICE info = ds_info(d);
    if ((api.model_features(info.id, info.model) & VUVE_FEATURE_DEVICE_SERVER) != 0) {
        uint32_t netmask = 0;
        r = api.get_netmask(h, kAllPorts, &netmask);
        if (r == VUVE_OK) {
            {
                std::lock_guard<std::mutex> g(d.lock);
                d.netmask = netmask;
            }
            uint32_t gateway = 0;
            r = api.get_gateway(h, kAllPorts, &gateway);
            if (r == VUVE_OK) {
                std::lock_guard<std::mutex> g(d.lock);
                d.gateway = gateway;
            }
        }
    } else {
        int32_t count = 0;
        _DSIPENTRY entry{};
        r = api.get_ip_settings(h, 2, &count, &entry);
        if (r == VUVE_OK) {
            std::lock_guard<std::mutex> g(d.lock);
            d.netmask = entry.netmask;
            d.gateway = entry.gateway;
        }
    }
    if (r == VUVE_OK && !ds_has_flags(d, DSF_PROTECTED)) {
        ds_clear_flags(d, DSF_PW_ACCEPTED);
        ds_set_password(d, "");
    }
    return r;
}

int32_t call_get_acl(const StepCall &c)
{
    int32_t enabled = 0;
    _DSACLITEM items[kAclItems] = {};
    const int32_t r = c.api.get_acl(c.handle, static_cast<int32_t>(c.data), &enabled, items);
    if (r == VUVE_OK) {
        std::lock_guard<std::mutex> g(c.device.lock);
        c.device.acl_enabled = enabled;
        std::memcpy(c.device.acl, items, sizeof items);
    }
    return r;
}

// A legacy device's whole list: the first read gives its first 16 entries;
// when all of them are used, entry n (17 to 40) is read alone, up to the
// first free one. The first read's block also fills the framed list.
int32_t call_get_legacy_acl(const StepCall &c)
{
    int32_t enabled = 0;
    _DSACLITEM first[kAclItems] = {};
    int32_t r = c.api.get_acl(c.handle, 0, &enabled, first);
    if (r != VUVE_OK)
        return r;
    _DSACLITEM list[kLegacyAclItems] = {};
    int32_t count = 0;
    for (const _DSACLITEM &i : first) {
        if (i.active != 0 || i.ip != 0 || i.netmask != 0)   // all zero: a free entry
            list[count++] = i;
    }
    for (int32_t index = kAclItems + 1; count == index - 1 && index <= kLegacyAclItems; ++index) {
        _DSACLITEM one[kAclItems] = {};
        if ((r = c.api.get_acl(c.handle, index, &enabled, one)) != VUVE_OK)
            return r;
        if (one[0].active == 0 && one[0].ip == 0)
            break;
        list[count++] = one[0];
    }
    std::lock_guard<std::mutex> g(c.device.lock);
    c.device.acl_enabled = enabled;
    std::memcpy(c.device.acl, first, sizeof first);
    std::memcpy(c.device.legacy_acl, list, sizeof list);
    c.device.legacy_acl_count = count;
    return VUVE_OK;
}

int32_t call_open(const StepCall &c)
{
    _DSONEINFO &d = c.device;
    if (ds_has_flags(d, DSF_OPEN))
        return VUVE_OK;
    if (c.data != 0) {
        std::lock_guard<std::mutex> g(d.lock);
        d.info.ip1_reported = c.data;
        d.info.ip1 = c.data;
    }
    return c.host.open_handle(ds_info(d));
}

int32_t call_close(const StepCall &c)
{
    c.host.close_handle();
    return VUVE_OK;
}

int32_t call_set_callback(const StepCall &c)
{
    return c.api.set_callback(c.handle, ds_progress_callback, &c.device);
}

// A login on a session that is still open sends nothing. A typed password
// replaces the stored one once the device took it.
int32_t call_login(const StepCall &c)
{
    _DSONEINFO &d = c.device;
    if (ds_has_flags(d, DSF_LOGGED_IN))
        return VUVE_OK;
    const JobText *given = c.args.password.get();
    // The working copy lives in memory that core dumps leave out and is
    // wiped when the login ends.
    SecretBuffer buffer(kPasswordLen + 1);
    char *password = buffer.data();
    bool too_long = false;
    if (given != nullptr) {
        const char *text = given->c_str();
        const size_t len = strnlen(text, kPasswordLen + 1);
        too_long = len > static_cast<size_t>(kPasswordLen);
        if (!too_long)
            std::memcpy(password, text, len);
    } else {
        ds_password(d, password);
    }
    // The library refuses more than 16 characters as well; refusing here
    // keeps the text from ever reaching it.
    const int32_t r = too_long ? VUVE_ERR_PARAM : c.api.login(c.handle, password);
    if (r == VUVE_OK) {
        ds_set_flags(d, DSF_LOGGED_IN);
        if (given != nullptr) {
            ds_set_password(d, password);
            ds_put_flags(d, DSF_PROTECTED, password[0] != '\0');
        }
        if (ds_has_flags(d, DSF_PROTECTED))
            ds_set_flags(d, DSF_PW_ACCEPTED);
    } else {
        ds_clear_flags(d, DSF_LOGGED_IN);
        if (ds_has_flags(d, DSF_PROTECTED))
            ds_clear_flags(d, DSF_PW_ACCEPTED);
    }
    return r;
}

int32_t call_logout(const StepCall &c)
{
    const int32_t r = c.api.logout(c.handle);
    ds_clear_flags(c.device, DSF_LOGGED_IN);
    return r;
}

int32_t call_save_restart(const StepCall &c) { return c.api.save_restart(c.handle); }

int32_t call_upgrade_firmware(const StepCall &c)
{
    c.api.set_processing_wait(c.handle, firmware_wait(c.device));
    return after_transfer(c.device, c.api.upgrade_firmware(c.handle, file_of(c.args)));
}

int32_t call_upgrade_image(const StepCall &c)
{
    uint8_t block[kFwInfoLen];
    {
        std::lock_guard<std::mutex> g(c.device.lock);
        std::memcpy(block, c.device.fw_info, sizeof block);
    }
    // An image this program can tell will not do is refused here, so that
    // nobody takes the library's refusal for the device's.
    const ImageCheck found = c.api.check_image(file_of(c.args), block);
    if (found == ImageCheck::not_an_image || found == ImageCheck::cut_short ||
        found == ImageCheck::other_firmware) {
        c.host.refuse_image(found);
        return VUVE_ERR_REFUSED;
    }
    c.api.set_processing_wait(c.handle, firmware_wait(c.device));
    return after_transfer(c.device, c.api.upgrade_image(c.handle, file_of(c.args), block));
}

int32_t call_set_ip(const StepCall &c)
{
    return c.api.set_ip(c.handle, kAllPorts, work_address(c.data, c.work));
}

int32_t call_set_netmask(const StepCall &c)
{
    return c.api.set_netmask(c.handle, kAllPorts, c.data);
}

int32_t call_set_gateway(const StepCall &c)
{
    return c.api.set_gateway(c.handle, kAllPorts, c.data);
}

int32_t call_set_ip_config(const StepCall &c)
{
    return c.api.set_ip_config(c.handle, kAllPorts, work_ip_mode(c.work));
}

int32_t call_set_acl(const StepCall &c)
{
    _DSACLITEM items[kAclItems] = {};
    const int32_t enabled = work_acl(c.work, items);
    return c.api.set_acl(c.handle, enabled, items);
}

// A legacy device's whole list in one request, from the work record.
int32_t call_set_legacy_acl(const StepCall &c)
{
    _DSACLITEM items[kLegacyAclItems] = {};
    const int32_t count = work_legacy_acl(c.work, items);
    return c.api.set_legacy_acl(c.handle, items, count);
}

// ---- the table -------------------------------------------------------------

const StepRow kRows[] = {
    {.code = DS_STEP_LOCATE, .name = "locate", .call = call_locate, .detail = StepDetail::on_off},
    {.code = DS_STEP_FIRMWARE_INFO,
     .name = "read firmware information",
     .call = call_firmware_info,
     .fills = kFillFirmwareInfo},
    {.code = DS_STEP_LOAD_CONFIG,
     .name = "load configuration",
     .call = call_load_config,
     .fills = kFillSerial | kFillNetmask | kFillGateway | kFillProtected | kFillPassword},
    {.code = DS_STEP_GET_ACL, .name = "read accessible IP list", .call = call_get_acl, .fills = kFillAcl},
    {.code = DS_STEP_OPEN, .name = "open", .call = call_open, .fills = kFillAddress, .sends = false},
    {.code = DS_STEP_CLOSE, .name = "close", .call = call_close, .sends = false, .cleanup = true},
    {.code = DS_STEP_SET_CALLBACK, .name = "set progress callback", .call = call_set_callback, .sends = false},
    {.code = DS_STEP_LOGIN,
     .name = "login",
     .call = call_login,
     .fills = kFillLoggedIn | kFillProtected | kFillPassword},
    {.code = DS_STEP_SAVE_RESTART,
     .name = "save and restart",
     .call = call_save_restart,
     .needs_login = true,
     .settle_wait = true},
    {.code = DS_STEP_UPGRADE_FIRMWARE,
     .name = "firmware transfer",
     .call = call_upgrade_firmware,
     .fills = kFillLoggedIn,
     .needs_login = true,
     .restart_check = true,
     .processing_wait = true,
     .firmware = FirmwareForm::plain,
     .detail = StepDetail::file},
    {.code = DS_STEP_UPGRADE_IMAGE,
     .name = "image transfer",
     .call = call_upgrade_image,
     .fills = kFillLoggedIn,
     .needs_login = true,
     .processing_wait = true,
     .firmware = FirmwareForm::image,
     .detail = StepDetail::file},
    {.code = DS_STEP_SET_IP,
     .name = "set IP address",
     .call = call_set_ip,
     .needs_login = true,
     .reads_work = true,
     .writes_value = true,
     .detail = StepDetail::address},
    {.code = DS_STEP_SET_NETMASK,
     .name = "set netmask",
     .call = call_set_netmask,
     .needs_login = true,
     .writes_value = true,
     .detail = StepDetail::value},
    {.code = DS_STEP_SET_GATEWAY,
     .name = "set gateway",
     .call = call_set_gateway,
     .needs_login = true,
     .writes_value = true,
     .detail = StepDetail::value},
    {.code = DS_STEP_SET_IP_CONFIG,
     .name = "set IP configuration",
     .call = call_set_ip_config,
     .needs_login = true,
     .reads_work = true,
     .writes_value = true,
     .detail = StepDetail::ip_mode},
    {.code = DS_STEP_SET_ACL,
     .name = "write accessible IP list",
     .call = call_set_acl,
     .needs_login = true,
     .reads_work = true,
     .writes_value = true,
     .detail = StepDetail::acl_state},
    {.code = DS_STEP_GET_LEGACY_ACL,
     .name = "read legacy accessible IP list",
     .call = call_get_legacy_acl,
     .fills = kFillAcl},
    {.code = DS_STEP_SET_LEGACY_ACL,
     .name = "write legacy accessible IP list",
     .call = call_set_legacy_acl,
     .needs_login = true,
     .reads_work = true,
     .writes_value = true,
     .detail = StepDetail::rule_count},
    {.code = DS_STEP_LOGOUT,
     .name = "logout",
     .call = call_logout,
     .fills = kFillLoggedIn,
     .cleanup = true},
};

} // namespace

const StepRow *step_row(int32_t code)
{
    for (const StepRow &r : kRows) {
        if (r.code == code)
            return &r;
    }
    return nullptr;
}

const char *step_name(int32_t code)
{
    const StepRow *r = step_row(code);
    return r != nullptr ? r->name : "step";
}

std::string step_text(int32_t code, uint32_t data, const JobArgs &args, const _DSONEINFO *work)
{
    const StepRow *r = step_row(code);
    if (r == nullptr)
        return "step";
    const std::string name = r->name;
    switch (r->detail) {
    case StepDetail::none:
        return name;
    case StepDetail::on_off:
        return name + (data != 0 ? " on" : " off");
    case StepDetail::address:
        return name + " " + ip_text(work_address(data, work), false);
    case StepDetail::value:
        return name + " " + ip_text(data, false);
    case StepDetail::file:
        return name + " " + std::string(file_of(args) != nullptr ? file_of(args) : "");
    case StepDetail::ip_mode:
        return name + (work_ip_mode(work) != 0 ? " DHCP" : " static");
    case StepDetail::acl_state: {
        _DSACLITEM items[kAclItems] = {};
        return name + (work_acl(work, items) != 0 ? " (enabled)" : " (disabled)");
    }
    case StepDetail::rule_count: {
        _DSACLITEM items[kLegacyAclItems] = {};
        return name + " (" + std::to_string(work_legacy_acl(work, items)) + " rules)";
    }
    }
    return name;
}

const StepRow *step_rows(int *count)
{
    if (count != nullptr)
        *count = static_cast<int>(sizeof kRows / sizeof kRows[0]);
    return kRows;
}

} // namespace sorvel
