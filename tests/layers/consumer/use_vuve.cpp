// The public header from C++, with the library's own folder out of reach.
#include <vuve.h>

#if __has_include(<modeltable.h>) || __has_include("modeltable.h") || \
    __has_include(<vksock/iphelp.h>) || __has_include(<device_flags.h>)
#error "the library's internal headers are visible to a consumer of vuve.h"
#endif

int main(int argc, char **)
{
    if (argc > 100)
        return static_cast<int>(model_port_count(0, 0)) + vuve_init() + vuve_cleanup();
    return VUVE_OK == 1 ? 0 : 1;
}
