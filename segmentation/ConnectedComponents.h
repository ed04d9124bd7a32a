#pragma once

#include "sdk/image/MemImage.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace Ombrelix {

using ComponentImage = TypedImage<std::uint8_t>;
/// Component number → label position of the active pixelwise layer.
using ComponentAssignments = std::map<std::uint8_t, std::uint8_t>;
/// Component numbers are 8-bit: 0 (the background) and at most 255 others.
constexpr int componentNumberCount = 256;

namespace ConnectedComponents {

/// The labelling keeps 32-bit voxel and run indices; larger frames are refused before it allocates.
constexpr std::int64_t maximumVoxelCount = 2147483646;

/// Regions of equal values (`equal(a, b)`), face-connected, kept when they have at least `minimumSize` voxels and
/// are among the `maximumCount` largest (no limit when negative; never more than 255). Kept regions are numbered
/// 1, 2, … in `output` by size, largest first, equal sizes in the order of their union–find roots (union by size over the
/// voxels in index order, each with its +x, +y, +z neighbours); all other voxels get 0. `equal` must be an equivalence.
/// Returns the kept count; `regionsOfMinimumSize` receives how many regions had the minimum size.
/// `output` must have the input's element count and be zero-filled. Throws std::invalid_argument for images of
/// different sizes or with several channels, std::length_error beyond `maximumVoxelCount` voxels, std::bad_alloc.
template <class Equal>
int compute(ComponentImage const& input, ComponentImage& output, Equal equal, int minimumSize, int maximumCount,
            std::int64_t* regionsOfMinimumSize = nullptr);

/// What an analysis works on, copied when it starts.
struct AnalysisInput
{
    std::unique_ptr<ComponentImage> image;
    int minimumSize = 1;
    /// N + 1 to keep the N largest components, else 251.
    int maximumCount = 251;
    /// Whether `maximumCount` is the user's limit (regions it drops are not reported as dropped for room).
    bool countLimitedByUser = false;
    /// By value: voxels of locked values join the background for connectivity and get reserved components.
    std::array<bool, componentNumberCount> locked{};
    /// Value → label position of the active layer; values without a label are missing.
    std::map<std::uint8_t, std::uint8_t> labelPositions;
};

struct AnalysisResult
{
    /// Components, background included; 0 when no region was kept.
    int count = 0;
    std::unique_ptr<ComponentImage> components;
    ComponentAssignments lockedAssignments;
    /// Regions of the minimum size dropped only because component numbers ran out (not by the user's limit).
    int droppedForRoom = 0;
};

/// The whole analysis: labelling with lock-aware equality, the region of the first 0 voxel and every dropped
/// voxel as component 0 (kept even when empty: no region is numbered 0), reserved components of locked values.
/// Throws as `compute` does.
AnalysisResult analyse(AnalysisInput const& input);

struct MappingResult
{
    /// Numbers in the image after renumbering; 0, the background, always counts as present.
    std::array<bool, componentNumberCount> present{};
    /// Old number → new number.
    std::array<std::uint8_t, componentNumberCount> renumbering{};

    /// Components after renumbering, the background included.
    int count() const;
};

/// Merges the numbers listed in `mapping` into their targets and closes the gaps of absent numbers, keeping 0 as 0
/// (present or not); `present` gives the numbers in use when the caller knows them.
MappingResult mapAndCompactComponents(ComponentImage& image, std::map<std::uint8_t, std::uint8_t> const& mapping,
                                      std::array<bool, componentNumberCount> const* present = nullptr);

/// Gives all voxels of each locked value one reserved component after the kept ones (dropping the smallest kept
/// components when numbers run out, `droppedForRoom` of them), compacts the numbers and updates `count`. Returns
/// reserved number → label position (0 for values without a label); empty, with nothing changed, without locked
/// values or for images of different sizes.
ComponentAssignments reassignLockedLabels(ComponentImage const& input, ComponentImage& output, int& count,
                                          std::array<bool, componentNumberCount> const& locked,
                                          std::map<std::uint8_t, std::uint8_t> const& labelPositions, int* droppedForRoom = nullptr);

/// The outcome of cutting components by a mask.
struct CutResult
{
    /// Components afterwards, the background included; unchanged when refused.
    int count = 0;
    /// Why nothing was cut; empty when the cut went through.
    std::string refusal;
};

/// Gives the part inside `mask` (non-zero) of every touched component, except the background and locked ones, a
/// new number of its own, then closes the gaps of components that moved over completely. Touched components lose
/// their assignments, the others and the locked ones follow their numbers. Refused, changing nothing, when the
/// mask does not fit or the new numbers would not fit into 8 bits.
CutResult cutByMask(ComponentImage& components, ComponentImage const& mask, int count, ComponentAssignments& assignments,
                    ComponentAssignments& locked);

struct LabelComponents
{
    /// Components, the background included.
    int count = 0;
    ComponentAssignments lockedAssignments;
};

/// Takes the label values of a frame as its components, numbered in value order with 0 kept as the background, and
/// binds the component of each locked value (`locked` by value) to its label's position in `valueAtPosition`; a
/// locked label without voxels has no component, unless it is the background.
LabelComponents componentsFromLabels(ComponentImage& labels, std::vector<std::uint8_t> const& valueAtPosition,
                                     std::array<bool, componentNumberCount> const& locked);

/// A plane over a component image: its signed distance at voxel (0, 0, 0) and the change of that distance per voxel
/// step along x, y and z.
struct VoxelPlane
{
    double origin = 0.0;
    Eigen::Vector3d step = Eigen::Vector3d::Zero();
};

struct PlaneSplit
{
    /// Components afterwards, the background included.
    int count = 0;
    /// Whether component numbers ran out, leaving some components whole.
    bool incomplete = false;
};

/// Gives the part on the negative side of the plane of every component that lies on both sides, except the
/// background and the `locked` numbers, a new number of its own, then closes the gaps of the numbers.
PlaneSplit splitAlongPlane(ComponentImage& components, VoxelPlane const& plane, std::set<std::uint8_t> const& locked);

/// Assignments for a new component image: each component takes the assignment of the old component under its first
/// voxel. Background stays unassigned; none for images of different sizes.
ComponentAssignments carriedOver(ComponentImage const& fresh, ComponentImage const& old, ComponentAssignments const& assignments);

namespace Detail {

/// Value → the smallest value equal to it: the labelling compares these instead of calling the predicate.
using ValueClasses = std::array<std::uint8_t, componentNumberCount>;

/// Value classes of an equivalence `equal` on the 256 values.
template <class Equal>
ValueClasses valueClasses(Equal equal)
{
    ValueClasses classes;
    for (int v = 0; v < componentNumberCount; ++v)
    {
        int first = 0;
        while (first < v && !equal(std::uint8_t(first), std::uint8_t(v)))
            ++first;
        classes[std::size_t(v)] = std::uint8_t(first);
    }
    return classes;
}

/// `compute` with the predicate replaced by value classes.
int label(ComponentImage const& input, ComponentImage& output, ValueClasses const& classes, int minimumSize, int maximumCount,
          std::int64_t* regionsOfMinimumSize);

}    // namespace Detail

template <class Equal>
int compute(ComponentImage const& input, ComponentImage& output, Equal equal, int minimumSize, int maximumCount,
            std::int64_t* regionsOfMinimumSize)
{
    return Detail::label(input, output, Detail::valueClasses(equal), minimumSize, maximumCount, regionsOfMinimumSize);
}

}    // namespace ConnectedComponents
}    // namespace Ombrelix
