#pragma once

#include "sdk/core/Expected.h"

#include <Eigen/Core>

#include <QOpenGLContext>
#include <QPointer>

namespace Ombrelix::GL {

/// A 1D, 2D or 3D texture, shared by the contexts of the share group it was made in. It may be destroyed without a
/// current context: its name is then freed later in a context of its group (`ContextManager::deleteTexture`), or
/// not at all when the group has gone.
class Texture
{
public:
    enum class Dimension : int
    {
        One = 1,
        Two = 2,
        Three = 3
    };

    /// How texels are stored and handed over: OpenGL's internal format, format and type codes.
    struct Format
    {
        int internalFormat;
        unsigned format;
        unsigned type;
    };

    explicit Texture(Dimension dimension);
    ~Texture();
    Texture(Texture const&) = delete;
    Texture& operator=(Texture const&) = delete;

    /// (Re)allocates the texture in the current context and fills it from `data` (tightly packed rows; null leaves
    /// it undefined). Filtering is nearest, edges clamp. Fails without a current context, for a size beyond the
    /// context's limits and when OpenGL reports an error (out of memory, bad format).
    Utils::Expected<void> upload(Eigen::Vector3i const& size, Format const& format, void const* data);

    /// Replaces the texels of the box at `offset` of `size` from `data`, whose rows are `rowLength` texels long and
    /// whose images are `imageHeight` rows high (0: as long and as high as the box). The texture keeps its size and
    /// format. Fails without a current context, when the texture is not usable in it, for a box outside the texture
    /// and when OpenGL reports an error.
    Utils::Expected<void> uploadPart(Eigen::Vector3i const& offset, Eigen::Vector3i const& size, Format const& format, void const* data,
                                     int rowLength = 0, int imageHeight = 0);

    /// Whether the texture exists and may be used in the current context.
    bool isUsableHere() const;
    /// Binds to a texture unit of the current context.
    void bind(int unit) const;
    /// Reads level 0 back into `data` (tightly packed rows of `format` and `type`, room for every texel).
    Utils::Expected<void> download(unsigned format, unsigned type, void* data) const;

    Dimension dimension() const { return m_dimension; }

    Eigen::Vector3i const& size() const { return m_size; }
    unsigned id() const { return m_id; }

private:
    void free();

    Dimension m_dimension;
    unsigned m_id = 0;
    // Null once the group is gone: its textures went with it.
    QPointer<QOpenGLContextGroup> m_group;
    Eigen::Vector3i m_size = Eigen::Vector3i::Zero();
};

}    // namespace Ombrelix::GL
