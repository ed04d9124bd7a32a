#pragma once

#include <Eigen/Core>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class QOpenGLBuffer;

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

class TextRenderer;

/// The glyph quads of many texts kept on the GPU, to be drawn again without building or uploading them: filled and
/// drawn by one context's text renderer (`TextRenderer::fill`, `TextRenderer::draw`).
class TextBatch
{
public:
    TextBatch();
    ~TextBatch();
    TextBatch(TextBatch const&) = delete;
    TextBatch& operator=(TextBatch const&) = delete;

    /// Whether `renderer` filled the batch last: another context's renderer keeps its glyphs elsewhere.
    bool filledBy(TextRenderer const& renderer) const;

private:
    friend class TextRenderer;

    std::unique_ptr<QOpenGLBuffer> m_buffer;
    int m_vertexCount = 0;
    std::uint64_t m_renderer = 0;
    std::pair<std::string, int> m_font;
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

    /// Builds the glyph quads of the texts as `renderTextsPixel` draws them into the batch, replacing what it held;
    /// false when they could not be uploaded.
    bool fill(TextBatch& batch, ViewState const& view, std::vector<PixelText> const& texts, Font const& font,
              HorizontalAlignment horizontal = HorizontalAlignment::Left,
              VerticalAlignment vertical = VerticalAlignment::Bottom);
    /// Draws a batch that this renderer filled, in one draw.
    void draw(ViewState const& view, TextBatch const& batch);

    /// Width and height in pixels of the text's box.
    Eigen::Vector2d textSize(std::string const& text, Font const& font);

    /// Puts the glyphs of the characters (UTF-8) into the font's atlas and uploads it in the current context, so
    /// that later texts of them draw from the atlas as it is: a text with a new glyph uploads the whole atlas again.
    void addGlyphs(std::string const& characters, Font const& font);
    /// How many times this renderer has uploaded an atlas.
    std::size_t atlasUploads() const { return m_atlasUploads; }

private:
    friend class TextBatch;
    class Atlas;
    class VertexArray;

    Atlas& atlas(std::pair<std::string, int> const& font);
    /// Binds the font's atlas to the texture unit, uploading it first when it has new glyphs.
    bool bindAtlas(std::pair<std::string, int> const& font, int unit);

    /// Tells the batches this renderer filled from those of other renderers, even of one made at the same address.
    std::uint64_t const m_serial;
    std::map<std::pair<std::string, int>, std::unique_ptr<Atlas>> m_atlases;
    std::unique_ptr<VertexArray> m_array;
    /// The texts of `renderTextsPixel`, built anew at each call.
    TextBatch m_stream;
    std::size_t m_atlasUploads = 0;
};

}    // namespace Ombrelix::GL
