#pragma once

#include "sdk/core/Expected.h"
#include "sdk/gl/Texture.h"
#include "sdk/image/ImageDescriptor.h"

#include <memory>

namespace Ombrelix {

class MemImage;

/// An image that lives on the GPU only, as the output of an image program: a float texture of the current
/// context's share group (one, two or four channels; three are kept in four) with the descriptor of the frame it
/// becomes when read back.
class GlImage
{
public:
    /// Allocates the texture in the current context; fails without one and when the GPU has no room.
    static Utils::Expected<std::unique_ptr<GlImage>> create(ImageDescriptor const& descriptor);

    ImageDescriptor const& descriptor() const { return m_descriptor; }
    GL::Texture& texture() { return m_texture; }

    /// The texels as a memory image of the descriptor; integer pixel types get rounded, clamped values.
    Utils::Expected<std::unique_ptr<MemImage>> download() const { return read(m_texture, m_descriptor); }
    /// The same for any float texture that holds a frame of `descriptor` (three channels kept in four).
    static Utils::Expected<std::unique_ptr<MemImage>> read(GL::Texture const& texture, ImageDescriptor const& descriptor);

private:
    explicit GlImage(ImageDescriptor const& descriptor) : m_descriptor(descriptor) {}

    ImageDescriptor m_descriptor;
    GL::Texture m_texture{GL::Texture::Dimension::Three};
};

}    // namespace Ombrelix
