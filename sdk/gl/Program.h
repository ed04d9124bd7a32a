#pragma once

#include "sdk/core/Expected.h"

#include <Eigen/Core>

#include <cstddef>
#include <memory>
#include <string>

class QOpenGLShaderProgram;

namespace Ombrelix::GL {

/// A linked GLSL program (4.1 core) of one context.
class Program
{
public:
    /// Shader texts; the geometry stage is optional (empty).
    struct Sources
    {
        std::string vertex;
        std::string geometry;
        std::string fragment;
    };

    /// Reads the shader texts kept as resources ":/ombrelix/shaders/<name>.vert", ".geom" (optional) and ".frag".
    static Utils::Expected<Sources> loadSources(std::string const& name);
    /// Compiles and links in the current context; the error names the failing stage and carries the compiler's log.
    static Utils::Expected<std::unique_ptr<Program>> create(Sources const& sources);
    /// The current context's program built from the resources of `name`, built on first use; null, after logging
    /// the reason once, when it does not build or no context is current. `defines` (lines such as "#define MODE 1\n")
    /// go into every stage after its version line: each different text makes a program of its own.
    static Program* shared(std::string const& name, std::string const& defines = {});
    /// How many programs `shared` has built (or failed to build) in the current context; 0 without one.
    static std::size_t sharedCount();

    ~Program();
    Program(Program const&) = delete;
    Program& operator=(Program const&) = delete;

    bool bind();
    void release();

    void setUniform(char const* name, int value);
    void setUniform(char const* name, float value);
    void setUniform(char const* name, Eigen::Vector3i const& value);
    void setUniform(char const* name, Eigen::Vector2f const& value);
    void setUniform(char const* name, Eigen::Vector3f const& value);
    void setUniform(char const* name, Eigen::Vector4f const& value);
    void setUniform(char const* name, Eigen::Matrix3f const& value);
    void setUniform(char const* name, Eigen::Matrix4f const& value);

private:
    explicit Program(std::unique_ptr<QOpenGLShaderProgram> program);

    std::unique_ptr<QOpenGLShaderProgram> m_program;
};

}    // namespace Ombrelix::GL
