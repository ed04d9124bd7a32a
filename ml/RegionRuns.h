#pragma once

#include <QString>

#include <memory>

class QWidget;

namespace Ombrelix {

class DataDescriptor;
class SharedImageSet;
struct RegionOfInterest;

/// Runs of an external labelling algorithm on one dataset, restricted to its region of interest: the algorithm sees
/// the cropped image and labels, and its output is merged back into a full-size copy of the labels, so that labels
/// outside the region stay. Each run returns the new label map (null when the algorithm produced nothing) or throws
/// std::runtime_error with the text the user sees; the caller's image and labels are left as they were. The runs
/// need no widget: the experiments call them for every dataset of a run.
namespace Utils {

/// Runs a Python script's `process` through the Python bridge (both must be present; the caller checks). The
/// interpreter's guard is held for the whole call.
std::unique_ptr<SharedImageSet> runPythonScript(QString const& scriptPath, SharedImageSet& image, SharedImageSet& labels,
                                                DataDescriptor& descriptor, RegionOfInterest const& region, QWidget* parent);

/// Runs a workspace file (".oxw") on copies of the image and labels, registered as "image" and "label"; the last
/// image set the workspace outputs is the label map, else the labels copy as the workspace left it. `allowScripts` answers, for the whole run, whether entries that
/// run code may run (the user chose the file). Paths in the workspace resolve against its folder; the process's
/// working folder is never changed. Workspace runs do not overlap. With a GUI on the calling thread the execution
/// runs in the background behind a progress dialog over `parent`.
std::unique_ptr<SharedImageSet> runWorkspace(QString const& workspacePath, SharedImageSet& image, SharedImageSet& labels, RegionOfInterest const& region,
                                             QWidget* parent, bool allowScripts);

/// Predicts with the model of a configuration file (".yaml"). A model that cannot be made or run throws the text to
/// show: the caller shows it once.
std::unique_ptr<SharedImageSet> runPixelwiseModel(QString const& modelPath, SharedImageSet& image, SharedImageSet& labels, RegionOfInterest const& region);

}    // namespace Utils
}    // namespace Ombrelix
