// Device operations that are not built yet. Each answers VUVE_ERR_FAIL so a
// caller never mistakes it for success; the entries leave this file as the
// UDP command set, the TCP transport and the report listener are built.
#include "ops.h"

namespace vuve {

int32_t op_locate(Slot &, int32_t) { return VUVE_ERR_FAIL; }
int32_t op_get_firmware_info(Slot &, uint8_t *) { return VUVE_ERR_FAIL; }
int32_t op_get_status(Slot &, _DSSTATUS *) { return VUVE_ERR_FAIL; }
int32_t op_get_netmask(Slot &, int32_t, uint32_t *) { return VUVE_ERR_FAIL; }
int32_t op_get_gateway(Slot &, int32_t, uint32_t *) { return VUVE_ERR_FAIL; }
int32_t op_get_ip_settings(Slot &, int32_t, int32_t *, _DSIPENTRY *) { return VUVE_ERR_FAIL; }
int32_t op_get_acl(Slot &, int32_t, int32_t *, _DSACLITEM *) { return VUVE_ERR_FAIL; }
int32_t op_save_restart(Slot &) { return VUVE_ERR_FAIL; }
int32_t op_set_ip(Slot &, int32_t, uint32_t) { return VUVE_ERR_FAIL; }
int32_t op_set_netmask(Slot &, int32_t, uint32_t) { return VUVE_ERR_FAIL; }
int32_t op_set_gateway(Slot &, int32_t, uint32_t) { return VUVE_ERR_FAIL; }
int32_t op_set_ip_config(Slot &, int32_t, int32_t) { return VUVE_ERR_FAIL; }
int32_t op_set_acl(Slot &, int32_t, const _DSACLITEM *) { return VUVE_ERR_FAIL; }

} // namespace vuve
