/* vuve.h - public C interface of the Sorvel device access library (libvuve.so)
 *
 * Every operation returns VUVE_OK (1) on success or a negative VUVE_ERR_* code.
 * IPv4 addresses are uint32_t in network byte order everywhere.
 * Nothing throws across this boundary.
 */
#ifndef VUVE_H
#define VUVE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VUVE_OK                 1
#define VUVE_ERR_FAIL          (-1)  /* unexpected or malformed reply, other failure */
#define VUVE_ERR_TIMEOUT       (-2)  /* no valid reply after all tries */
#define VUVE_ERR_NETWORK       (-3)  /* socket or local-interface failure */
#define VUVE_ERR_CANCELLED     (-4)  /* a callback asked to stop */
#define VUVE_ERR_PARAM         (-5)  /* bad handle or argument; device status 0xFB */
#define VUVE_ERR_FILE          (-6)  /* a file cannot be opened */
#define VUVE_ERR_DEVICE        (-7)  /* device status 0xFE */
#define VUVE_ERR_REFUSED       (-9)  /* device status 0xFC/0xFF; image does not fit */
#define VUVE_ERR_FULL          (-10) /* all 1024 handle slots are taken */
#define VUVE_ERR_NOMEM         (-11) /* descriptor copy cannot be allocated */
#define VUVE_ERR_NOTCONNECTED  (-12) /* framed device without TCP connection */
#define VUVE_ERR_DENIED        (-13) /* legacy device refused the password digest */

#pragma pack(push, 1)
typedef struct _DSDEVICE {          /* 45 bytes */
    uint32_t id; uint16_t model; uint16_t flags;
    uint32_t ip1_reported; uint32_t ip1; uint32_t ip2_reported; uint32_t ip2;
    uint8_t  ip_flags; uint32_t local_ip;
    uint8_t  mac1[6]; uint8_t mac2[6]; uint32_t serial;
} _DSDEVICE;
typedef struct _DSSTATUS  { uint32_t value0, value1, serial; uint16_t flags, value2; } _DSSTATUS;   /* 16 */
typedef struct _DSIPENTRY { uint16_t index, flags; uint32_t ip, netmask, gateway; } _DSIPENTRY;    /* 16 */
typedef struct _DSACLITEM { uint32_t active, ip, netmask; } _DSACLITEM;                           /* 12 */
typedef struct _IPREPORT  {         /* 69 bytes: the decoded IP Address Report */
    char name[41]; uint32_t id; uint16_t model; uint8_t mac[6];
    uint32_t ip_item4, lan_ip, wan_ip; uint8_t signal, rssi; uint16_t value_item6;
} _IPREPORT;
#pragma pack(pop)

typedef int32_t (*vuve_search_cb)(_DSDEVICE *dev);                     /* dev NULL: end of a pass */
typedef int32_t (*vuve_progress_cb)(int32_t code, int32_t a, int32_t b, void *context);

int32_t vuve_init(void);
int32_t vuve_cleanup(void);
int32_t vuve_set_search_timing(int32_t wait_ms, int32_t tries);
int32_t vuve_search(uint32_t ip, vuve_search_cb on_device);
int32_t vuve_open(const _DSDEVICE *dev, int32_t *handle);
int32_t vuve_close(int32_t handle);
int32_t vuve_set_callback(int32_t handle, vuve_progress_cb progress, void *context);
int32_t vuve_set_processing_wait(int32_t handle, uint32_t ms);
int32_t vuve_locate(int32_t handle, int32_t on);
int32_t vuve_get_firmware_info(int32_t handle, uint8_t out[48]);
int32_t vuve_get_status(int32_t handle, _DSSTATUS *out);
int32_t vuve_get_netmask(int32_t handle, int32_t port, uint32_t *out);
int32_t vuve_get_gateway(int32_t handle, int32_t port, uint32_t *out);
int32_t vuve_get_ip_settings(int32_t handle, int32_t max, int32_t *count, _DSIPENTRY *entry);
int32_t vuve_get_acl(int32_t handle, int32_t index, int32_t *enabled, _DSACLITEM items[16]);
int32_t vuve_login(int32_t handle, const char *password);
int32_t vuve_logout(int32_t handle);
int32_t vuve_save_restart(int32_t handle);
int32_t vuve_set_ip(int32_t handle, int32_t port, uint32_t ip);
int32_t vuve_set_netmask(int32_t handle, int32_t port, uint32_t netmask);
int32_t vuve_set_gateway(int32_t handle, int32_t port, uint32_t gateway);
int32_t vuve_set_ip_config(int32_t handle, int32_t port, int32_t mode);
int32_t vuve_set_acl(int32_t handle, int32_t enabled, const _DSACLITEM items[16]);
int32_t vuve_upgrade_firmware(int32_t handle, const char *path);
int32_t vuve_upgrade_image(int32_t handle, const char *path, const uint8_t *info /* 48 bytes or NULL */);
int32_t vuve_report_open(int32_t *sock, uint32_t local_ip, int32_t port);
int32_t vuve_report_poll(int32_t sock, _IPREPORT *out);
int32_t vuve_report_close(int32_t sock);

/* model table lookups, exported with C linkage as well */
int32_t     model_find(uint32_t id, uint16_t sub_id);
const char *model_name(uint32_t id, uint16_t sub_id);
uint32_t    model_features(uint32_t id, uint16_t sub_id);
uint32_t    model_port_count(uint32_t id, uint16_t sub_id);
uint32_t    model_transmit_wait(uint32_t id, uint16_t sub_id);
uint32_t    model_flash_wait(uint32_t id, uint16_t sub_id);

#ifdef __cplusplus
}
#endif

#endif /* VUVE_H */
