// The exported C entry points of libvuve. Each checks its arguments, finds the
// slot through slot_get(), calls the C++ code and returns a public code; no
// exception crosses this boundary.
#include <cstring>
#include <exception>

#include "modeltable.h"
#include "ops.h"
#include "result.h"
#include "search.h"
#include "slots.h"
#include "vksock/iphelp.h"
#include "vuve.h"

// Keeps a function visible to users of the shared library even when the build hides symbols by
// default. The two C++ functions at the end of the file go without it.
#define VUVE_EXPORT __attribute__((visibility("default")))

using namespace vuve;

namespace {

// Runs body and turns any escaping exception into VUVE_ERR_FAIL.
template <typename F>
int32_t guarded(F &&body) noexcept
{
    try {
        // The body's value is returned unchanged, so a body must already give a public code; one
        // that holds an Ir has to pass it through public_code() first.
        return body();
    } catch (const std::bad_alloc &) {
        // Running out of memory keeps a code of its own; anything else that is thrown becomes
        // VUVE_ERR_FAIL.
        return VUVE_ERR_NOMEM;
    } catch (...) {
        return VUVE_ERR_FAIL;
    }
}

// Runs op on a taken slot and returns the public code of its result, or
// answers VUVE_ERR_PARAM for a bad handle.
template <typename F>
int32_t with_slot(int32_t handle, F &&op) noexcept
{
    // The handle lookup and the translation of the result run inside guarded() as well, so a throw
    // from either is caught too. When slot_get() gives null, op does not run at all.
    return guarded([&]() -> int32_t {
        Slot *s = slot_get(handle);
        return s == nullptr ? VUVE_ERR_PARAM : public_code(op(*s));
    });
}

} // namespace

extern "C" {

VUVE_EXPORT int32_t vuve_init(void)
{
    // A throw in one step skips those after it, and the caller gets an error code while the
    // earlier steps stay done.
    return guarded([] {
        iphelp_init();
        model_table_load();
        slots_reset_all();
        library_search_timing_reset();
        return VUVE_OK;
    });
}

VUVE_EXPORT int32_t vuve_cleanup(void)
{
    return guarded([] {
        iphelp_cleanup();
        return VUVE_OK;
    });
}

// Answers the wait_ms it was given, not a status code, so the result must not be compared with
// VUVE_OK. The setting belongs to the library and not to a handle. vuve_init() calls
// library_search_timing_reset(), so set the timing after it.
VUVE_EXPORT int32_t vuve_set_search_timing(int32_t wait_ms, int32_t tries)
{
    library_search_timing(wait_ms, tries);
    return wait_ms;
}

// Needs no handle, so it goes through guarded() directly and translates the result itself.
VUVE_EXPORT int32_t vuve_search(uint32_t ip, vuve_search_cb on_device)
{
    if (on_device == nullptr)
        return VUVE_ERR_PARAM;
    return guarded([&] { return public_code(library_search(ip, on_device, -1)); });
}

// On success *handle is the claimed slot; it is -1 when memory ran out and -2 for any other
// failure that slot_claim() reports. With a null argument, or when an exception cuts the call
// short, *handle is not written.
VUVE_EXPORT int32_t vuve_open(const _DSDEVICE *dev, int32_t *handle)
{
    if (dev == nullptr || handle == nullptr)
        return VUVE_ERR_PARAM;
    return guarded([&] {
        // The slot number is held here first, so the caller's variable gets it only once the claim
        // is known to have worked.
        int32_t claimed = -1;
        const Ir r = slot_claim(*dev, &claimed);
        if (r == Ir::nomem) {
            *handle = -1;
            return VUVE_ERR_NOMEM;   // here a public code of its own
        }
        if (r != Ir::ok) {
            *handle = -2;
            return public_code(r);
        }
        *handle = claimed;
        return VUVE_OK;
    });
}

VUVE_EXPORT int32_t vuve_close(int32_t handle)
{
    return with_slot(handle, [&](Slot &s) {
        // The connection has to go before the slot is released, because op_drop_connection() works
        // on the slot. A negative tcp_socket means there is nothing to drop. The outcome of the
        // drop does not change the answer.
        if (s.tcp_socket >= 0)
            op_drop_connection(s);
        slot_release(handle);
        return Ir::ok;
    });
}

VUVE_EXPORT int32_t vuve_set_callback(int32_t handle, vuve_progress_cb progress,
                                                                  void *context)
{
    return with_slot(handle, [&](Slot &s) {
        // Only the two pointers are stored, so whatever context points to must stay valid for as
        // long as progress may be called with it.
        s.timing.progress = progress;
        s.timing.context = context;
        return Ir::ok;
    });
}

VUVE_EXPORT int32_t vuve_set_processing_wait(int32_t handle, uint32_t ms)
{
    return with_slot(handle, [&](Slot &s) {
        // Any value is stored, 0 included; there is no value that means "leave as it is", unlike
        // in set_handle_timing().
        s.timing.processing_wait = ms;
        return Ir::ok;
    });
}


VUVE_EXPORT int32_t vuve_locate(int32_t handle, int32_t on)
{
    return with_slot(handle, [&](Slot &s) { return op_locate(s, on); });
}

// The 48 in the parameter is not enforced, since C passes a plain pointer. The caller must provide
// that many bytes.
VUVE_EXPORT int32_t vuve_get_firmware_info(int32_t handle, uint8_t out[48])
{
    if (out == nullptr)
        return VUVE_ERR_PARAM;
    return with_slot(handle, [&](Slot &s) { return op_get_firmware_info(s, out); });
}

VUVE_EXPORT int32_t vuve_get_status(int32_t handle, _DSSTATUS *out)
{
    // A null pointer and a bad handle give the same code, so a caller cannot tell the two apart.
    if (out == nullptr)
        return VUVE_ERR_PARAM;
    return with_slot(handle, [&](Slot &s) { return op_get_status(s, out); });
}

VUVE_EXPORT int32_t vuve_get_netmask(int32_t handle, int32_t port, uint32_t *out)
{
    if (out == nullptr)
        return VUVE_ERR_PARAM;
    return with_slot(handle, [&](Slot &s) { return op_get_netmask(s, port, out); });
}

VUVE_EXPORT int32_t vuve_get_gateway(int32_t handle, int32_t port, uint32_t *out)
{
    if (out == nullptr)
        return VUVE_ERR_PARAM;
    return with_slot(handle, [&](Slot &s) { return op_get_gateway(s, port, out); });
}

VUVE_EXPORT int32_t vuve_get_ip_settings(int32_t handle, int32_t max,
                                                                     int32_t *count, _DSIPENTRY *entry)
{
    // Only the pointers are tested here; max goes on to op_get_ip_settings() as given.
    if (count == nullptr || entry == nullptr)
        return VUVE_ERR_PARAM;
    return with_slot(handle, [&](Slot &s) { return op_get_ip_settings(s, max, count, entry); });
}

// As with the firmware info, the array size is a promise by the caller: items must have room for
// 16 entries.
VUVE_EXPORT int32_t vuve_get_acl(int32_t handle, int32_t index, int32_t *enabled,
                                                             _DSACLITEM items[16])
{
    if (enabled == nullptr || items == nullptr)
        return VUVE_ERR_PARAM;
    return with_slot(handle, [&](Slot &s) { return op_get_acl(s, index, enabled, items); });
}

VUVE_EXPORT int32_t vuve_login(int32_t handle, const char *password)
{
    // Only a null pointer is stopped here; an empty password goes on to op_login().
    if (password == nullptr)
        return VUVE_ERR_PARAM;
    return with_slot(handle, [&](Slot &s) { return op_login(s, password); });
}

VUVE_EXPORT int32_t vuve_logout(int32_t handle)
{
    return with_slot(handle, [&](Slot &s) { return op_logout(s); });
}

VUVE_EXPORT int32_t vuve_save_restart(int32_t handle)
{
    return with_slot(handle, [&](Slot &s) { return op_save_restart(s); });
}

// Neither port nor ip is checked at this level, and the same holds for the netmask, gateway and
// mode setters below. Whatever op_set_ip() answers reaches the caller through public_code().
VUVE_EXPORT int32_t vuve_set_ip(int32_t handle, int32_t port, uint32_t ip)
{
    return with_slot(handle, [&](Slot &s) { return op_set_ip(s, port, ip); });
}

VUVE_EXPORT int32_t vuve_set_netmask(int32_t handle, int32_t port, uint32_t netmask)
{
    return with_slot(handle, [&](Slot &s) { return op_set_netmask(s, port, netmask); });
}

VUVE_EXPORT int32_t vuve_set_gateway(int32_t handle, int32_t port, uint32_t gateway)
{
    return with_slot(handle, [&](Slot &s) { return op_set_gateway(s, port, gateway); });
}

VUVE_EXPORT int32_t vuve_set_ip_config(int32_t handle, int32_t port, int32_t mode)
{
    return with_slot(handle, [&](Slot &s) { return op_set_ip_config(s, port, mode); });
}

// There is no count argument, so items must point to 16 readable entries even when fewer are meant
// to be used.
VUVE_EXPORT int32_t vuve_set_acl(int32_t handle, int32_t enabled,
                                                             const _DSACLITEM items[16])
{
    if (items == nullptr)
        return VUVE_ERR_PARAM;
    return with_slot(handle, [&](Slot &s) { return op_set_acl(s, enabled, items); });
}

VUVE_EXPORT int32_t vuve_upgrade_firmware(int32_t handle, const char *path)
{
    if (path == nullptr)
        return VUVE_ERR_PARAM;
    return with_slot(handle, [&](Slot &s) { return op_upgrade_firmware(s, path); });
}

VUVE_EXPORT int32_t vuve_upgrade_image(int32_t handle, const char *path,
                                                                   const uint8_t *info)
{
    // Only path is required here. A null info is passed on, and op_upgrade_image() has to deal
    // with it.
    if (path == nullptr)
        return VUVE_ERR_PARAM;
    return with_slot(handle, [&](Slot &s) { return op_upgrade_image(s, path, info); });
}

// The report calls work on a socket number instead of a device handle, so they use guarded() and
// not with_slot(). The number stored in *sock is what vuve_report_poll() and vuve_report_close()
// take.
VUVE_EXPORT int32_t vuve_report_open(int32_t *sock, uint32_t local_ip, int32_t port)
{
    if (sock == nullptr)
        return VUVE_ERR_PARAM;
    return guarded([&] { return public_code(op_report_open(sock, local_ip, port)); });
}

VUVE_EXPORT int32_t vuve_report_poll(int32_t sock, _IPREPORT *out)
{
    if (out == nullptr)
        return VUVE_ERR_PARAM;
    return guarded([&] { return public_code(op_report_poll(sock, out)); });
}

VUVE_EXPORT int32_t vuve_report_close(int32_t sock)
{
    return guarded([&] { return public_code(op_report_close(sock)); });
}

// Gives the position that model_table_record() takes. The lookups below repeat this search on each
// call.
VUVE_EXPORT int32_t model_find(uint32_t id, uint16_t sub_id)
{
    return model_table_find(id, sub_id);
}

VUVE_EXPORT const char *model_name(uint32_t id, uint16_t sub_id)
{
    // The search result is not tested here; a model that is not in the table shows up as a null
    // record.
    const ModelRecord *r = model_table_record(model_table_find(id, sub_id));
    // The pointer leads into the table's record and is no copy, so the caller must not free it or
    // write through it.
    return r != nullptr ? r->name : kUnknownModel;
}

VUVE_EXPORT uint32_t model_features(uint32_t id, uint16_t sub_id)
{
    const ModelRecord *r = model_table_record(model_table_find(id, sub_id));
    return r != nullptr ? r->features : 0;
}

VUVE_EXPORT uint32_t model_port_count(uint32_t id, uint16_t sub_id)
{
    const ModelRecord *r = model_table_record(model_table_find(id, sub_id));
    // 0 is also a valid entry in the table, so it does not prove that the model is unknown.
    return r != nullptr ? r->ports : 0;
}

VUVE_EXPORT uint32_t model_transmit_wait(uint32_t id, uint16_t sub_id)
{
    const ModelRecord *r = model_table_record(model_table_find(id, sub_id));
    // An unknown model gets the default and not 0, so a caller always has a wait to use.
    // model_flash_wait() falls back on the same constant.
    return r != nullptr ? r->transmit_wait : kDefaultFirmwareTime;
}

VUVE_EXPORT uint32_t model_flash_wait(uint32_t id, uint16_t sub_id)
{
    const ModelRecord *r = model_table_record(model_table_find(id, sub_id));
    return r != nullptr ? r->flash_wait : kDefaultFirmwareTime;
}

} // extern "C"

// Not part of the exported interface: the command line links the library
// statically and sets a handle's wait per reply and sends per request here.
int32_t vuve::set_handle_timing(int32_t handle, int32_t wait_ms, int32_t tries)
{
    // A negative argument leaves that setting alone: 500 and -1 change the wait and keep the
    // tries. 0 is stored like any other value.
    return with_slot(handle, [&](Slot &s) {
        // The sign test must come before the cast, which would turn -1 into 4294967295.
        if (wait_ms >= 0)
            s.timing.wait_ms = static_cast<uint32_t>(wait_ms);
        if (tries >= 0)
            s.timing.tries = tries;
        return Ir::ok;
    });
}

namespace vuve {

int32_t set_legacy_acl(int32_t handle, const _DSACLITEM *items, int32_t count)
{
    // A null list is accepted only together with a count of 0, which stands for an empty list.
    if (items == nullptr && count != 0)
        return VUVE_ERR_PARAM;
    return with_slot(handle, [&](Slot &s) { return op_set_legacy_acl(s, items, count); });
}

} // namespace vuve
