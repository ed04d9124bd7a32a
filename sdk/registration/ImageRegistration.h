#pragma once

#include "sdk/algorithm/Algorithm.h"
#include "sdk/core/Properties.h"

#include <string>

namespace Ombrelix {

class SharedImageSet;

/// Aligns a moving image set with a fixed one; the result stays in the moving set (its placement or its deformation).
///
/// Configured with a group whose "Mode" picks the method and whose sub-group of that name holds the method's
/// settings (an empty "SimilarityMeasureFactory" group is accepted and ignored):
/// - "Linear": `LinearRegistration` (rigid or affine, Mattes mutual information); it places the moving set anew.
/// - "Demons": the diffeomorphic Demons method over a pyramid; it leaves a dense deformation on the moving set.
/// Both sets must hold one image each of the same dimension; otherwise, and for an unknown mode, `compute()` fails
/// with `InvalidInput` and nothing changes.
class ImageRegistration : public Algorithm
{
public:
    /// `transformationModel`: 0 for a linear transformation, 3 for a dense deformation (the method of "Mode" decides;
    /// the value is kept for callers that read it back). `startFromCurrentPose`: the moving set's placement is the
    /// starting point (always the case here).
    ImageRegistration(SharedImageSet* fixed, SharedImageSet* moving, int transformationModel = 0, bool startFromCurrentPose = true);

    void configure(Properties const* properties) override;
    void configuration(Properties* properties) const override;
    void compute() override;

    std::string const& mode() const { return m_mode; }
    int transformationModel() const { return m_transformationModel; }

private:
    SharedImageSet* m_fixed;
    SharedImageSet* m_moving;
    int m_transformationModel;
    std::string m_mode = "Linear";
    Properties m_settings;
};

}    // namespace Ombrelix
