// Per-device operations behind the public entry points. api.cpp has checked
// the handle and the pointer arguments; each operation returns an Ir that
// api.cpp maps to the public code.
#pragma once
#include <cstdint>

#include "result.h"
#include "slots.h"
#include "vuve.h"

namespace vuve {

Ir op_locate(Slot &s, int32_t on);
Ir op_get_firmware_info(Slot &s, uint8_t out[48]);
Ir op_get_status(Slot &s, _DSSTATUS *out);
Ir op_get_netmask(Slot &s, int32_t port, uint32_t *out);
Ir op_get_gateway(Slot &s, int32_t port, uint32_t *out);
Ir op_get_ip_settings(Slot &s, int32_t max, int32_t *count, _DSIPENTRY *entry);
Ir op_get_acl(Slot &s, int32_t index, int32_t *enabled, _DSACLITEM items[16]);
Ir op_login(Slot &s, const char *password);
Ir op_logout(Slot &s);
Ir op_save_restart(Slot &s);
Ir op_set_ip(Slot &s, int32_t port, uint32_t ip);
Ir op_set_netmask(Slot &s, int32_t port, uint32_t netmask);
Ir op_set_gateway(Slot &s, int32_t port, uint32_t gateway);
Ir op_set_ip_config(Slot &s, int32_t port, int32_t mode);
Ir op_set_acl(Slot &s, int32_t enabled, const _DSACLITEM items[16]);
// Legacy: writes count (at most 40) used entries as the whole list.
Ir op_set_legacy_acl(Slot &s, const _DSACLITEM *items, int32_t count);
Ir op_upgrade_firmware(Slot &s, const char *path);
Ir op_upgrade_image(Slot &s, const char *path, const uint8_t *info);

Ir op_report_open(int32_t *sock, uint32_t local_ip, int32_t port);
Ir op_report_poll(int32_t sock, _IPREPORT *out);
Ir op_report_close(int32_t sock);

// Legacy: reads the device's current address and netmask into the slot.
Ir op_read_legacy_address(Slot &s);

// Closes a logged-in handle's TCP connection (as vuve_logout does).
void op_drop_connection(Slot &s);

// Beside the public interface, for the device core (vuve_host.h): writes a legacy
// device's whole accessible-IP list of up to 40 used entries (the public form
// holds 16). VUVE_ERR_PARAM for a framed device or an entry the device would
// take for a free one.
int32_t set_legacy_acl(int32_t handle, const _DSACLITEM *items, int32_t count);

} // namespace vuve
