// libFuzzer entry of one target; FUZZ_BODY names its body. A broken rule
// stops the run like a crash, so that libFuzzer keeps the input.
#include <cstdio>
#include <cstdlib>

#include "fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t len)
{
    if (const char *broken = fuzz::FUZZ_BODY(data, len)) {
        std::fprintf(stderr, "fuzz rule broken: %s\n", broken);
        std::abort();
    }
    return 0;
}
