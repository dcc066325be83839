#include "modeltable.h"

namespace vuve {

const char kUnknownModel[] = "Unknown model";
const char kDefaultModelKey[17] = "QWERTYUIOPASDFGH";

namespace {
std::vector<ModelRecord> g_records;
std::string g_path;
} // namespace

std::string model_key_text() { return kDefaultModelKey; }
bool model_table_decode(const uint8_t *, size_t, const std::string &, std::vector<ModelRecord> &out)
{
    out.clear();
    return false;
}
std::vector<uint8_t> model_table_encode(const std::vector<ModelRecord> &, const std::string &) { return {}; }
bool model_table_load() { return false; }
void model_table_set(std::vector<ModelRecord> records) { g_records = std::move(records); }
const std::string &model_table_path() { return g_path; }
size_t model_table_count() { return g_records.size(); }

int32_t model_table_find(uint32_t id, uint16_t sub_id)
{
    for (size_t i = 0; i < g_records.size(); ++i) {
        if (g_records[i].sub_id == sub_id && (g_records[i].id == id || g_records[i].id == 0))
            return static_cast<int32_t>(i);
    }
    return -1;
}

const ModelRecord *model_table_record(int32_t index)
{
    if (index < 0 || static_cast<size_t>(index) >= g_records.size())
        return nullptr;
    return &g_records[static_cast<size_t>(index)];
}

} // namespace vuve
