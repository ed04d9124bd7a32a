#pragma once

#include <optional>
#include <string>
#include <variant>

namespace Ombrelix::Dadoru::Args {

/// Open a local project folder or a remote project URL; without a path the most recent project.
struct OpenProjectCommand
{
    std::optional<std::string> projectPath;
    std::optional<std::string> datasetId;
    /// Screen to show first: 0 Database, 1 Annotation, 2 Experiments, 3 Export.
    std::optional<int> defaultTab;
};

/// Annotate one file in quick-annotation mode.
struct AnnotateCommand
{
    std::optional<std::string> imageFile;
    std::optional<std::string> segmentationFile;
    std::optional<std::string> projectConfiguration;
    /// Where the annotations are written when quick annotation is closed.
    std::optional<std::string> exportPath;
};

/// Export the training data of a local project without a window.
struct ExportCommand
{
    std::string projectPath;
    std::string outputFolder;
    /// Export options file used instead of the options stored in the project.
    std::optional<std::string> configuration;
    /// The pre-processing script that the options name may run.
    bool allowScripts = false;
};

struct NoCommand
{
};

using Command = std::variant<OpenProjectCommand, AnnotateCommand, ExportCommand, NoCommand>;

}    // namespace Ombrelix::Dadoru::Args
