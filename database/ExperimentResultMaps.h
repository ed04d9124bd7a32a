#pragma once

#include "database/ExperimentsScreenRules.h"
#include "model/Experiments.h"

#include <QStringList>

#include <cstddef>
#include <memory>

namespace Ombrelix {

class DataDescriptor;
class Project;
class SharedImageSet;

namespace Database {

/// The label maps the Experiments screen shows over a dataset's image: the experiment's result, the manual label
/// map of the experiment's layer (ground truth) and their difference (0 both background, 2 the same label, 1
/// different), each with the layer's label names and colours.
class ExperimentResultMaps
{
public:
    /// Loads the maps of a dataset whose image is `image`. False, with all maps released, when the result file
    /// cannot be read or does not fit the image (changed on disk). A manual label map that is missing or does not
    /// fit leaves the ground truth and the difference out.
    bool load(Project const& project, Experiments::Experiment const& experiment, std::size_t layerIndex, DataDescriptor const& dataset,
              SharedImageSet const& image);
    void clear();

    /// The map a selector entry names; null when it is not loaded.
    SharedImageSet* labelMap(ShownLabelMap which) const;
    bool hasGroundTruth() const { return m_groundTruth != nullptr; }
    /// The selector entries for the maps loaded.
    QStringList choices() const { return resultDisplayChoices(hasGroundTruth()); }
    /// Shows the same frame in every map.
    void focusFrame(int frame) const;

private:
    std::unique_ptr<SharedImageSet> m_result;
    std::unique_ptr<SharedImageSet> m_groundTruth;
    std::unique_ptr<SharedImageSet> m_difference;
};

}    // namespace Database
}    // namespace Ombrelix
