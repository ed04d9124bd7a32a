#pragma once

#include "sdk/image/DataPointer.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/algorithm/Algorithm.h"
#include "sdk/core/Parameter.h"
#include "sdk/core/Properties.h"
#include "sdk/core/Signal.h"
#include "segmentation/PropagationDirection.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace Ombrelix {

class DataSet;
class DemonsRegistration;
class GlDenseDeformation;
class SharedImageSet;

/// Carries the labels of the focused frame of a multi-frame dataset to its other frames: by image registration of
/// the reference frame onto each target frame (tracking), by registering two labelled frames' label maps once and
/// scaling the deformation for the frames between them (interpolation), or interpolation followed by tracking.
///
/// Works on the active pixelwise layer's label map, or on the active geometric-annotation layer (the data kind can
/// be chosen when the dataset has both). Writes into the dataset's working layer data, moves the image's focus along
/// and emits `framePropagated` after each frame it writes. Status: -1 nothing could be done or a parameter was
/// refused, 0 success, 1 the start frame had no data (annotations) or annotations were to be interpolated, 2 none of
/// the selected labels could be propagated, 8 cancelled (also when the dataset went during the run).
class DataSetPropagationAlgorithm : public Algorithm
{
public:
    enum class PropagationAlgorithm : int
    {
        Tracking = 0,
        Interpolation = 1,
        InterpolationAndTracking = 2,
    };
    using PropagationDirection = Ombrelix::PropagationDirection;
    enum class PropagationMode : int
    {
        AllSubsequentFrames = 0,
        UpdateReference = 1,
        UntilNextLabelled = 2,
        UntilEndFrame = 3,
    };
    enum class DataKind : int
    {
        LabelMap = 0,
        GeometricAnnotations = 1,
    };
    static constexpr int statusCancelled = 8;
    static constexpr int statusNoPropagation = 2;

    using HasData = std::function<bool(std::size_t frame)>;
    using Writer = std::function<void(GlDenseDeformation const& deformation, int from, int to)>;

    /// The label indices name entries of `labelValues` (the active pixelwise layer's label values in layer order);
    /// `locked` flags label values that are never overwritten. Both are copied.
    DataSetPropagationAlgorithm(DataSet* dataSet, std::vector<std::size_t> labelIndices, std::array<bool, 256> const& locked,
                                std::vector<std::uint8_t> labelValues);
    ~DataSetPropagationAlgorithm() override;

    /// Chooses the layer from the dataset: its active pixelwise layer, else its active geometric-annotation layer.
    void configureFromDataset(DataSet* dataSet);
    /// Chooses the kind of data explicitly; false (nothing changed) when the dataset lacks that layer.
    bool setDataKind(DataKind kind);
    DataKind dataKind() const { return m_kind; }

    void compute() override;

    Properties makeRegistrationParameters() const;
    std::vector<std::size_t> const& propagatedFrames() const { return m_propagatedFrames; }

    Signal<> framePropagated;

    Parameter<PropagationAlgorithm> algorithm{"algorithm", PropagationAlgorithm::InterpolationAndTracking};
    Parameter<PropagationDirection> propagationDir{"propagationDir", PropagationDirection::Forward};
    Parameter<PropagationMode> propagationMode{"propagationMode", PropagationMode::UpdateReference};
    Parameter<int> numLevels{"numLevels", 3};
    Parameter<int> minLevel{"minLevel", 1};
    Parameter<int> halfKernelSize{"halfKernelSize", 3};
    Parameter<int> maxIterations{"maxIterations", 50};
    Parameter<bool> verbose{"verbose", false};
    Parameter<int> numLevelsInterpolation{"numLevelsInterpolation", 8};
    Parameter<int> minLevelInterpolation{"minLevelInterpolation", 1};
    Parameter<int> halfKernelSizeInterpolation{"halfKernelSizeInterpolation", 3};
    Parameter<int> maxIterationsInterpolation{"maxIterationsInterpolation", 100};
    Parameter<int> endFrameForwards{"endFrameForwards", 0};
    Parameter<int> endFrameBackwards{"endFrameBackwards", 0};

    /// The pass driver of both kinds: runs the passes of the configured direction from `startFrame` and returns the
    /// frames written, in order.
    std::vector<std::size_t> propagate(SharedImageSet* reference, SharedImageSet* target, HasData const& hasData,
                                       Writer const& write, int startFrame);

private:
    class Pass;

    bool parametersValid() const;
    /// The dataset's image or the label map being propagated was destroyed during the run.
    bool setsGone() const;
    void propagateLabelMap(SharedImageSet* reference, SharedImageSet* target);
    void propagateAnnotations(SharedImageSet* reference, SharedImageSet* target);

    DataSet* m_dataSet = nullptr;
    DataPointer<SharedImageSet> m_image;
    DataPointer<SharedImageSet> m_labelMap;
    std::vector<std::size_t> m_labelIndices;
    std::array<bool, 256> m_locked{};
    std::vector<std::uint8_t> m_labelValues;
    DataKind m_kind = DataKind::LabelMap;
    bool m_hasLayer = false;
    std::vector<std::size_t> m_propagatedFrames;
    std::unique_ptr<DemonsRegistration> m_registration;
};

}    // namespace Ombrelix
