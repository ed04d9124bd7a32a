#pragma once

#include "sdk/core/Expected.h"

#include <memory>
#include <string>

namespace Ombrelix {

class DadoruPythonBridgeInterface;
class SharedImageSet;

namespace Export {

/// What the export passes to its Python pre-processing step.
struct ScriptRequest
{
    /// The script file (UTF-8 path); it defines `process(input, labels)` returning the pair (images, labels).
    std::string scriptPath;
    /// Scripts named by an options file run only when the caller explicitly allows it (a command-line flag, a
    /// question on screen); otherwise the step fails without running anything.
    bool allowScripts = false;
    /// Whether the returned labels must fit the returned images, and are then made to fit them exactly (not for
    /// tags, whose labels are 1 x 1 x 1 images and are taken as returned).
    bool checkLabelMap = true;
};

/// Runs the pre-processing script on copies of `image` and `labelMap` (which may be null) through `bridge` and takes
/// over the pair it returns: the images replace `image`; when there was a label map, the returned labels replace it.
/// The returned sets keep the properties and components of the sets they replace. Nothing is run and nothing changes
/// when `bridge` is null (no Python).
/// Errors: scripts not allowed; "Python algorithm must return a pair of images and labels"; "Invalid Python output: "
/// with the reason the labels do not fit; the message of an exception raised by the script or Python.
Utils::Expected<void> runPreprocessingScript(ScriptRequest const& request, DadoruPythonBridgeInterface* bridge,
                                             std::unique_ptr<SharedImageSet>& image, std::unique_ptr<SharedImageSet>& labelMap);

}    // namespace Export
}    // namespace Ombrelix
