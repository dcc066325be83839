#include <gtest/gtest.h>

#include "result.h"
#include "vuve.h"

using namespace vuve;

// Golden table: the public code of every internal code.
TEST(ResultMapping, EveryInternalCode)
{
    const struct {
        int32_t internal;
        int32_t pub;
    } cases[] = {
        {1, VUVE_OK},          {0, VUVE_ERR_FAIL},       {-11, VUVE_ERR_TIMEOUT},
        {-12, VUVE_ERR_NETWORK}, {-13, VUVE_ERR_CANCELLED}, {-14, VUVE_ERR_PARAM},
        {-15, VUVE_ERR_DEVICE}, {-16, VUVE_ERR_FAIL},     {-17, VUVE_ERR_REFUSED},
        {-18, VUVE_ERR_FULL},   {-19, VUVE_ERR_FAIL},     {-20, VUVE_ERR_DENIED},
        {-1, VUVE_ERR_FAIL},    {-5, VUVE_ERR_FAIL},      {-21, VUVE_ERR_FAIL},
        {INT32_MIN, VUVE_ERR_FAIL}, {2, 2},               {1024, 1024},
    };
    for (const auto &c : cases)
        EXPECT_EQ(vuve_translate(c.internal), c.pub) << "internal " << c.internal;
}
