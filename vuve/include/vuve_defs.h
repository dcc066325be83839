/* vuve_defs.h - named values of the Sorvel device access library (libvuve.so)
 *
 * The numbers that vuve.h passes as plain integers, each under one name: the
 * model feature bits that model_features() returns, the bits of a search
 * descriptor (_DSDEVICE), the codes and phases of the progress callback, and
 * the state bits and step codes of the program's device records and jobs.
 * Usable from C and C++; every value is a constant expression of the type
 * of the field it goes into.
 */
#ifndef VUVE_DEFS_H
#define VUVE_DEFS_H

#include <stdint.h>

/* ---- Model feature bits (model_features) --------------------------------
 * A model that is not in the model table has none of them. */

/* The web console over HTTPS is offered for the model. */
#define VUVE_FEATURE_HTTPS            ((uint32_t)0x00010000u)
/* The model takes no configuration: firmware upgrade and unlock are refused
 * when the first selected device has it; assign IP and the accessible-IP list
 * are refused when every selected device has it. */
#define VUVE_FEATURE_NO_CONFIG        ((uint32_t)0x00020000u)
/* Device server: a serial device server that takes its configuration without
 * a TCP login. It decides
 * - assign IP, the accessible-IP list and the command line's configuration
 *   commands: no log-in and log-out steps around the writes;
 * - the accessible-IP list: rules carry a port mask per serial port (the
 *   model's port count) instead of an enabled flag, and writing the list ends
 *   with a broadcast search;
 * - loading the configuration: netmask and gateway are read on their own
 *   instead of from the address entry;
 * - firmware upgrade: the plain file is sent, not the two-part image;
 * - locate: refused unless the model also has VUVE_FEATURE_LOCATE;
 * - the web console command: it opens a telnet console instead of the
 *   browser. */
#define VUVE_FEATURE_DEVICE_SERVER    ((uint32_t)0x00040000u)
/* A device server (VUVE_FEATURE_DEVICE_SERVER) that can still be located. */
#define VUVE_FEATURE_LOCATE           ((uint32_t)0x00080000u)
/* Firmware upgrade sends the plain file, not the two-part image. */
#define VUVE_FEATURE_PLAIN_FIRMWARE   ((uint32_t)0x00100000u)
/* The accessible-IP list is not offered for the model. */
#define VUVE_FEATURE_NO_ACL           ((uint32_t)0x00200000u)
/* A repeated search answer from another address is the same listed device
 * when the two serial numbers are equal (see the device list's merge). */
#define VUVE_FEATURE_SERIAL_IDENTITY  ((uint32_t)0x00400000u)

/* ---- Search descriptor (_DSDEVICE) --------------------------------------- */

/* _DSDEVICE.flags: found by a search by IP address (directed), not by a
 * broadcast; such a device is reached by normal routing. */
#define VUVE_DEV_DIRECTED             ((uint16_t)0x0001)
/* _DSDEVICE.flags: a device of the legacy generation (unframed protocol). */
#define VUVE_DEV_LEGACY               ((uint16_t)0x0010)
/* _DSDEVICE.ip_flags: the first address the device reported is the address
 * its answer came from. */
#define VUVE_IPF_REPORTED_IS_SOURCE   ((uint8_t)0x01)

/* ---- Progress callback (vuve_progress_cb) ---------------------------------
 * code: VUVE_PROGRESS_CONNECT while a TCP connection is being made, else
 * VUVE_PROGRESS_COMMAND combined with the TCP command byte while a reply is
 * awaited or data is transferred. phase: one of VUVE_PHASE_*. */
#define VUVE_PROGRESS_COMMAND         ((int32_t)0x80000000u)
#define VUVE_PROGRESS_CONNECT         ((int32_t)0x80000001u)
#define VUVE_PROGRESS_TCP(command)    ((int32_t)(0x80000000u | (uint32_t)(command)))
/* Sending a plain firmware file, or the first part of a two-part image. */
#define VUVE_PROGRESS_FIRMWARE        ((int32_t)0x80000005u)
/* Sending the second (web) part of a two-part firmware image. */
#define VUVE_PROGRESS_WEB_PART        ((int32_t)0x80000006u)

/* Waiting for a reply; the percentage is 0. */
#define VUVE_PHASE_WAITING            ((int32_t)0)
/* Sending the data of a bulk transfer; percentage of the bytes sent. */
#define VUVE_PHASE_SENDING            ((int32_t)20)
/* The device processes (writes its flash); percentage of the processing wait. */
#define VUVE_PHASE_PROCESSING         ((int32_t)40)

/* ---- Device records of the program (_DSONEINFO.flags) -------------------- */

#define DSF_FIXED        ((uint16_t)0x0001) /* found by a search by IP address */
#define DSF_PW_ACCEPTED  ((uint16_t)0x0002) /* a protected device accepted its password */
#define DSF_OPEN_FAILED  ((uint16_t)0x0004) /* the last open failed; the next step retries */
#define DSF_OPEN         ((uint16_t)0x0010) /* the library handle is open */
#define DSF_LOGGED_IN    ((uint16_t)0x0020) /* the TCP login of the handle is done */
#define DSF_PROTECTED    ((uint16_t)0x0100) /* the device has a password */
#define DSF_LOAD_FAILED  ((uint16_t)0x0200) /* the last configuration load failed */

/* ---- Step codes of a job (_CMDOBJ.code) -----------------------------------
 * Below 0x80000000 a step names a library operation; from 0x80000000 on it
 * is a TCP command byte combined with 0x80000000, like the progress codes. */

#define DS_STEP_LOCATE           ((int32_t)2)
#define DS_STEP_FIRMWARE_INFO    ((int32_t)17)
#define DS_STEP_LOAD_CONFIG      ((int32_t)22)
#define DS_STEP_GET_ACL          ((int32_t)81)
#define DS_STEP_OPEN             ((int32_t)2289)
#define DS_STEP_CLOSE            ((int32_t)2290)
#define DS_STEP_SET_CALLBACK     ((int32_t)2291)
#define DS_STEP_LOGIN            VUVE_PROGRESS_TCP(0x01)
#define DS_STEP_SAVE_RESTART     VUVE_PROGRESS_TCP(0x02)
#define DS_STEP_UPGRADE_FIRMWARE VUVE_PROGRESS_TCP(0x05)
#define DS_STEP_SET_IP           VUVE_PROGRESS_TCP(0x21)
#define DS_STEP_SET_NETMASK      VUVE_PROGRESS_TCP(0x22)
#define DS_STEP_SET_GATEWAY      VUVE_PROGRESS_TCP(0x23)
#define DS_STEP_SET_IP_CONFIG    VUVE_PROGRESS_TCP(0x24)
#define DS_STEP_SET_ACL          VUVE_PROGRESS_TCP(0x51)
#define DS_STEP_LOGOUT           VUVE_PROGRESS_TCP(0xF1)
#define DS_STEP_UPGRADE_IMAGE    VUVE_PROGRESS_TCP(0x801)

#endif /* VUVE_DEFS_H */
