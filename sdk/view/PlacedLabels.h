#pragma once

#include "sdk/view/LabelLayout.h"

#include <Eigen/Core>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Ombrelix {

class GlView;

/// Texts anchored at world points, drawn into views in one batch, each moved down below the labels placed before it
/// in the view's drawing that are in its way (`GlView::placeLabel`). What a view placed and built is drawn again as
/// it is while the texts, the view's matrices and the labels placed before them stay the same: a frame that changes
/// none of them costs one draw instead of placing and building thousands of texts again.
class PlacedLabels
{
public:
    /// One text at a world point in its colour (RGBA).
    struct Label
    {
        std::string text;
        Eigen::Vector3d anchor;
        Eigen::Vector4d colour;
    };

    PlacedLabels();
    ~PlacedLabels();
    PlacedLabels(PlacedLabels&&) noexcept;
    PlacedLabels& operator=(PlacedLabels&&) noexcept;

    std::vector<Label> const& labels() const { return m_labels; }
    void setLabels(std::vector<Label> labels);

    /// Places the texts in the view's current drawing, or takes the room they took before, and draws them.
    void draw(GlView const& view);

private:
    struct Placed;

    std::vector<Label> m_labels;
    /// What each view placed and built last.
    std::map<GlView const*, std::unique_ptr<Placed>> m_placed;
};

}    // namespace Ombrelix
