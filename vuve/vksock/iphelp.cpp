#include "iphelp.h"

namespace vuve {

void iphelp_init() {}
void iphelp_cleanup() {}

} // namespace vuve
