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
/// kept in one texture and shown in their place while nothing they draw has changed: frames that change other things
/// (the image, its window, a label map being painted, a cursor) do not draw the objects. The picture reaches a margin
/// beyond each edge of the view, so that a pan by whole pixels within it shows the picture moved instead.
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

        /// The same objects in the same drawing, wherever the view stands.
        bool drawsTheSameAs(Key const& other) const
        {
            return context == other.context && objects == other.objects && labelsBefore == other.labelsBefore;
        }
        bool operator==(Key const& other) const { return drawsTheSameAs(other) && view == other.view; }
    };

    /// How far the picture reaches beyond each edge of the view, in pixels.
    static constexpr int margin = 128;

    /// Draws the objects into the picture in the given state (`inPicture` of the view in the key), and returns the
    /// room their labels took in surface coordinates.
    using DrawInPicture = std::function<std::vector<LabelLayout::Box>(GL::ViewState const& inPicture)>;

    KeptPicture();
    ~KeptPicture();
    KeptPicture(KeptPicture const&) = delete;
    KeptPicture& operator=(KeptPicture const&) = delete;

    /// Shows the objects in the view's rectangle of the bound target from the kept picture when `key` is the one it
    /// was made with or the view only panned from it by whole pixels within the margin; otherwise from a picture
    /// made now when the frame before had the same key (the view came to rest) or the view panned beyond the margin.
    /// Their labels take their room in `labels`. False, having drawn nothing, in the first frame after another
    /// change and when no picture can be made in the current context: the caller draws the objects.
    bool show(Key key, LabelLayout& labels, DrawInPicture const& draw);

    /// The view's state reaching the margin beyond each edge of its rectangle, on the same surface: the objects are
    /// drawn in it, into the picture or, scissored to the view, straight onto the surface, so that both show a
    /// point whose centre lies beyond the view's edge alike.
    static GL::ViewState widened(GL::ViewState const& view);
    /// The view's widened state on a target of the picture's size.
    static GL::ViewState inPicture(GL::ViewState const& view);

private:
    /// The whole pixels by which the view panned from the kept picture's when it shows the same objects.
    std::optional<Eigen::Vector2d> panFromPicture(Key const& key) const;
    bool make(Key const& key, DrawInPicture const& draw);
    void composite(GL::ViewState const& view, Eigen::Vector2d const& pan) const;

    std::unique_ptr<GL::Texture> m_texture;
    /// Set while the texture holds the picture of this key.
    std::optional<Key> m_key;
    /// The key of the frame before.
    std::optional<Key> m_lastKey;
    std::vector<LabelLayout::Box> m_labelRoom;
};

}    // namespace Ombrelix
