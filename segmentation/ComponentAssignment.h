#pragma once

#include "model/LayerDefinitions.h"
#include "sdk/image/LabelDataComponent.h"
#include "segmentation/ConnectedComponents.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

/// The rules of assigning connected components to labels. An assignment maps a component number to a label's
/// position in the active layer's list of `labelCount` labels; positions past the end count as unassigned, and
/// component 0 is the background.
namespace Ombrelix::ComponentAssignment {

/// How many components other than the background have a label.
int assignedCount(ComponentAssignments const& assignments, std::size_t labelCount);

/// Gives every component from 1 to `count` - 1 that has no label and is not locked the label at `position`.
void assignUnassignedTo(ComponentAssignments& assignments, ComponentAssignments const& locked, std::size_t labelCount, int count,
                        std::uint8_t position);

/// Gives every component that has no label and is not locked the position (by `positions`) of the label value that
/// its first voxel has in `values`, an image of the size of `components`.
void assignPreviousLabels(ComponentAssignments& assignments, ComponentAssignments const& locked, std::size_t labelCount,
                          ComponentImage const& components, ComponentImage const& values,
                          std::array<std::uint8_t, componentNumberCount> const& positions);

/// The label value each component number writes back, by the values of the labels at their positions; 0 for
/// components without a label.
std::array<std::uint8_t, componentNumberCount> labelValues(ComponentAssignments const& assignments, std::vector<std::uint8_t> const& valueAtPosition);

/// How the components show: the background hidden, components without a label in pale colours of the palette, the
/// others in their label's colour (the Background label's dark and in 2D only); `labels` are the active layer's.
std::map<int, LabelDataComponent::LabelConfig> labelConfigs(ComponentAssignments const& assignments, std::vector<PixelwiseLabelType> const& labels);

}    // namespace Ombrelix::ComponentAssignment
