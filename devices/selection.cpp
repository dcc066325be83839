/*
 * Judges a selection against a command's rule and returns the first objection found. Positions are
 * looked up in the list at the time of the call, so a record may have gone since its row was
 * selected.
 */
#include "selection.h"

#include "dslist.h"

namespace sorvel {

bool ds_locked(uint16_t flags)
{
    return (flags & DSF_PROTECTED) != 0 && (flags & DSF_PW_ACCEPTED) == 0;
}

SelectionVerdict check_selection(const TDsList &list, const std::vector<int> &positions,
                                 const SelectionRule &rule)
{
    if (positions.empty())
        return SelectionVerdict::empty;
    if (rule.one_only && positions.size() > 1)
        return SelectionVerdict::one_only;
    const bool needs_first = rule.one_only || rule.first_only || rule.same_model;
    const _DSONEINFO *first = list.ds_device_at(positions.front());
    // Without such a rule a missing first device is no objection: the loop passes over it.
    if (needs_first && (first == nullptr || list.ds_index_at(positions.front()) < 0))
        return SelectionVerdict::empty;
    const uint32_t model_id = first != nullptr ? ds_info(*first).id : 0;
    // With first_only the later rows are not examined, so a locked second device does not matter.
    const size_t count = rule.first_only || rule.one_only ? 1 : positions.size();
    for (size_t i = 0; i < count; ++i) {
        const _DSONEINFO *d = list.ds_device_at(positions[i]);
        if (d == nullptr)
            continue;
        if (rule.unlocked && ds_locked(d->flags.load(std::memory_order_acquire)))
            return SelectionVerdict::locked;
        if (rule.same_model && ds_info(*d).id != model_id)
            return SelectionVerdict::mixed_models;
    }
    return SelectionVerdict::ok;
}

} // namespace sorvel
