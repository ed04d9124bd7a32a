/*
 * Lets a Python script swap the images and labels of an export for its own. Permission, bridge and
 * input are checked first, then the script runs and the returned pair is checked. The error
 * returns all come before the first assignment to the caller's pointers, so a refused result
 * leaves both sets in place.
 */
#include "export/ExportScript.h"

#include "sdk/image/SharedImageSet.h"
#include "sdk/seg/LabelMap.h"
#include "utils/DadoruPythonBridgeInterface.h"
#include "utils/Utils.h"

#include <fmt/format.h>

#include <exception>
#include <vector>

namespace Ombrelix::Export {

namespace {

/// The script hands back voxels only: the set it replaces lends its properties and components.
void takeDescriptionOf(SharedImageSet const& previous, SharedImageSet& replacement)
{
    replacement.properties() = previous.properties();
    replacement.components().copyFrom(previous.components());
}

}    // namespace

Utils::Expected<void> runPreprocessingScript(ScriptRequest const& request, DadoruPythonBridgeInterface* bridge,
                                             std::unique_ptr<SharedImageSet>& image, std::unique_ptr<SharedImageSet>& labelMap)
{
    if (!request.allowScripts)
        return Utils::makeUnexpected(fmt::format("The export options ask to run the Python script '{}', but running scripts was not "
                                                 "allowed for this export. The script was not run.",
                                                 request.scriptPath));
    if (!bridge)
        return Utils::makeUnexpected(fmt::format("The export options ask to run the Python script '{}', but Python is not available. "
                                                 "The script was not run.",
                                                 request.scriptPath));
    // Without images there is nothing to process, which counts as success, unlike the two refusals
    // above.
    if (!image)
        return {};

    std::vector<std::unique_ptr<SharedImageSet>> returned;
    try
    {
        returned = bridge->runPreprocessingScript(request.scriptPath, *image, labelMap.get());
    }
    catch (std::exception const& e)
    {
        return Utils::makeUnexpected(std::string(e.what()));
    }
    // The second set is required even when no label map was passed in.
    if (returned.size() != 2 || !returned[0] || !returned[1])
        return Utils::makeUnexpected(std::string("Python algorithm must return a pair of images and labels"));
    if (request.checkLabelMap)
        if (Seg::LabelValidity const validity = Seg::isCompatibleLabelMap(*returned[0], *returned[1], true); validity != Seg::LabelValidity::Valid)
            return Utils::makeUnexpected("Invalid Python output: " + Utils::validityToError(validity).toStdString());

    // Has to come before the move, which destroys the old set and its properties with it.
    takeDescriptionOf(*image, *returned[0]);
    image = std::move(returned[0]);
    // Without an earlier label map the returned labels are dropped here, though they had to pass
    // the checks above.
    if (labelMap)
    {
        takeDescriptionOf(*labelMap, *returned[1]);
        labelMap = std::move(returned[1]);
        // By now `image` holds the script's images, so the labels are fitted to those and not to
        // the input.
        if (request.checkLabelMap)
            Seg::ensureCompatibleLabelMap(*image, *labelMap);
    }
    return {};
}

}    // namespace Ombrelix::Export
