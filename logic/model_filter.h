// The two sides of the model filter dialog: the unfiltered and the filtered
// models with their counts, and the moves between them. A moved model goes
// to the end of the other side; the models that stay keep their order.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace sorvel {

// One model of the model summary (and of the model filter).
struct _MODELINFO {
    uint32_t id = 0;
    uint16_t model = 0;
    std::string text;   // model_text of the pair
};

class ModelFilter {
public:
    // Takes the first unfiltered_count and filtered_count items of the arrays.
    ModelFilter(const std::vector<_MODELINFO> &unfiltered, int unfiltered_count,
                const std::vector<_MODELINFO> &filtered, int filtered_count);

    // Moves the unfiltered items at the selected indices (any order, out-of-
    // range ones ignored) to the end of the filtered side. Nothing selected:
    // nothing changes.
    void add(const std::vector<int> &selected);
    // The mirror image of add.
    void remove(const std::vector<int> &selected);

    const std::vector<_MODELINFO> &unfiltered() const { return m_unfiltered; }
    const std::vector<_MODELINFO> &filtered() const { return m_filtered; }
    int unfiltered_count() const { return static_cast<int>(m_unfiltered.size()); }
    int filtered_count() const { return static_cast<int>(m_filtered.size()); }
    int total() const { return m_total; }

private:
    static void move(std::vector<_MODELINFO> &from, std::vector<_MODELINFO> &to,
                     const std::vector<int> &selected, int total);

    std::vector<_MODELINFO> m_unfiltered;
    std::vector<_MODELINFO> m_filtered;
    int m_total = 0;
};

} // namespace sorvel
