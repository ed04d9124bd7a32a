#pragma once

#include <Eigen/Core>

namespace Ombrelix::GL {

struct ViewState;

/// The old fixed-function way of drawing vertex buffers, for code written against it: between `enable` and
/// `disable` the buffers drawn (`VertexBuffer::draw`) appear in the view's matrices, points at the set size (smoothed
/// into discs on request), in their per-vertex colours multiplied by the default colour (white unless set), so a
/// buffer that carries positions only comes out in the default colour. One instance per context:
/// `InstanceManagerBase::lookup<FixedFunctionPipeline>()`.
class FixedFunctionPipeline
{
public:
    /// Binds the pipeline's program for the view; the shader selection and the transparency object are kept for
    /// callers of the original interface (0 and null are the only ones used). Resets size, smoothing and colour.
    void enable(ViewState const& view, int shaderSelection = 0, void const* transparency = nullptr);
    void disable();
    bool isEnabled() const { return m_enabled; }

    /// Diameter of drawn points in pixels.
    void setPointSize(double size);
    /// Points become round discs with a soft one-pixel rim.
    void enablePointSmoothing();
    void setDefaultColor(Eigen::Vector3d const& colour);

private:
    void apply();

    bool m_enabled = false;
    double m_pointSize = 1.0;
    bool m_smooth = false;
    Eigen::Vector3d m_defaultColour = Eigen::Vector3d::Ones();
};

}    // namespace Ombrelix::GL
