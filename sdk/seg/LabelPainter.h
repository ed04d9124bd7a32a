#pragma once

namespace Ombrelix {
class SharedImageSet;
}

namespace Ombrelix::Seg {

/// Paints label values into a label map over an image. The annotation panel points it at the loaded dataset's
/// image and the label map of its active layer, or at nothing; the brush-like tools paint through it.
class LabelPainter
{
public:
    /// The image and the label map to paint into; both null for none. Neither is owned.
    void setCurrent(SharedImageSet* image, SharedImageSet* labelMap)
    {
        m_image = image;
        m_labelMap = labelMap;
    }
    SharedImageSet* image() const { return m_image; }
    SharedImageSet* labelMap() const { return m_labelMap; }

private:
    SharedImageSet* m_image = nullptr;
    SharedImageSet* m_labelMap = nullptr;
};

}    // namespace Ombrelix::Seg
