// The named values of vuve_defs.h are the same numbers in C and in C++, and
// each group names distinct values.
#include <gtest/gtest.h>

#include <bitset>
#include <cstdint>

#include "vuve.h"
#include "vuve_defs.h"

extern "C" {
// Compares the constants that C++ sees in the public headers with what functions of C linkage make
// of the same values. Each index function turns a value into its position in a list, and the tests
// walk an array in the same order while counting up from 0. So a value that differs between the
// languages, or a new entry put in a different place on one side, breaks the match.
int c_feature_index(uint32_t bit);
int c_step_index(int32_t code);
int c_record_flag_index(uint16_t bit);
int32_t c_progress_tcp(uint32_t command);
// C linkage carries no type, so the linker would not notice a different element type or length in
// the definition.
extern const int32_t c_phases[3];
}

namespace {

TEST(PublicHeaders, FeatureBitsAreSingleBitsThatCSeesAlike)
{
    // Equal values cannot pass: the same argument would have to return two different indexes.
    const uint32_t bits[] = {VUVE_FEATURE_HTTPS,          VUVE_FEATURE_NO_CONFIG,
                             VUVE_FEATURE_DEVICE_SERVER,  VUVE_FEATURE_LOCATE,
                             VUVE_FEATURE_PLAIN_FIRMWARE, VUVE_FEATURE_NO_ACL,
                             VUVE_FEATURE_SERIAL_IDENTITY};
    int i = 0;
    for (uint32_t bit : bits) {
        // A count of one rules out both zero and a combination of bits.
        EXPECT_EQ(std::bitset<32>(bit).count(), 1u) << std::hex << bit;
        EXPECT_EQ(c_feature_index(bit), i++) << std::hex << bit;
    }
    EXPECT_EQ(c_feature_index(0), -1);
}

TEST(PublicHeaders, StepCodesAndRecordFlagsMatchC)
{
    const int32_t steps[] = {DS_STEP_LOCATE,       DS_STEP_FIRMWARE_INFO, DS_STEP_LOAD_CONFIG,
                             DS_STEP_GET_ACL,      DS_STEP_OPEN,          DS_STEP_CLOSE,
                             DS_STEP_SET_CALLBACK, DS_STEP_LOGIN,         DS_STEP_SAVE_RESTART,
                             DS_STEP_UPGRADE_FIRMWARE, DS_STEP_SET_IP,    DS_STEP_SET_NETMASK,
                             DS_STEP_SET_GATEWAY,  DS_STEP_SET_IP_CONFIG, DS_STEP_SET_ACL,
                             DS_STEP_LOGOUT,       DS_STEP_UPGRADE_IMAGE};
    int i = 0;
    for (int32_t code : steps)
        EXPECT_EQ(c_step_index(code), i++) << std::hex << code;

    const uint16_t flags[] = {DSF_FIXED,     DSF_PW_ACCEPTED, DSF_OPEN_FAILED, DSF_OPEN,
                              DSF_LOGGED_IN, DSF_PROTECTED,   DSF_LOAD_FAILED};
    // Record flags are numbered from 0 again, apart from the steps.
    i = 0;
    for (uint16_t bit : flags) {
        EXPECT_EQ(std::bitset<16>(bit).count(), 1u) << std::hex << bit;
        EXPECT_EQ(c_record_flag_index(bit), i++) << std::hex << bit;
    }
}

TEST(PublicHeaders, ProgressCodesAreTheCommandCodes)
{
    // A step that runs TCP command c reports progress code c | 0x80000000:
    // the window compares a record's progress code with these names.
    EXPECT_EQ(c_progress_tcp(0x01), VUVE_PROGRESS_CONNECT);
    EXPECT_EQ(c_progress_tcp(0x00), VUVE_PROGRESS_COMMAND);
    // Command 0x05 gives 0x80000005, which is -2147483643 as int32_t.
    EXPECT_EQ(c_progress_tcp(0x05), VUVE_PROGRESS_FIRMWARE);
    EXPECT_EQ(c_progress_tcp(0x06), VUVE_PROGRESS_WEB_PART);
    EXPECT_EQ(DS_STEP_UPGRADE_FIRMWARE, VUVE_PROGRESS_FIRMWARE);
    EXPECT_LT(VUVE_PROGRESS_COMMAND, 0) << "codes from 0x80000000 on are negative as int32";
    EXPECT_EQ(c_phases[0], VUVE_PHASE_WAITING);
    EXPECT_EQ(c_phases[1], VUVE_PHASE_SENDING);
    EXPECT_EQ(c_phases[2], VUVE_PHASE_PROCESSING);
}

} // namespace
