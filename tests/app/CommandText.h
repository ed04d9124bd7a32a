#pragma once

#include "app/Command.h"

#include <optional>
#include <string>
#include <type_traits>
#include <variant>

namespace Ombrelix::AppTests {

/// A command as one line of text, so that tables can state the whole expected command at once.
inline std::string commandText(Dadoru::Args::Command const& command)
{
    auto field = [](char const* name, auto const& value) {
        std::string text = std::string(" ") + name + "=";
        if (!value)
            return text + "-";
        if constexpr (std::is_same_v<std::decay_t<decltype(*value)>, int>)
            return text + std::to_string(*value);
        else
            return text + "[" + *value + "]";
    };
    using namespace Dadoru::Args;
    if (auto const* open = std::get_if<OpenProjectCommand>(&command))
        return "open-project" + field("path", open->projectPath) + field("dataset", open->datasetId) +
               field("tab", open->defaultTab);
    if (auto const* annotate = std::get_if<AnnotateCommand>(&command))
        return "annotate" + field("image", annotate->imageFile) + field("seg", annotate->segmentationFile) +
               field("project", annotate->projectConfiguration) + field("export", annotate->exportPath);
    if (auto const* exportData = std::get_if<ExportCommand>(&command))
        return "export [" + exportData->projectPath + "] [" + exportData->outputFolder + "]" +
               field("config", exportData->configuration) + (exportData->allowScripts ? " allow-scripts" : "");
    return "none";
}

}    // namespace Ombrelix::AppTests
