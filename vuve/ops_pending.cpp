// Device operations that are not built yet. Each answers VUVE_ERR_FAIL so a
// caller never mistakes it for success; the entries leave this file as the
// UDP command set, the TCP transport and the report listener are built.
#include "ops.h"

namespace vuve {


} // namespace vuve
