#pragma once

#include "sdk/core/Expected.h"
#include "sdk/gl/Program.h"

#include <Eigen/Core>

#include <memory>
#include <string>

namespace Ombrelix::GL {

class Texture;

/// A fragment program run once for every texel of a 2D or 3D texture, which receives the results.
///
/// Loader contract for the fragment text: the version line and the defines are put in front of it; the fragment
/// stage receives `in vec3 v_texCoord` (the normalised texture coordinate of the output texel's centre, its third
/// coordinate that of the slice) and writes `out vec4 fragColor`. Outputs must be colour-renderable (RGBA32F, R32F,
/// RGBA8, ...).
class ImageProgram
{
public:
    /// Compiles in the current context; the error carries the compiler's log.
    static Utils::Expected<std::unique_ptr<ImageProgram>> create(std::string const& fragment, std::string const& defines = {});

    /// The program, to set uniforms between `enable` and `disable`.
    Program& program() { return *m_program; }
    bool enable();
    void disable();

    /// Whether each computation first clears the output to `colour`.
    void setClearOutputEnabled(bool enabled, Eigen::Vector4f const& colour = Eigen::Vector4f::Zero());
    /// Binds a texture to a unit and names the unit in the sampler uniform.
    void bindImage(char const* sampler, Texture const& texture, int unit);
    /// Unbinds the texture units `bindImage` used; with `resetUnit` the active unit goes back to 0.
    void unbindImages(bool resetUnit);

    /// Runs the enabled program over every texel of level 0 of `output`, slice by slice. Restores the framebuffer,
    /// viewport and blending it found.
    Utils::Expected<void> compute(Texture& output);

private:
    explicit ImageProgram(std::unique_ptr<Program> program);

    std::unique_ptr<Program> m_program;
    bool m_clearOutput = false;
    Eigen::Vector4f m_clearColour = Eigen::Vector4f::Zero();
    int m_boundUnits = 0;
};

}    // namespace Ombrelix::GL
