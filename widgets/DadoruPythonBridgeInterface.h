#pragma once

#include <memory>
#include <string>

namespace Ombrelix {

class DataDescriptor;
class SharedImageSet;

/// The application's Python bridge, loaded at start-up when Python is available: it runs a user's Python script on
/// an image and its label map and hands back the label map the script made.
///
/// A script defines `process(image, labels, info)`. `image` is a numpy array with the axes (frame, slice, row,
/// column) and a fifth axis of channels when the image has several; `labels` is the label map as an unsigned 8-bit
/// array with the first four axes, or None; `info` is a dict with "name" and, when the image carries them, "id" and
/// "projectDir". It returns an array with the axes (frame, slice, row, column) of integer values from 0 to 255, or
/// None. Each frame of the returned label map takes the spacing and placement of the image's frame of that index.
///
/// Failures (no image, a script that cannot be read, lacks `process` or raises, a result that is no label map) are
/// thrown as `std::runtime_error` with the Python error's text. The bridge may be called from any thread.
class DadoruPythonBridgeInterface
{
public:
    virtual ~DadoruPythonBridgeInterface() = default;

    /// Loads the script (UTF-8 path), keeps it for `runLoadedScript` and runs it. Null when the script returns None.
    virtual std::unique_ptr<SharedImageSet> runScriptFile(std::string const& scriptPath, SharedImageSet* image,
                                                          SharedImageSet* labels, DataDescriptor* descriptor) = 0;
    /// Runs the script loaded by the last `runScriptFile` again.
    virtual std::unique_ptr<SharedImageSet> runLoadedScript(SharedImageSet* image, SharedImageSet* labels, DataDescriptor* descriptor) = 0;
};

/// The entry of a bridge library, exported as "createPythonBridge": a new bridge for the caller, or null. The
/// caller holds the interpreter's guard while it calls it.
using CreatePythonBridgeFunction = DadoruPythonBridgeInterface*();

}    // namespace Ombrelix
