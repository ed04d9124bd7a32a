#pragma once

#include <Eigen/Core>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Ombrelix::GL {

struct ViewState;

/// A font as the text renderer takes it: family, size in points and colour (RGBA, 0 to 1).
struct Font
{
    std::string family = "DejaVu Sans";
    int size = 12;
    Eigen::Vector4d colour{1.0, 1.0, 1.0, 1.0};
};

/// One text of a batch: anchored at window coordinates (pixels, y down), in its own colour (RGBA, 0 to 1).
struct PixelText
{
    Eigen::Vector2d anchor;
    std::string text;
    Eigen::Vector4d colour{1.0, 1.0, 1.0, 1.0};
};

/// Draws text from glyph atlases that Qt rasterises once per font and glyph. One instance per context:
/// `InstanceManagerBase::lookup<TextRenderer>()`.
class TextRenderer
{
public:
    /// Where the anchor lies on the text's box.
    enum class HorizontalAlignment : int
    {
        Left = 0,
        Center = 1,
        Right = 2
    };
    enum class VerticalAlignment : int
    {
        Bottom = 0,
        Center = 1,
        Top = 2
    };

    TextRenderer();
    ~TextRenderer();

    /// Text anchored at a world point (UTF-8; one line).
    void renderTextWorld(ViewState const& view, Eigen::Vector3d const& world, std::string const& text, Font const& font,
                         HorizontalAlignment horizontal = HorizontalAlignment::Left,
                         VerticalAlignment vertical = VerticalAlignment::Bottom);
    /// Text anchored at window coordinates (pixels, y down).
    void renderTextPixel(ViewState const& view, Eigen::Vector2d const& anchor, std::string const& text, Font const& font,
                         HorizontalAlignment horizontal = HorizontalAlignment::Left,
                         VerticalAlignment vertical = VerticalAlignment::Bottom);
    /// Many texts of the font's family and size, each in its own colour, in one draw: later texts lie over earlier
    /// ones. Glyphs outside the view's rectangle are left out.
    void renderTextsPixel(ViewState const& view, std::vector<PixelText> const& texts, Font const& font,
                          HorizontalAlignment horizontal = HorizontalAlignment::Left,
                          VerticalAlignment vertical = VerticalAlignment::Bottom);

    /// Width and height in pixels of the text's box.
    Eigen::Vector2d textSize(std::string const& text, Font const& font);

private:
    class Atlas;
    class Drawing;

    Atlas& atlas(Font const& font);

    std::map<std::pair<std::string, int>, std::unique_ptr<Atlas>> m_atlases;
    std::unique_ptr<Drawing> m_drawing;
};

}    // namespace Ombrelix::GL
