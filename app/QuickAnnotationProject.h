#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace Ombrelix {
class Project;
}

namespace Ombrelix::Dadoru::QuickAnnotation {

/// How long the download of a configuration given as an address may take.
constexpr std::chrono::seconds configurationDownloadTimeout{30};

/// The throw-away in-memory project of quick annotation, its first pixelwise layer active. Its layers, labels and
/// tags come from `configuration`, tested in this order:
/// - text that begins with "http://" or "https://" (any case): the address of a project in the server's JSON form,
///   fetched within `downloadTimeout`;
/// - text that begins with "{": the project in the server's JSON form itself;
/// - text that ends with ".json" (any case): a file holding the server's JSON form (when no such file exists, the
///   text itself is parsed as JSON);
/// - text that ends with ".xml" (any case): a local project's project.xml, of which the layers and tag types count.
/// Without a configuration: one layer "dummy layer" with the labels "Label 1" to "Label 19".
/// Throws std::runtime_error with the message for the user.
std::unique_ptr<Project> createProject(std::optional<std::string> const& configuration,
                                       std::chrono::seconds downloadTimeout = configurationDownloadTimeout);

/// Whether `project` is quick annotation's own, made without a configuration: its labels only number the values.
bool hasNumberedLabels(Project const& project);

}    // namespace Ombrelix::Dadoru::QuickAnnotation
