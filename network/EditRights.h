#pragma once

#include "network/ProjectEndpoints.h"

#include <array>

namespace Ombrelix::Network {

/// The edits of a project that a labels server grants by right. Every place that enables or refuses one of them
/// asks `mayEdit`, so that the client reads a right as the server does; the Database screen alone has rules of its
/// own (tags, names and comments with the right to edit the datasets, the read-only flag with the right to change
/// the configuration), and a change the server then refuses is reported by the request.
enum class Edit
{
    Comments,
    Tags,
    Name,
    ReadOnly,
    Grouping,
    Delete,
    LabelMaps,
    Landmarks,
    Settings,
    AddData,
    /// The Export screen's options, which a remote project keeps in its server metadata.
    ExportOptions,
};

inline constexpr std::array<Edit, 11> allEdits{Edit::Comments,  Edit::Tags,      Edit::Name,     Edit::ReadOnly, Edit::Grouping,     Edit::Delete,
                                               Edit::LabelMaps, Edit::Landmarks, Edit::Settings, Edit::AddData,  Edit::ExportOptions};

/// True when one of the rights that allow `edit` is among `rights`. Local and in-memory projects hold every right.
bool mayEdit(ProjectPermissions const& rights, Edit edit);

/// A short English name of the edit ("comments", "label maps", ...), for logs and test output.
char const* editName(Edit edit);

}    // namespace Ombrelix::Network
