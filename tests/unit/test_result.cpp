#include <gtest/gtest.h>

#include "result.h"
#include "vuve.h"

using namespace vuve;

// Golden table: the public code of every internal code. Three internal codes
// share a number with a different public code (-11, -12, -13); the public
// side must be the one of the internal meaning, never the number itself.
TEST(ResultMapping, EveryInternalCode)
{
    const struct {
        Ir internal;
        int32_t pub;
    } cases[] = {
        {Ir::ok, VUVE_OK},
        {Ir::fail, VUVE_ERR_FAIL},
        {Ir::timeout, VUVE_ERR_TIMEOUT},
        {Ir::network, VUVE_ERR_NETWORK},
        {Ir::cancelled, VUVE_ERR_CANCELLED},
        {Ir::param, VUVE_ERR_PARAM},
        {Ir::device, VUVE_ERR_DEVICE},
        {Ir::malformed, VUVE_ERR_FAIL},
        {Ir::refused, VUVE_ERR_REFUSED},
        {Ir::full, VUVE_ERR_FULL},
        {Ir::nomem, VUVE_ERR_FAIL},
        {Ir::denied, VUVE_ERR_DENIED},
        {Ir::not_connected, VUVE_ERR_NOTCONNECTED},
        {Ir::file, VUVE_ERR_FILE},
        {Ir::no_command, VUVE_ERR_FAIL},
    };
    for (const auto &c : cases)
        EXPECT_EQ(public_code(c.internal), c.pub) << "internal " << static_cast<int32_t>(c.internal);
}
