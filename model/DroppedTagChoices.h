#pragma once

#include "model/TagSystem.h"

#include <QString>

#include <cstddef>
#include <vector>

namespace Ombrelix {

class Project;

/// A choice of an enum tag that a proposed tag list drops while it keeps the tag.
struct DroppedTagChoice
{
    QString choice;
    QString tag;
    /// How many datasets hold the choice; a dataset whose value was never set holds the first one.
    std::size_t datasets = 0;
};

/// The choices that `proposed` drops from the project's enum tags it keeps, in tag and choice order. Choices are
/// followed by identifier, except in a remote project: its server keeps values by their names, so there a choice whose
/// name `proposed` no longer offers counts as dropped, a renamed one too. Such a change is refused while a dataset
/// holds a dropped choice, since the dataset's value would silently read as another.
std::vector<DroppedTagChoice> droppedTagChoices(Project const& project, std::vector<TagType> const& proposed);

}    // namespace Ombrelix
