/*
 * Turns a group of saved settings into one dataset filter function. The three plain parameters are
 * read first, then the tag filter is loaded and checked against the project's tag types, and only
 * then are the parts combined. A failure at any of these stages ends in an empty function.
 */
#include "widgets/DatabaseFilterSettings.h"

#include "model/Project.h"
#include "sdk/core/Properties.h"
#include "widgets/TagFilterState.h"

#include <string>

namespace Ombrelix {

namespace {

// The choices of the annotation and comment filters that keep only one kind of dataset.
constexpr int onlyWith = 1;
constexpr int onlyWithout = 2;

}    // namespace

DatasetFilterFunction filterFunctionFromProperties(Project const& project, Properties const* settings)
{
    std::string text;
    int annotationFilter = 0;
    int commentFilter = 0;
    if (!settings || !settings->param("textFilter", text) || !settings->param("annotationFilter", annotationFilter) ||
        !settings->param("commentFilter", commentFilter))
        return {};

    TagFilterState tagFilter;
    if (Properties const* group = settings->subProperties("tagFilter"))
        tagFilter.configure(group);
    std::vector<TagType> const& tagTypes = project.tagSystem().tagTypes();
    if (!tagFilter.isValid(tagTypes))
        return {};
    TagFilterState::MatchFunction tagMatch = tagFilter.matchFunction(tagTypes);
    if (!tagMatch)
        return {};

    // Each choice becomes two flags, for datasets with and without the thing: 1 gives true and
    // false, 2 gives false and true, 0 gives true twice.
    return filterFunctionFromParameters(annotationFilter != onlyWithout, annotationFilter != onlyWith,
                                        commentFilter != onlyWithout, commentFilter != onlyWith,
                                        QString::fromStdString(text), std::move(tagMatch), {});
}

}    // namespace Ombrelix
