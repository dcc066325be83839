/*
 * Translates internal results into public codes; fail, malformed, nomem and no_command all become
 * VUVE_ERR_FAIL, so a caller cannot tell them apart, while the others each have a code of their
 * own.
 */
#include "result.h"

#include "vuve.h"

namespace vuve {

int32_t public_code(Ir r)
{
    switch (r) {
    case Ir::ok:            return VUVE_OK;
    case Ir::fail:          return VUVE_ERR_FAIL;
    case Ir::malformed:     return VUVE_ERR_FAIL;
    case Ir::nomem:         return VUVE_ERR_FAIL;
    case Ir::no_command:    return VUVE_ERR_FAIL;
    case Ir::timeout:       return VUVE_ERR_TIMEOUT;
    case Ir::network:       return VUVE_ERR_NETWORK;
    case Ir::cancelled:     return VUVE_ERR_CANCELLED;
    case Ir::param:         return VUVE_ERR_PARAM;
    case Ir::device:        return VUVE_ERR_DEVICE;
    case Ir::refused:       return VUVE_ERR_REFUSED;
    case Ir::full:          return VUVE_ERR_FULL;
    case Ir::denied:        return VUVE_ERR_DENIED;
    case Ir::not_connected: return VUVE_ERR_NOTCONNECTED;
    case Ir::file:          return VUVE_ERR_FILE;
    }
    // Reached only by a value that is none of the enumerators.
    return VUVE_ERR_FAIL;
}

} // namespace vuve
