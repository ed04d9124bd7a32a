#pragma once

#include "sdk/algorithm/Algorithm.h"

namespace Ombrelix {

class SharedImageSet;

/// A first guess for registration: moves the moving set (every frame) so that the centre of its intensity moments
/// lies on the fixed image's. Intensities below the image's minimum count as zero weight; an image without weight
/// fails with `InvalidInput` and is left where it was.
class RegistrationInitAlgorithm : public Algorithm
{
public:
    RegistrationInitAlgorithm(SharedImageSet const* fixed, SharedImageSet* moving);

    void compute() override;

private:
    SharedImageSet const* m_fixed;
    SharedImageSet* m_moving;
};

}    // namespace Ombrelix
