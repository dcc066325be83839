// The enciphered model table image. Random blocks rarely decipher to a
// matching checksum, so the input can also be given in clear and is then
// enciphered here, with the checksum made right if asked.
// Input: mode (0 image as it stands, 1 clear, 2 clear with the checksum
// made right), then the image.
#include <cstring>
#include <string>
#include <vector>

#include "crypto.h"
#include "fuzz_targets.h"
#include "modeltable.h"

namespace fuzz {

namespace {

bool encipher(std::vector<uint8_t> &image, const std::string &key)
{
    uint8_t wk[16];
    const auto *k = reinterpret_cast<const uint8_t *>(key.data());
    if (!vuve::aes128_transposed_encrypt(k, k, wk))
        return false;
    for (size_t off = 0; off + 16 <= image.size(); off += 16) {
        uint8_t block[16];
        if (!vuve::aes128_transposed_encrypt(wk, image.data() + off, block))
            return false;
        std::memcpy(image.data() + off, block, 16);
    }
    return true;
}

bool same(const vuve::ModelRecord &a, const vuve::ModelRecord &b)
{
    return a.id == b.id && a.sub_id == b.sub_id && a.features == b.features &&
           a.ports == b.ports && std::strcmp(a.name, b.name) == 0 &&
           a.transmit_wait == b.transmit_wait && a.flash_wait == b.flash_wait;
}

} // namespace

const char *modeltable(const uint8_t *data, size_t len)
{
    if (len == 0 || len - 1 > vuve::kModelTableMaxBytes)
        return nullptr;
    const uint8_t mode = data[0] % 3;
    std::vector<uint8_t> image(data + 1, data + len);
    const std::string key = vuve::kDefaultModelKey;
    if (mode == 2 && image.size() >= vuve::kModelHeaderSize) {
        uint16_t sum = 0;
        for (size_t i = vuve::kModelHeaderSize; i + 1 < image.size(); i += 2)
            sum = static_cast<uint16_t>(sum + (image[i] | image[i + 1] << 8));
        image[4] = static_cast<uint8_t>(sum);
        image[5] = static_cast<uint8_t>(sum >> 8);
    }
    if (mode != 0 && !encipher(image, key))
        return nullptr;

    std::vector<vuve::ModelRecord> records;
    vuve::ModelTableError why = vuve::ModelTableError::none;
    const bool ok = vuve::model_table_decode(image.empty() ? nullptr : image.data(),
                                             image.size(), key, records, &why);
    if (!ok)
        return records.empty() && why != vuve::ModelTableError::none
                   ? nullptr
                   : "refused image left records or no reason";
    if (why != vuve::ModelTableError::none)
        return "taken image with a reason for refusal";
    if (records.size() > (image.size() - vuve::kModelHeaderSize) / vuve::kModelRecordSize)
        return "more records than the image holds";
    for (const vuve::ModelRecord &r : records)
        if (!terminated(r.name, sizeof r.name))
            return "model name not terminated";

    // What was read is written back and read again unchanged.
    const std::vector<uint8_t> again = vuve::model_table_encode(records, key);
    std::vector<vuve::ModelRecord> back;
    if (!vuve::model_table_decode(again.data(), again.size(), key, back) ||
        back.size() != records.size())
        return "records read do not survive writing and reading";
    for (size_t i = 0; i < back.size(); ++i)
        if (!same(back[i], records[i]))
            return "a record changed through writing and reading";
    return nullptr;
}

} // namespace fuzz
