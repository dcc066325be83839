#include "result.h"

#include "vuve.h"

namespace vuve {

int32_t translate_known(Ir r)
{
    switch (r) {
    case Ir::ok:        return VUVE_OK;
    case Ir::fail:      return VUVE_ERR_FAIL;
    case Ir::malformed: return VUVE_ERR_FAIL;
    case Ir::nomem:     return VUVE_ERR_FAIL;
    case Ir::timeout:   return VUVE_ERR_TIMEOUT;
    case Ir::network:   return VUVE_ERR_NETWORK;
    case Ir::cancelled: return VUVE_ERR_CANCELLED;
    case Ir::param:     return VUVE_ERR_PARAM;
    case Ir::device:    return VUVE_ERR_DEVICE;
    case Ir::refused:   return VUVE_ERR_REFUSED;
    case Ir::full:      return VUVE_ERR_FULL;
    case Ir::denied:    return VUVE_ERR_DENIED;
    }
    return VUVE_ERR_FAIL;
}

int32_t vuve_translate(int32_t internal)
{
    if (internal >= 2)
        return internal;
    switch (static_cast<Ir>(internal)) {
    case Ir::ok: case Ir::fail: case Ir::timeout: case Ir::network:
    case Ir::cancelled: case Ir::param: case Ir::device: case Ir::malformed:
    case Ir::refused: case Ir::full: case Ir::nomem: case Ir::denied:
        return translate_known(static_cast<Ir>(internal));
    }
    return VUVE_ERR_FAIL;
}

} // namespace vuve
