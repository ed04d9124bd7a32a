/*
 * Holds the point size, smoothing and default colour as members and copies them into the uniforms
 * of the shared "fixedfunction" program. `enable` resets all three, so a setter has a lasting
 * effect only when called after it. Each setter stores its value and calls `apply`, which uploads
 * the whole set while the pipeline is enabled.
 */
#include "sdk/gl/FixedFunctionPipeline.h"

#include "sdk/gl/GlFunctions.h"
#include "sdk/gl/Program.h"
#include "sdk/gl/ViewState.h"

#include <algorithm>

namespace Ombrelix::GL {

void FixedFunctionPipeline::enable(ViewState const& view, int, void const*)
{
    QOpenGLFunctions_4_1_Core* const gl = functions();
    Program* const program = Program::shared("fixedfunction");
    if (!gl || !program || !program->bind())
        return;
    m_enabled = true;
    m_pointSize = 1.0;
    m_smooth = false;
    m_defaultColour = Eigen::Vector3d::Ones();
    // Without this the core profile ignores the size written by the vertex stage.
    gl->glEnable(GL_PROGRAM_POINT_SIZE);
    view.apply();
    program->setUniform("u_modelViewProjection", Eigen::Matrix4f(view.modelViewProjection().cast<float>()));
    apply();
}

void FixedFunctionPipeline::disable()
{
    // An `enable` that returned early left the flag false, so the matching call here changes no
    // OpenGL state.
    if (!m_enabled)
        return;
    m_enabled = false;
    if (Program* const program = Program::shared("fixedfunction"))
        program->release();
    if (QOpenGLFunctions_4_1_Core* const gl = functions())
        gl->glDisable(GL_PROGRAM_POINT_SIZE);
}

void FixedFunctionPipeline::setPointSize(double size)
{
    m_pointSize = std::max(size, 1.0);
    apply();
}

void FixedFunctionPipeline::enablePointSmoothing()
{
    m_smooth = true;
    apply();
}

void FixedFunctionPipeline::setDefaultColor(Eigen::Vector3d const& colour)
{
    m_defaultColour = colour;
    apply();
}

void FixedFunctionPipeline::apply()
{
    if (!m_enabled)
        return;
    Program* const program = Program::shared("fixedfunction");
    program->setUniform("u_pointSize", float(m_pointSize));
    program->setUniform("u_smooth", m_smooth ? 1 : 0);
    program->setUniform("u_defaultColour", Eigen::Vector3f(m_defaultColour.cast<float>()));
}

}    // namespace Ombrelix::GL
