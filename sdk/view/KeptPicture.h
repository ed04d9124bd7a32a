#pragma once

#include "sdk/gl/ViewState.h"
#include "sdk/view/LabelLayout.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace Ombrelix {

namespace GL {
class Texture;
}

class GlObject;

/// The last picture of a run of a view's objects that tell when their drawing changes (`GlObject::drawingKey`),
/// kept in one texture the size of the view and shown in their place while nothing they draw has changed: frames
/// that change other things (the image, its window, a label map being painted, a cursor) do not draw the objects.
///
/// The picture holds premultiplied colour: the objects blend colour by source alpha and accumulate alpha into a
/// cleared target, and the picture is blended over the view with (one, one minus source alpha), which gives what
/// drawing them over the view gives, within rounding.
class KeptPicture
{
public:
    /// What the picture depends on besides the objects' own keys.
    struct Key
    {
        void const* context = nullptr;
        std::vector<std::pair<GlObject const*, std::uint64_t>> objects;
        GL::ViewState view;
        /// The labels placed before the objects in the same drawing (`LabelLayout::fingerprint`).
        std::uint64_t labelsBefore = 0;

        bool operator==(Key const& other) const
        {
            return context == other.context && objects == other.objects && view == other.view && labelsBefore == other.labelsBefore;
        }
    };

    /// Draws the objects into the view's rectangle whose state the key holds, and returns the room their labels took
    /// in surface coordinates. The target starts at the origin: the state to draw in is the view's moved there.
    using DrawAtOrigin = std::function<std::vector<LabelLayout::Box>(GL::ViewState const& atOrigin)>;

    KeptPicture();
    ~KeptPicture();
    KeptPicture(KeptPicture const&) = delete;
    KeptPicture& operator=(KeptPicture const&) = delete;

    /// Shows the objects in the view's rectangle of the bound target from the kept picture when `key` is the one it
    /// was made with, or from a picture made now when the frame before had the same key; their labels take their
    /// room in `labels`. False, having drawn nothing, in the first frame after a change and when no picture can be
    /// made in the current context: the caller draws the objects.
    bool show(Key key, LabelLayout& labels, DrawAtOrigin const& draw);

    /// The view's state moved to the origin of a target the size of its rectangle.
    static GL::ViewState atOrigin(GL::ViewState const& view);

private:
    bool make(Key const& key, DrawAtOrigin const& draw);
    void composite(GL::ViewState const& view) const;

    std::unique_ptr<GL::Texture> m_texture;
    /// Set while the texture holds the picture of this key.
    std::optional<Key> m_key;
    /// The key of the frame before.
    std::optional<Key> m_lastKey;
    std::vector<LabelLayout::Box> m_labelRoom;
};

}    // namespace Ombrelix
