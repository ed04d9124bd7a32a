/*
 * Stores, updates, reads back and binds OpenGL textures, reporting failures as unexpected values.
 * `upload` comes first: it makes the texture name and records the share group it belongs to, and
 * until then `uploadPart` and `download` refuse. These three discard old OpenGL errors, bind the
 * texture through a scoped binding that puts the former one back, and then read the error of their
 * own calls. The name, the group and the size describe one texture together, and `free` resets
 * them together.
 */
#include "sdk/gl/Texture.h"

#include "sdk/gl/ContextManager.h"
#include "sdk/gl/GlFunctions.h"

#include <QOpenGLContext>

#include <fmt/core.h>

namespace Ombrelix::GL {

namespace {

/// The query for the texture bound to a target on the active unit.
GLenum bindingQuery(Texture::Dimension dimension)
{
    switch (dimension)
    {
    case Texture::Dimension::One: return GL_TEXTURE_BINDING_1D;
    case Texture::Dimension::Two: return GL_TEXTURE_BINDING_2D;
    // Three leaves the switch for the final return, which also gives a value outside the
    // enumeration an answer.
    case Texture::Dimension::Three: break;
    }
    return GL_TEXTURE_BINDING_3D;
}

// Declared ahead because the constructor of `ScopedTextureBinding` calls it before its definition.
GLenum target(Texture::Dimension dimension);

/// Binds a texture to its target on the active unit and puts back what was bound there when it goes: uploads and
/// reads must not change what a program being set up holds.
class ScopedTextureBinding
{
public:
    ScopedTextureBinding(QOpenGLFunctions_4_1_Core& gl, Texture::Dimension dimension, GLuint id) : m_gl(gl), m_target(target(dimension))
    {
        // Must run before the bind below, which overwrites the binding it asks for. Both act on
        // the active unit, so the unit must not change while the object lives, or the destructor
        // would restore the texture on another one.
        m_gl.glGetIntegerv(bindingQuery(dimension), &m_previous);
        m_gl.glBindTexture(m_target, id);
    }
    /// The texture bound before may have been deleted meanwhile by another context of the group, which leaves its
    /// name bound here but no longer a texture: binding that name again would fail the upload.
    ~ScopedTextureBinding()
    {
        GLuint const previous = GLuint(m_previous);
        m_gl.glBindTexture(m_target, previous != 0 && m_gl.glIsTexture(previous) ? previous : 0);
    }
    ScopedTextureBinding(ScopedTextureBinding const&) = delete;
    ScopedTextureBinding& operator=(ScopedTextureBinding const&) = delete;

private:
    QOpenGLFunctions_4_1_Core& m_gl;
    GLenum m_target;
    GLint m_previous = 0;
};

GLenum target(Texture::Dimension dimension)
{
    switch (dimension)
    {
    case Texture::Dimension::One: return GL_TEXTURE_1D;
    case Texture::Dimension::Two: return GL_TEXTURE_2D;
    case Texture::Dimension::Three: break;
    }
    return GL_TEXTURE_3D;
}

}    // namespace

// Makes no OpenGL object, so no context has to be current; the name comes with the first upload.
Texture::Texture(Dimension dimension) : m_dimension(dimension) {}

Texture::~Texture()
{
    free();
}

void Texture::free()
{
    // The group and the name have to be passed on before they are reset, as this object is the one
    // that holds them.
    ContextManager::deleteTexture(m_group, m_id);
    m_id = 0;
    m_group = nullptr;
    m_size.setZero();
}

bool Texture::isUsableHere() const
{
    QOpenGLContext* const current = QOpenGLContext::currentContext();
    // A name means something only within its share group: the same number may be another texture
    // elsewhere. `m_group` turns null when the group is destroyed, which rules out a leftover
    // name.
    return m_id != 0 && m_group && current && current->shareGroup() == m_group;
}

// A size that is refused leaves the former texture as it was, since nothing has been changed by
// then. An error from OpenGL itself leaves the object empty.
Utils::Expected<void> Texture::upload(Eigen::Vector3i const& size, Format const& format, void const* data)
{
    QOpenGLFunctions_4_1_Core* const gl = functions();
    if (!gl)
        return Utils::makeUnexpected("No OpenGL 4.1 context is current");
    GLint limit = 0;
    gl->glGetIntegerv(m_dimension == Dimension::Three ? GL_MAX_3D_TEXTURE_SIZE : GL_MAX_TEXTURE_SIZE, &limit);
    // The enumerators equal the number of axes in use, and the axes beyond must have extent 1: for
    // Two, 256 x 256 x 1 passes and 256 x 256 x 2 is refused.
    int const used = int(m_dimension);
    for (int axis = 0; axis < 3; ++axis)
    {
        int const extent = size[axis];
        if (extent < 1 || (axis >= used && extent != 1) || extent > limit)
            return Utils::makeUnexpected(fmt::format("A texture of {} x {} x {} does not fit (at most {} per side)",
                                                     size.x(), size.y(), size.z(), limit));
    }
    // A texture usable here keeps its name when uploaded again. One from another group is given up
    // first, because the object can keep track of a single name and group.
    if (!isUsableHere())
    {
        free();
        gl->glGenTextures(1, &m_id);
        m_group = QOpenGLContext::currentContext()->shareGroup();
    }
    // Each call hands over one recorded error, hence the loop. Without it, an error left by
    // earlier drawing code would be blamed on this upload.
    while (gl->glGetError() != GL_NO_ERROR)
    {
    }
    GLenum const bindTarget = target(m_dimension);
    {
        // The block ends before the error is read, so the former binding is back even when the
        // upload fails.
        ScopedTextureBinding bound(*gl, m_dimension, m_id);
        // Unpacking settings belong to the context and may hold other values. With OpenGL's
        // default alignment of 4, a row of 5 one-byte texels would be read as 8 bytes, skewing the
        // image.
        gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        gl->glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        gl->glPixelStorei(GL_UNPACK_IMAGE_HEIGHT, 0);
        switch (m_dimension)
        {
        case Dimension::One: gl->glTexImage1D(bindTarget, 0, format.internalFormat, size.x(), 0, format.format, format.type, data); break;
        case Dimension::Two:
            gl->glTexImage2D(bindTarget, 0, format.internalFormat, size.x(), size.y(), 0, format.format, format.type, data);
            break;
        case Dimension::Three:
            gl->glTexImage3D(bindTarget, 0, format.internalFormat, size.x(), size.y(), size.z(), 0, format.format, format.type, data);
            break;
        }
        // OpenGL's default minifying filter reads mipmaps, but only level 0 is stored here; the
        // texture would count as incomplete and could not be sampled properly.
        gl->glTexParameteri(bindTarget, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        gl->glTexParameteri(bindTarget, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        for (GLenum wrap : {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T, GL_TEXTURE_WRAP_R})
            gl->glTexParameteri(bindTarget, wrap, GL_CLAMP_TO_EDGE);
    }
    if (GLenum const error = gl->glGetError(); error != GL_NO_ERROR)
    {
        free();
        return Utils::makeUnexpected(fmt::format("The texture could not be stored (OpenGL error 0x{:x})", error));
    }
    // Set only after success, since `uploadPart` checks its boxes against this size.
    m_size = size;
    return {};
}

Utils::Expected<void> Texture::uploadPart(Eigen::Vector3i const& offset, Eigen::Vector3i const& size, Format const& format,
                                          void const* data, int rowLength, int imageHeight)
{
    QOpenGLFunctions_4_1_Core* const gl = functions();
    if (!gl || !isUsableHere())
        return Utils::makeUnexpected("The texture is not usable in the current OpenGL context");
    // The end of the box is exclusive: in a texture 64 texels wide, offset 60 with size 4 just
    // fits and size 5 fails. Unused axes have size 1, so there the offset must be 0 and the size
    // 1.
    if ((offset.array() < 0).any() || (size.array() < 1).any() || ((offset + size).array() > m_size.array()).any())
        return Utils::makeUnexpected(fmt::format("The box at {} x {} x {} of {} x {} x {} lies outside the texture", offset.x(), offset.y(),
                                                 offset.z(), size.x(), size.y(), size.z()));
    while (gl->glGetError() != GL_NO_ERROR)
    {
    }
    {
        ScopedTextureBinding bound(*gl, m_dimension, m_id);
        gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        // Allows `data` to point into a larger image: with a `rowLength` of 512 and a box 16 wide,
        // OpenGL reads 16 texels and then moves on 512 from the start of that row to the next.
        gl->glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength);
        gl->glPixelStorei(GL_UNPACK_IMAGE_HEIGHT, imageHeight);
        GLenum const bindTarget = target(m_dimension);
        switch (m_dimension)
        {
        case Dimension::One: gl->glTexSubImage1D(bindTarget, 0, offset.x(), size.x(), format.format, format.type, data); break;
        case Dimension::Two:
            gl->glTexSubImage2D(bindTarget, 0, offset.x(), offset.y(), size.x(), size.y(), format.format, format.type, data);
            break;
        case Dimension::Three:
            gl->glTexSubImage3D(bindTarget, 0, offset.x(), offset.y(), offset.z(), size.x(), size.y(), size.z(), format.format, format.type,
                                data);
            break;
        }
        // Back to the defaults, or later uploads that expect packed rows would step through their
        // data with this stride.
        gl->glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        gl->glPixelStorei(GL_UNPACK_IMAGE_HEIGHT, 0);
    }
    // Unlike in `upload`, the texture keeps its name and size after an error.
    if (GLenum const error = gl->glGetError(); error != GL_NO_ERROR)
        return Utils::makeUnexpected(fmt::format("The texture could not be updated (OpenGL error 0x{:x})", error));
    return {};
}

void Texture::bind(int unit) const
{
    if (QOpenGLFunctions_4_1_Core* const gl = functions())
    {
        // The unit stays active afterwards, so later binds in this context go to it too.
        gl->glActiveTexture(GL_TEXTURE0 + GLenum(unit));
        // Name 0 clears the unit's target when the texture is not usable, so that a program does
        // not sample whatever was bound there before.
        gl->glBindTexture(target(m_dimension), isUsableHere() ? m_id : 0);
    }
}

Utils::Expected<void> Texture::download(unsigned format, unsigned type, void* data) const
{
    QOpenGLFunctions_4_1_Core* const gl = functions();
    if (!gl || !isUsableHere())
        return Utils::makeUnexpected("The texture is not usable in the current OpenGL context");
    while (gl->glGetError() != GL_NO_ERROR)
    {
    }
    {
        ScopedTextureBinding bound(*gl, m_dimension, m_id);
        // Alignment 1 keeps OpenGL from padding the rows it writes; padding would run past the end
        // of a buffer sized for packed rows.
        gl->glPixelStorei(GL_PACK_ALIGNMENT, 1);
        gl->glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        gl->glPixelStorei(GL_PACK_IMAGE_HEIGHT, 0);
        gl->glGetTexImage(target(m_dimension), 0, format, type, data);
    }
    if (GLenum const error = gl->glGetError(); error != GL_NO_ERROR)
        return Utils::makeUnexpected(fmt::format("The texture could not be read back (OpenGL error 0x{:x})", error));
    return {};
}

}    // namespace Ombrelix::GL
