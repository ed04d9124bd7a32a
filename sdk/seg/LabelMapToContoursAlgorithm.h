#pragma once

#include "sdk/algorithm/Algorithm.h"
#include "sdk/core/Parameter.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Ombrelix {

class SharedImageSet;

namespace Seg {

/// Traces the regions of given label values in a range of frames of an 8-bit, one-channel label map and adds the traced
/// contours to the label map's contour store (created when missing).
///
/// Every connected region of a label becomes one "Closed PolyLine" through the centres of its border pixels, made
/// by hand (creation mode 64), named after its label and numbered per frame ("Liver 1", "Liver 2", ...). With
/// "traceHoles" every hole of a region becomes a contour of label 0 ("Liver 1 hole 1") through the border pixels of
/// the hole itself, so that rasterising the frame again keeps the ring. The background value 0 is never traced.
/// With "simplify" the outlines are thinned with a tolerance of "divisionFactor" / 40 pixels; with "fitSplines"
/// the contours become "Closed Spline"s through those points. Only the first slice of volumes is traced.
/// Fails (`InvalidInput`) without a label map or for one that is not 8-bit with one channel; cancelling the progress ends the run
/// after the frame in work, keeping what was traced.
class LabelMapToContoursAlgorithm : public Algorithm
{
public:
    explicit LabelMapToContoursAlgorithm(SharedImageSet* labelMap);
    ~LabelMapToContoursAlgorithm() override;

    Parameter<int> firstFrame{"firstFrame", 0};
    Parameter<int> lastFrame{"lastFrame", 0};
    Parameter<std::vector<int>> labelValues{"labelValues", {}};
    Parameter<std::vector<std::string>> labelNames{"labelNames", {}};
    Parameter<bool> traceHoles{"traceHoles", true};
    Parameter<bool> simplify{"simplify", true};
    Parameter<bool> fitSplines{"fitSplines", false};
    Parameter<int> divisionFactor{"divisionFactor", 21};

    void compute() override;

private:
    SharedImageSet* m_labelMap;
};

}    // namespace Seg

}    // namespace Ombrelix
