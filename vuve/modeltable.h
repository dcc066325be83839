// The enciphered model table "SorvelID.dat": names, feature bits, port counts
// and firmware times of the models the program manages.
//
// File layout, after deciphering each 16-byte block on its own:
//   0   uint32 LE  record count
//   4   uint16 LE  checksum: wrapping sum of the LE 16-bit words from 16 to the end
//   6   10 bytes   reserved (written as zero)
//   16  64 bytes per model record:
//       0 uint32 model id (0 = any model id), 4 uint16 sub id, 6 reserved,
//       8 uint32 feature bits, 12 uint32 serial ports, 16 char[40] name (NUL-terminated),
//       56 uint32 first firmware time (ms), 60 uint32 second firmware time (ms)
// Each block is AES-128 through the transposed byte order (crypto.h) under the
// working key, which is the key text enciphered under itself.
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

constexpr size_t kModelHeaderSize = 16;
constexpr size_t kModelRecordSize = 64;
constexpr size_t kModelNameSize = 40;     // including the terminating NUL
constexpr size_t kModelKeySize = 16;
// Larger files are not taken for a model table (a few thousand records at most
// are realistic); this bounds what loading reads into memory.
constexpr size_t kModelTableMaxBytes = 16u << 20;

constexpr uint32_t kDefaultFirmwareTime = 30000;
extern const char kUnknownModel[];   // "Unknown model"
extern const char kModelTableFile[]; // "SorvelID.dat"

// The key text used when VUVE_MODEL_KEY is not set.
extern const char kDefaultModelKey[17];
// Whether text is a usable key text: exactly 16 upper-case ASCII letters.
bool model_key_valid(const std::string &text);
// VUVE_MODEL_KEY when set to 16 upper-case letters, else the default.
std::string model_key_text();

// Why an image was refused.
enum class ModelTableError {
    none,
    key,        // the key text is not 16 bytes
    length,     // shorter than the header or not a multiple of 16
    count,      // the header announces more records than the file holds
    checksum,   // the deciphered words do not add up to the checksum
    cipher,     // the cipher itself failed
};
const char *model_table_error_text(ModelTableError e);

// Deciphers a whole table image. A pure function of its arguments: it reads
// only data[0..len). Returns false (and leaves out empty) for a length that is
// not a multiple of 16, an image shorter than its header, a count the image
// does not hold, or a checksum mismatch; why, when given, tells which.
bool model_table_decode(const uint8_t *data, size_t len, const std::string &key,
                        std::vector<ModelRecord> &out, ModelTableError *why = nullptr);
// Builds an enciphered table image from records (the model table tool).
// Names longer than 39 bytes are cut. Empty for a key text that is not 16
// bytes or when the cipher fails.
std::vector<uint8_t> model_table_encode(const std::vector<ModelRecord> &records,
                                        const std::string &key);

// Where model_table_load() looks, in order: "SorvelID.dat" in the current
// directory, beside the executable, in the installed data folder.
std::vector<std::string> model_table_candidates();
// Loads the first of paths that is a regular file, reads in full and decodes
// under key; missing, unreadable and corrupt files are passed over. Returns
// whether a table was loaded (the table is empty when none was).
bool model_table_load_from(const std::vector<std::string> &paths, const std::string &key);
// Loads the table from model_table_candidates() under model_key_text(), the
// first good file in that order. Returns whether a table was loaded.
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
