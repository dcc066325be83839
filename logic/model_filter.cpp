/*
 * Holds two lists of models and moves chosen entries from one to the other. add and remove are the
 * same move with the sides swapped. The total is fixed at construction and limits how many entries
 * the source side keeps.
 */
#include "model_filter.h"

#include <algorithm>

namespace sorvel {

namespace {

std::vector<_MODELINFO> first(const std::vector<_MODELINFO> &v, int count)
{
    // A negative count gives an empty side, and a count beyond the array is cut to its size.
    const size_t n = std::min(v.size(), static_cast<size_t>(std::max(count, 0)));
    return std::vector<_MODELINFO>(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(n));
}

bool same_model(const _MODELINFO &a, const _MODELINFO &b)
{
    return a.id == b.id && a.model == b.model;
}

} // namespace

ModelFilter::ModelFilter(const std::vector<_MODELINFO> &unfiltered, int unfiltered_count,
                         const std::vector<_MODELINFO> &filtered, int filtered_count)
    : m_unfiltered(first(unfiltered, unfiltered_count)), m_filtered(first(filtered, filtered_count))
{
    m_total = static_cast<int>(m_unfiltered.size() + m_filtered.size());
}

void ModelFilter::add(const std::vector<int> &selected)
{
    move(m_unfiltered, m_filtered, selected, m_total);
}

void ModelFilter::remove(const std::vector<int> &selected)
{
    move(m_filtered, m_unfiltered, selected, m_total);
}

void ModelFilter::move(std::vector<_MODELINFO> &from, std::vector<_MODELINFO> &to,
                       const std::vector<int> &selected, int total)
{
    const int n = static_cast<int>(from.size());
    std::vector<bool> chosen(from.size(), false);
    bool any = false;
    // Flags instead of the raw indices: a repeated index moves its model once, and moved models
    // arrive in list order, not in the order of selection.
    for (int i : selected) {
        if (i >= 0 && i < n) {
            chosen[static_cast<size_t>(i)] = true;
            any = true;
        }
    }
    if (!any)
        return;
    const std::vector<_MODELINFO> copy = from;
    for (size_t i = 0; i < copy.size(); ++i) {
        if (chosen[i])
            to.push_back(copy[i]);
    }
    // With a total of 5, A B C D here and E on the other side, moving B makes the other side E B;
    // keep is 3, and A C D stay.
    const int keep = total - static_cast<int>(to.size());
    from.clear();
    for (const _MODELINFO &m : copy) {
        if (static_cast<int>(from.size()) >= keep)
            break;
        const bool moved = std::any_of(to.begin(), to.end(),
                                       [&](const _MODELINFO &t) { return same_model(t, m); });
        if (!moved)
            from.push_back(m);
    }
}

} // namespace sorvel
