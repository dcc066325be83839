// The enciphered model table "SorvelID.dat": names, feature bits, port counts
// and firmware times of the models the program manages.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vuve {

struct ModelRecord {
    uint32_t id = 0;          // 0 matches any model id with the same sub id
    uint16_t sub_id = 0;
    uint32_t features = 0;
    uint32_t ports = 0;
    char name[40] = {};       // NUL-terminated
    uint32_t transmit_wait = 30000;
    uint32_t flash_wait = 30000;
};

constexpr uint32_t kDefaultFirmwareTime = 30000;
extern const char kUnknownModel[];   // "Unknown model"

// The key text used when VUVE_MODEL_KEY is not set.
extern const char kDefaultModelKey[17];
// VUVE_MODEL_KEY when set to 16 upper-case letters, else the default.
std::string model_key_text();

// Deciphers a whole table image. Returns false (and leaves out empty) for a
// length that is not a multiple of 16, a short file, a count the file does
// not hold, or a checksum mismatch.
bool model_table_decode(const uint8_t *data, size_t len, const std::string &key,
                        std::vector<ModelRecord> &out);
// Builds an enciphered table image from records (the model table tool).
std::vector<uint8_t> model_table_encode(const std::vector<ModelRecord> &records,
                                        const std::string &key);

// Loads the table: "SorvelID.dat" in the current directory, then beside the
// executable, then in the installed data folder. An unreadable or corrupt
// file leaves the table empty. Returns whether a table was loaded.
bool model_table_load();
// Replaces the loaded table (tests).
void model_table_set(std::vector<ModelRecord> records);
// Path of the file that was loaded, empty when none.
const std::string &model_table_path();
size_t model_table_count();

// Index of the first record matching (id, sub_id), or -1.
int32_t model_table_find(uint32_t id, uint16_t sub_id);
// The record at index, or nullptr.
const ModelRecord *model_table_record(int32_t index);

} // namespace vuve
