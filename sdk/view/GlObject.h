#pragma once

#include "sdk/core/Configurable.h"
#include "sdk/image/Geometry.h"

#include <Eigen/Core>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace Ombrelix {

class GlView;
class SharedImage;

/// Something drawn into views on top of their data (overlays, renderers, manipulators). An object added to a view
/// (`GlView::addObject`) is drawn by it until removed; whoever added it keeps it and must remove it before it
/// dies.
class GlObject : public Configurable
{
public:
    GlObject() = default;
    ~GlObject() override;

    /// Draws into the view, whose context is current and whose viewport is set.
    virtual void draw(GlView const& view) = 0;
    /// The world box the object occupies; empty (both corners at the origin) when it has no extent of its own.
    virtual Geometry::AlignedBox bounds() const { return {}; }
    virtual std::string typeName() const = 0;

    /// A number that changes whenever what `draw` puts into a view of the same state (matrices, rectangle) may
    /// change, so that the view may keep the object's picture and show it again while the number stays; none (the
    /// default) for objects that cannot tell, which are drawn every time. The picture is drawn into a cleared target
    /// of its own and blended over the view: only objects that blend "over" (`GL::BlendingGuard`) and read nothing
    /// drawn before them (depth, colour) may give a number.
    virtual std::optional<std::uint64_t> drawingKey() const { return std::nullopt; }

    /// A label frame that a volume view shows in place of the focused frame of its label map while the object is in
    /// it (a preview of labels not written yet), in the label map's colours; null, the default, leaves the label map
    /// shown.
    virtual std::shared_ptr<SharedImage> volumeLabelFrame() { return nullptr; }

    /// Applied to the object's own coordinates before drawing.
    Eigen::Matrix4d const& matrix() const { return m_matrix; }
    void setMatrix(Eigen::Matrix4d const& matrix) { m_matrix = matrix; }

    /// Hidden objects are not drawn.
    bool visible() const { return m_visible; }
    void setVisible(bool visible) { m_visible = visible; }

private:
    Eigen::Matrix4d m_matrix = Eigen::Matrix4d::Identity();
    bool m_visible = true;
};

}    // namespace Ombrelix
