/*
 * Turns shader texts kept as Qt resources into linked programs and hands them out by name.
 * Program::shared looks in the current context's cache first; on a miss it reads the texts, puts
 * the defines into them, compiles, links and keeps the result. Errors travel up as Expected values
 * and are logged in shared. The uniform setters act on the program that is bound, so a caller
 * binds first, sets uniforms, draws and then releases.
 */
#include "sdk/gl/Program.h"

#include "sdk/core/Log.h"
#include "sdk/gl/GlFunctions.h"
#include "sdk/gl/InstanceManager.h"

#include <QFile>
#include <QOpenGLContext>
#include <QOpenGLShaderProgram>

#include <map>

namespace Ombrelix::GL {

namespace {

std::string const logCategory = "GL.Program";

Utils::Expected<std::string> readResource(QString const& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Utils::makeUnexpected(fmt::format("Shader resource {} not found", path.toStdString()));
    return file.readAll().toStdString();
}

/// Puts the defines after the shader's first line (its version line).
void insertDefines(std::string& text, std::string const& defines)
{
    // GLSL wants the version line ahead of other code, so the defines go just behind the first
    // newline: after "#version 410 core" that newline is at index 17 and the insertion at 18. A
    // text without a newline stays unchanged, which keeps a missing geometry stage empty so that
    // create still skips it.
    if (std::size_t const lineEnd = text.find('\n'); lineEnd != std::string::npos)
        text.insert(lineEnd + 1, defines);
}

/// The programs of one context, by resource name and defines; a key whose build failed maps to null.
struct ProgramCache
{
    // Owns the programs. Entries are not erased by shared, so the raw pointers it hands out last
    // as long as the cache.
    std::map<std::string, std::unique_ptr<Program>> programs;
};

}    // namespace

Program::Program(std::unique_ptr<QOpenGLShaderProgram> program) : m_program(std::move(program)) {}

// Defined here because the header only declares QOpenGLShaderProgram, and the unique_ptr needs the
// full type to delete it.
Program::~Program() = default;

Utils::Expected<Program::Sources> Program::loadSources(std::string const& name)
{
    QString const base = QStringLiteral(":/ombrelix/shaders/") + QString::fromStdString(name);
    Sources sources;
    Utils::Expected<std::string> vertex = readResource(base + ".vert");
    if (!vertex)
        return Utils::makeUnexpected(vertex.error());
    Utils::Expected<std::string> fragment = readResource(base + ".frag");
    if (!fragment)
        return Utils::makeUnexpected(fragment.error());
    sources.vertex = std::move(*vertex);
    sources.fragment = std::move(*fragment);
    // Existence is checked first so that a missing geometry text is no error, while one that is
    // there but cannot be opened still fails the load.
    if (QFile::exists(base + ".geom"))
    {
        Utils::Expected<std::string> geometry = readResource(base + ".geom");
        if (!geometry)
            return Utils::makeUnexpected(geometry.error());
        sources.geometry = std::move(*geometry);
    }
    return sources;
}

Utils::Expected<std::unique_ptr<Program>> Program::create(Sources const& sources)
{
    if (!QOpenGLContext::currentContext())
        return Utils::makeUnexpected("No OpenGL context is current");
    auto program = std::make_unique<QOpenGLShaderProgram>();
    struct Stage
    {
        // The text is held by reference, so a Stage must not outlive the sources passed to create.
        QOpenGLShader::ShaderType type;
        std::string const& text;
        char const* name;
    };
    for (Stage const& stage : {Stage{QOpenGLShader::Vertex, sources.vertex, "vertex"},
                               Stage{QOpenGLShader::Geometry, sources.geometry, "geometry"},
                               Stage{QOpenGLShader::Fragment, sources.fragment, "fragment"}})
    {
        // An empty text means the program has no such stage. Empty vertex or fragment texts are
        // not skipped but go to the compiler.
        if (stage.type == QOpenGLShader::Geometry && stage.text.empty())
            continue;
        if (!program->addShaderFromSourceCode(stage.type, QByteArray::fromStdString(stage.text)))
            return Utils::makeUnexpected(
                fmt::format("The {} shader does not compile: {}", stage.name, program->log().toStdString()));
    }
    if (!program->link())
        return Utils::makeUnexpected(fmt::format("The program does not link: {}", program->log().toStdString()));
    // The constructor is private, so std::make_unique cannot call it.
    return std::unique_ptr<Program>(new Program(std::move(program)));
}

Program* Program::shared(std::string const& name, std::string const& defines)
{
    auto* const cache = InstanceManagerBase::lookup<ProgramCache>();
    if (!cache)
        return nullptr;
    // The newline keeps name and defines apart: "a" with "b" and "ab" with nothing give different
    // keys.
    std::string const key = name + '\n' + defines;
    auto const found = cache->programs.find(key);
    // The entry may hold null from a build that failed; it is returned as it is, without another
    // build or log line.
    if (found != cache->programs.end())
        return found->second.get();
    // The slot is made before the build, so each failing return below leaves a null entry behind.
    // References into a std::map stay valid when other entries are added.
    std::unique_ptr<Program>& slot = cache->programs[key];
    Utils::Expected<Sources> sources = loadSources(name);
    if (!sources)
    {
        Log::error(logCategory, "{}", sources.error());
        return nullptr;
    }
    for (std::string* text : {&sources->vertex, &sources->geometry, &sources->fragment})
        insertDefines(*text, defines);
    Utils::Expected<std::unique_ptr<Program>> built = create(*sources);
    if (!built)
    {
        Log::error(logCategory, "Program {}: {}", name, built.error());
        return nullptr;
    }
    slot = std::move(*built);
    return slot.get();
}

std::size_t Program::sharedCount()
{
    auto const* const cache = InstanceManagerBase::lookup<ProgramCache>();
    return cache ? cache->programs.size() : 0;
}

bool Program::bind()
{
    return m_program->bind();
}

void Program::release()
{
    m_program->release();
}

void Program::setUniform(char const* name, int value)
{
    m_program->setUniformValue(name, value);
}

void Program::setUniform(char const* name, float value)
{
    m_program->setUniformValue(name, value);
}

void Program::setUniform(char const* name, Eigen::Vector3i const& value)
{
    // Set through OpenGL directly, since QOpenGLShaderProgram has no overload for three integers.
    // Without functions for the current context nothing is set.
    if (QOpenGLFunctions_4_1_Core* const gl = functions())
        gl->glUniform3i(m_program->uniformLocation(name), value.x(), value.y(), value.z());
}

void Program::setUniform(char const* name, Eigen::Vector2f const& value)
{
    // One element of two floats; the last argument is the tuple size, which must match the
    // uniform's vector type.
    m_program->setUniformValueArray(name, value.data(), 1, 2);
}

void Program::setUniform(char const* name, Eigen::Vector3f const& value)
{
    m_program->setUniformValueArray(name, value.data(), 1, 3);
}

void Program::setUniform(char const* name, Eigen::Vector4f const& value)
{
    m_program->setUniformValueArray(name, value.data(), 1, 4);
}

void Program::setUniform(char const* name, Eigen::Matrix3f const& value)
{
    // Qt's matrices are built from row-major values.
    Eigen::Matrix<float, 3, 3, Eigen::RowMajor> const rows = value;
    m_program->setUniformValue(name, QMatrix3x3(rows.data()));
}

void Program::setUniform(char const* name, Eigen::Matrix4f const& value)
{
    // Eigen stores columns first by default, so handing over value.data() would transpose the
    // matrix. The x translation, for example, moves from index 12 to index 3 here.
    Eigen::Matrix<float, 4, 4, Eigen::RowMajor> const rows = value;
    m_program->setUniformValue(name, QMatrix4x4(rows.data()));
}

}    // namespace Ombrelix::GL
