// The command table of the device core: one row per step code with its one
// name (the operation log, `sorvel` and the window use the same words), the
// device call that runs it, the record fields it fills, whether it needs a
// login, and its quirks as flags. The device worker runs a step through its
// row; plans and the log read names and flags from it.
#pragma once
#include <cstdint>
#include <string>

#include "device_api.h"
#include "ds_types.h"

namespace sorvel {

// What a step's call needs of the worker besides the library: the handle it
// owns, and where a firmware image this program refused itself is told, so
// that the log names the refusal as the program's, not the device's. The
// device worker implements it.
class StepHost {
public:
    virtual ~StepHost() = default;
    virtual int32_t open_handle(const _DSDEVICE &info) = 0;
    virtual void close_handle() = 0;
    virtual void refuse_image(ImageCheck found) = 0;
};

// Everything one step call sees.
struct StepCall {
    _DSONEINFO &device;
    DeviceApi &api;
    StepHost &host;
    int32_t handle;
    uint32_t data;
    const JobArgs &args;
    const _DSONEINFO *work;   // the device list's work record (values to write); may be null
};

// Record fields a step fills (bits of StepRow::fills).
enum RecordField : uint32_t {
    kFillNone = 0,
    kFillSerial = 1u << 0,
    kFillNetmask = 1u << 1,
    kFillGateway = 1u << 2,
    kFillProtected = 1u << 3,   // the protected and password-accepted bits
    kFillPassword = 1u << 4,
    kFillFirmwareInfo = 1u << 5,
    kFillAcl = 1u << 6,         // the list and its enabled flag
    kFillAddress = 1u << 7,     // the descriptor's address (open at a new one)
    kFillLoggedIn = 1u << 8,
};

// What a step's name is followed by in the log and in a dry run.
enum class StepDetail {
    none,
    on_off,      // data: 1 on, 0 off
    address,     // data, or the work record's address when data is 0
    value,       // data as an address text (netmask, gateway)
    file,        // the job's file path
    ip_mode,     // the work record's mode: DHCP or static
    acl_state,   // the work record's list: enabled or disabled
    rule_count,  // the work record's legacy list: its number of rules
};

// Which firmware form a transfer step sends.
enum class FirmwareForm { none, plain, image };

struct StepRow {
    int32_t code = 0;
    const char *name = "";
    int32_t (*call)(const StepCall &) = nullptr;
    uint32_t fills = kFillNone;
    bool needs_login = false;      // a configuration step: needs a session unless the model is a device server
    bool sends = true;             // false: the worker's own step (open, close, callback), not logged
    bool cleanup = false;          // ends the session or gives the handle back: still goes after
                                   // an earlier step of the command failed
    bool settle_wait = false;      // the device restarts after a success: wait for it
    bool restart_check = false;    // the device restarts after a success: ask it until it answers
    bool processing_wait = false;  // the model's transmit and flash waits bound the final reply
    bool reads_work = false;       // the values written come from the work record
    bool writes_value = false;     // sends the device a value: its parameter error refuses the value
    FirmwareForm firmware = FirmwareForm::none;
    StepDetail detail = StepDetail::none;
};

// The row of a step code, or nullptr for a code the table does not have.
const StepRow *step_row(int32_t code);
// The one name of a step ("set IP address"); "step" for an unknown code.
const char *step_name(int32_t code);
// The name with the step's detail ("set IP address 192.0.2.7", "locate on",
// "write accessible IP list (enabled)"), as the log and a dry run show it.
std::string step_text(int32_t code, uint32_t data, const JobArgs &args, const _DSONEINFO *work);
// Every row, for listings and tests.
const StepRow *step_rows(int *count);

} // namespace sorvel
