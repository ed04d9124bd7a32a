#pragma once

#include <memory>
#include <string>
#include <vector>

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

    /// Runs an export pre-processing script: the file is run afresh in a namespace of its own, then its
    /// `process(input, labels)` is called. `input` is the image as a numpy array with the axes (frame, slice, row,
    /// column) and a fifth axis of channels when the image has several; `labels` the label map as an unsigned 8-bit
    /// array with four axes, or None. `process` returns a tuple or list; each entry that is an array with four or five
    /// such axes of a supported type (8, 16 or 32-bit integers, float; 64-bit values are narrowed when they fit) comes
    /// back as an image set whose frame i takes the spacing and placement of input frame i (the last one beyond its
    /// count), the second entry as a label map. Other entries come back null; a result that is no tuple or list gives
    /// an empty list. Errors of the script or of Python are thrown as `std::runtime_error`.
    virtual std::vector<std::unique_ptr<SharedImageSet>> runPreprocessingScript(std::string const& scriptPath, SharedImageSet const& input,
                                                                                SharedImageSet const* labels) = 0;
};

/// The entry of a bridge library, exported as "createPythonBridge": a new bridge for the caller, or null. The
/// caller holds the interpreter's guard while it calls it.
using CreatePythonBridgeFunction = DadoruPythonBridgeInterface*();

}    // namespace Ombrelix
