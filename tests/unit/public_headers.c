/* The public headers as a C program sees them. This file is compiled as C11
 * with pedantic errors: the headers must compile as C, their values must be
 * constant expressions (case labels, static assertions), and a switch over
 * each group fails to compile when two names share a value. */
#include <stddef.h>

#include "vuve.h"
#include "vuve_defs.h"

_Static_assert(sizeof(VUVE_DEV_LEGACY) == sizeof(((_DSDEVICE *)0)->flags),
               "descriptor flags have the width of _DSDEVICE.flags");
_Static_assert(sizeof(VUVE_IPF_REPORTED_IS_SOURCE) == sizeof(((_DSDEVICE *)0)->ip_flags),
               "ip flags have the width of _DSDEVICE.ip_flags");
_Static_assert(sizeof(VUVE_FEATURE_DEVICE_SERVER) == sizeof(uint32_t),
               "feature bits have the width of model_features()");
_Static_assert(sizeof(DS_STEP_LOGIN) == sizeof(int32_t), "step codes are int32");
_Static_assert(sizeof(DSF_PROTECTED) == sizeof(uint16_t), "record flags are 16 bits wide");

/* Position of a feature bit in the C program's list, -1 for anything else. */
int c_feature_index(uint32_t bit)
{
    switch (bit) {
    case VUVE_FEATURE_HTTPS: return 0;
    case VUVE_FEATURE_NO_CONFIG: return 1;
    case VUVE_FEATURE_DEVICE_SERVER: return 2;
    case VUVE_FEATURE_LOCATE: return 3;
    case VUVE_FEATURE_PLAIN_FIRMWARE: return 4;
    case VUVE_FEATURE_NO_ACL: return 5;
    case VUVE_FEATURE_SERIAL_IDENTITY: return 6;
    default: return -1;
    }
}

int c_step_index(int32_t code)
{
    switch (code) {
    case DS_STEP_LOCATE: return 0;
    case DS_STEP_FIRMWARE_INFO: return 1;
    case DS_STEP_LOAD_CONFIG: return 2;
    case DS_STEP_GET_ACL: return 3;
    case DS_STEP_OPEN: return 4;
    case DS_STEP_CLOSE: return 5;
    case DS_STEP_SET_CALLBACK: return 6;
    case DS_STEP_LOGIN: return 7;
    case DS_STEP_SAVE_RESTART: return 8;
    case DS_STEP_UPGRADE_FIRMWARE: return 9;
    case DS_STEP_SET_IP: return 10;
    case DS_STEP_SET_NETMASK: return 11;
    case DS_STEP_SET_GATEWAY: return 12;
    case DS_STEP_SET_IP_CONFIG: return 13;
    case DS_STEP_SET_ACL: return 14;
    case DS_STEP_LOGOUT: return 15;
    case DS_STEP_UPGRADE_IMAGE: return 16;
    default: return -1;
    }
}

int c_record_flag_index(uint16_t bit)
{
    switch (bit) {
    case DSF_FIXED: return 0;
    case DSF_PW_ACCEPTED: return 1;
    case DSF_OPEN_FAILED: return 2;
    case DSF_OPEN: return 3;
    case DSF_LOGGED_IN: return 4;
    case DSF_PROTECTED: return 5;
    case DSF_LOAD_FAILED: return 6;
    default: return -1;
    }
}

/* Progress codes and phases as C computes them. */
int32_t c_progress_tcp(uint32_t command) { return VUVE_PROGRESS_TCP(command); }
const int32_t c_phases[3] = {VUVE_PHASE_WAITING, VUVE_PHASE_SENDING, VUVE_PHASE_PROCESSING};
