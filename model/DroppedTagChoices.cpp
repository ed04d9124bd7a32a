/*
 * Compares the enum tags of a project with their counterparts in a proposed tag list and reports
 * each choice that would vanish, with the number of datasets holding it.
 */
#include "model/DroppedTagChoices.h"

#include "model/DataDescriptor.h"
#include "model/Project.h"

#include <algorithm>

namespace Ombrelix {

std::vector<DroppedTagChoice> droppedTagChoices(Project const& project, std::vector<TagType> const& proposed)
{
    bool const byName = project.type == Project::Remote;
    std::vector<TagType> const& current = project.tagSystem().tagTypes();
    std::vector<DroppedTagChoice> dropped;
    for (std::size_t tag = 0; tag < current.size(); ++tag)
    {
        TagType const& before = current[tag];
        // Tags are matched by identifier. One that is removed or no longer an enum is skipped
        // whole.
        auto const kept = std::find_if(proposed.begin(), proposed.end(), [&](TagType const& after) { return after.id == before.id; });
        if (before.kind != TagType::Enum || kept == proposed.end() || kept->kind != TagType::Enum)
            continue;
        for (std::size_t choice = 0; choice < before.enumValues.size(); ++choice)
        {
            TagType::EnumValue const& value = before.enumValues[choice];
            // A choice renamed from "Mild" to "Light" under the same identifier stays in a local
            // project but is dropped in a remote one.
            bool const stays = std::any_of(kept->enumValues.begin(), kept->enumValues.end(), [&](TagType::EnumValue const& offered) {
                return byName ? offered.name == value.name : offered.id == value.id;
            });
            if (stays)
                continue;
            // Datasets store a choice by its position, so both indices must come from the current
            // tag list, not from the proposed one.
            auto const held = std::count_if(project.descriptors.begin(), project.descriptors.end(),
                                            [&](auto const& descriptor) { return descriptor->tagValues.getEnum(tag) == choice; });
            dropped.push_back({value.name, before.name, std::size_t(held)});
        }
    }
    return dropped;
}

}    // namespace Ombrelix
