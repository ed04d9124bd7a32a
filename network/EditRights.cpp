#include "network/EditRights.h"

#include <iterator>

namespace Ombrelix::Network {

namespace {

using Right = bool ProjectPermissions::*;

struct EditRule
{
    Edit edit;
    char const* name;
    /// Any one of these rights allows the edit (null: none further).
    Right anyOf[2];
};

// The server's rules: comments, tags and the dataset's viewer settings go with annotating or with editing the
// records; a dataset's name, read-only flag and grouping only with editing the records; the project's metadata (where
// the export options are kept) with annotating or with changing the settings.
constexpr EditRule editRules[] = {
    {Edit::Comments, "comments", {&ProjectPermissions::canAnnotate, &ProjectPermissions::canEditData}},
    {Edit::Tags, "tags", {&ProjectPermissions::canAnnotate, &ProjectPermissions::canEditData}},
    {Edit::Name, "name", {&ProjectPermissions::canEditData}},
    {Edit::ReadOnly, "read-only", {&ProjectPermissions::canEditData}},
    {Edit::Grouping, "grouping", {&ProjectPermissions::canEditData}},
    {Edit::Delete, "delete", {&ProjectPermissions::canDeleteData}},
    {Edit::LabelMaps, "label maps", {&ProjectPermissions::canAnnotate}},
    {Edit::Landmarks, "landmarks", {&ProjectPermissions::canAnnotate}},
    {Edit::Settings, "settings", {&ProjectPermissions::canEditConfig}},
    {Edit::AddData, "add data", {&ProjectPermissions::canAddData}},
    {Edit::ExportOptions, "export options", {&ProjectPermissions::canAnnotate, &ProjectPermissions::canEditConfig}},
};

constexpr bool rulesInEditOrder()
{
    for (std::size_t i = 0; i < std::size(editRules); ++i)
        if (editRules[i].edit != allEdits[i] || static_cast<std::size_t>(allEdits[i]) != i)
            return false;
    return std::size(editRules) == allEdits.size();
}
static_assert(rulesInEditOrder(), "one rule per edit, in the order of the enumeration");

EditRule const& ruleOf(Edit edit)
{
    return editRules[static_cast<std::size_t>(edit)];
}

}    // namespace

bool mayEdit(ProjectPermissions const& rights, Edit edit)
{
    for (Right right : ruleOf(edit).anyOf)
        if (right && rights.*right)
            return true;
    return false;
}

char const* editName(Edit edit)
{
    return ruleOf(edit).name;
}

}    // namespace Ombrelix::Network
