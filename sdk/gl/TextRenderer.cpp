/*
 * Lays text out as textured quads in window pixels and draws them in batches. Filling a batch asks
 * the font's atlas for each character's glyph, rasterising new ones into its image, and uploads
 * the resulting vertices; drawing then brings the atlas texture up to date and draws the batch
 * with the "text" program. Glyphs keep their place in the atlas once drawn, so a filled batch
 * stays usable while more are added. Its coordinates mean nothing in another renderer's atlas,
 * which is why each batch carries the serial of the renderer that filled it.
 */
#include "sdk/gl/TextRenderer.h"

#include "sdk/core/Log.h"
#include "sdk/gl/GlFunctions.h"
#include "sdk/gl/Program.h"
#include "sdk/gl/RenderState.h"
#include "sdk/gl/Texture.h"
#include "sdk/gl/ViewState.h"

#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QOpenGLBuffer>
#include <QOpenGLVertexArrayObject>
#include <QPainter>

#include <atomic>
#include <cmath>
#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

namespace Ombrelix::GL {

namespace {

int const atlasSide = 1024;
/// More different texts than a view shows at once.
std::size_t const maxRememberedWidths = 100000;

/// A corner of a glyph quad: window pixels, atlas coordinates and the text's colour.
struct TextVertex
{
    // Eight floats in a row: VertexArray::draw describes this layout to OpenGL with offsets 0, 8
    // and 16 and a stride of 32 bytes.
    float x, y, u, v;
    float red, green, blue, alpha;
};

// Place and metrics of one rasterised character, in pixels. The cell includes a margin of one
// pixel around the glyph.
struct Glyph
{
    QRect cell;            // in the atlas
    double left = 0.0;     // from the pen position to the cell's left edge
    double advance = 0.0;
};

}    // namespace

/// The glyphs of one font, drawn by Qt into one coverage image that lives as a texture.
class TextRenderer::Atlas
{
public:
    /// Of the font's family and size.
    explicit Atlas(std::pair<std::string, int> const& font)
        : m_image(atlasSide, atlasSide, QImage::Format_ARGB32_Premultiplied),
          m_font(QString::fromStdString(font.first), font.second),
          m_metrics(m_font, &m_image)
    {
        // A new QImage holds uninitialised pixels, which would otherwise show up as coverage.
        m_image.fill(Qt::transparent);
    }

    QFontMetricsF const& metrics() const { return m_metrics; }

    /// The advance of a whole text as Qt lays it out, remembered: the labels of a view are measured again for
    /// every frame.
    double width(std::string const& text)
    {
        auto const found = m_widths.find(text);
        if (found != m_widths.end())
            return found->second;
        // Bounds the memory; dropping everything only costs measuring the texts again.
        if (m_widths.size() >= maxRememberedWidths)
            m_widths.clear();
        return m_widths.emplace(text, m_metrics.horizontalAdvance(QString::fromStdString(text))).first->second;
    }

    /// The glyph of a character, drawn into the atlas on first use; null when the atlas is full.
    Glyph const* glyph(QChar character)
    {
        auto const found = m_glyphs.find(character.unicode());
        if (found != m_glyphs.end())
            return &found->second;
        QRectF const bounds = m_metrics.boundingRect(character);
        // Rounded up, plus one pixel of margin on each side so that neighbours do not touch: a
        // width of 7.3 gives a cell of 10. The height comes from the font, so the cells of an
        // atlas are equally high.
        int const width = int(std::ceil(bounds.width())) + 2;
        int const height = int(std::ceil(m_metrics.height())) + 2;
        // Cells fill shelves from left to right. With the shelf at x 1016, a cell of 10 would end
        // at 1026, so it starts a new shelf below.
        if (m_shelfX + width > atlasSide)
        {
            m_shelfX = 0;
            m_shelfY += m_shelfHeight;
            m_shelfHeight = 0;
        }
        // Nothing is stored for a character that does not fit, so later calls for it get null as
        // well.
        if (m_shelfY + height > atlasSide)
            return nullptr;
        Glyph glyph;
        glyph.cell = QRect(m_shelfX, m_shelfY, width, height);
        // Includes the margin, so that pen position plus left is the cell's edge and not the
        // ink's.
        glyph.left = bounds.left() - 1.0;
        glyph.advance = m_metrics.horizontalAdvance(character);
        QPainter painter(&m_image);
        painter.setFont(m_font);
        painter.setPen(Qt::white);
        // Shifts the pen so that the ink starts one pixel inside the cell. With the shelf at x 20
        // and bounds starting at 0.8, the pen is at 20.2 and the ink at 21; left is then -0.2,
        // which leads from the pen back to 20.
        painter.drawText(QPointF(m_shelfX + 1.0 - bounds.left(), m_shelfY + 1.0 + m_metrics.ascent()), QString(character));
        m_shelfX += width;
        m_shelfHeight = std::max(m_shelfHeight, height);
        m_dirty = true;
        // Pointers to elements of an unordered_map survive later insertions, so the result stays
        // valid while more glyphs are added.
        return &m_glyphs.emplace(character.unicode(), glyph).first->second;
    }

    bool needsUpload() const { return m_dirty || !m_texture.isUsableHere(); }

    /// Binds the atlas texture, uploading the coverage first when glyphs were added.
    bool bind(int unit)
    {
        if (needsUpload())
        {
            // Only alpha is kept, one byte per pixel without row padding: white glyphs on a
            // transparent image carry their coverage there.
            std::vector<std::uint8_t> coverage(std::size_t(atlasSide) * atlasSide);
            for (int y = 0; y < atlasSide; ++y)
            {
                auto const* row = reinterpret_cast<QRgb const*>(m_image.constScanLine(y));
                for (int x = 0; x < atlasSide; ++x)
                    coverage[std::size_t(y) * atlasSide + std::size_t(x)] = std::uint8_t(qAlpha(row[x]));
            }
            if (Utils::Expected<void> const uploaded =
                    m_texture.upload({atlasSide, atlasSide, 1}, {GL_R8, GL_RED, GL_UNSIGNED_BYTE}, coverage.data());
                !uploaded)
            {
                // The dirty flag stays set on this path, so the next bind tries the upload again.
                Log::error("GL.TextRenderer", "{}", uploaded.error());
                return false;
            }
            m_dirty = false;
        }
        m_texture.bind(unit);
        return true;
    }

private:
    // The metrics are built from the font and the image, so both must be declared before them.
    QImage m_image;
    QFont m_font;
    QFontMetricsF m_metrics;
    std::unordered_map<char16_t, Glyph> m_glyphs;
    std::unordered_map<std::string, double> m_widths;
    Texture m_texture{Texture::Dimension::Two};
    int m_shelfX = 0;
    int m_shelfY = 0;
    int m_shelfHeight = 0;
    // True from the start, so the first bind uploads even an atlas without glyphs.
    bool m_dirty = true;
};

/// The vertex array through which this context draws text batches (vertex arrays are not shared between contexts).
class TextRenderer::VertexArray
{
public:
    VertexArray() { m_array.create(); }

    void draw(QOpenGLBuffer& buffer, int vertexCount)
    {
        QOpenGLFunctions_4_1_Core* const gl = functions();
        if (!gl || vertexCount == 0)
            return;
        QOpenGLVertexArrayObject::Binder bound(&m_array);
        // The attribute pointers refer to the buffer bound at the time of the call. They are set
        // again for each draw because every batch has its own buffer while the array is shared.
        buffer.bind();
        GLsizei const stride = sizeof(TextVertex);
        gl->glEnableVertexAttribArray(0);
        gl->glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void const*>(offsetof(TextVertex, x)));
        gl->glEnableVertexAttribArray(1);
        gl->glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void const*>(offsetof(TextVertex, u)));
        gl->glEnableVertexAttribArray(2);
        gl->glVertexAttribPointer(2, 4, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void const*>(offsetof(TextVertex, red)));
        gl->glDrawArrays(GL_TRIANGLES, 0, GLsizei(vertexCount));
        buffer.release();
    }

private:
    QOpenGLVertexArrayObject m_array;
};

TextBatch::TextBatch() = default;

TextBatch::~TextBatch() = default;

bool TextBatch::filledBy(TextRenderer const& renderer) const
{
    return m_renderer == renderer.m_serial;
}

namespace {

std::uint64_t nextTextRendererSerial()
{
    // The first serial is 1, so the 0 of a batch that was never filled matches no renderer. Being
    // atomic, the counter gives distinct numbers to renderers made on different threads.
    static std::atomic<std::uint64_t> serial{0};
    return ++serial;
}

}    // namespace

TextRenderer::TextRenderer() : m_serial(nextTextRendererSerial()), m_array(std::make_unique<VertexArray>()) {}

TextRenderer::~TextRenderer() = default;

TextRenderer::Atlas& TextRenderer::atlas(std::pair<std::string, int> const& font)
{
    // The key leaves out the colour, which travels in the vertices, so texts of different colours
    // share an atlas.
    std::unique_ptr<Atlas>& slot = m_atlases[font];
    if (!slot)
        slot = std::make_unique<Atlas>(font);
    return *slot;
}

Eigen::Vector2d TextRenderer::textSize(std::string const& text, Font const& font)
{
    Atlas& glyphs = atlas({font.family, font.size});
    // The height is that of the font whatever the text holds; an empty text has width 0 and the
    // full height.
    return {glyphs.width(text), glyphs.metrics().height()};
}

void TextRenderer::addGlyphs(std::string const& characters, Font const& font)
{
    Atlas& glyphs = atlas({font.family, font.size});
    for (QChar const character : QString::fromStdString(characters))
        (void)glyphs.glyph(character);
    // Without a context the glyphs are still rasterised, and their upload waits for a later bind.
    if (functions())
        (void)bindAtlas({font.family, font.size}, 0);
}

bool TextRenderer::bindAtlas(std::pair<std::string, int> const& font, int unit)
{
    Atlas& glyphs = atlas(font);
    // Asked before bind, which clears the dirty flag; the bool adds 0 or 1.
    m_atlasUploads += glyphs.needsUpload();
    return glyphs.bind(unit);
}

void TextRenderer::renderTextWorld(ViewState const& view, Eigen::Vector3d const& world, std::string const& text,
                                   Font const& font, HorizontalAlignment horizontal, VerticalAlignment vertical)
{
    Eigen::Vector3d const window = view.project(world);
    // A depth outside 0 to 1 lies outside the view's depth range, so the text is dropped.
    if (window.z() < 0.0 || window.z() > 1.0)
        return;
    renderTextPixel(view, window.head<2>(), text, font, horizontal, vertical);
}

void TextRenderer::renderTextPixel(ViewState const& view, Eigen::Vector2d const& anchor, std::string const& text,
                                   Font const& font, HorizontalAlignment horizontal, VerticalAlignment vertical)
{
    renderTextsPixel(view, {{anchor, text, font.colour}}, font, horizontal, vertical);
}

void TextRenderer::renderTextsPixel(ViewState const& view, std::vector<PixelText> const& texts, Font const& font,
                                    HorizontalAlignment horizontal, VerticalAlignment vertical)
{
    if (fill(m_stream, view, texts, font, horizontal, vertical))
        draw(view, m_stream);
}

bool TextRenderer::fill(TextBatch& batch, ViewState const& view, std::vector<PixelText> const& texts, Font const& font,
                        HorizontalAlignment horizontal, VerticalAlignment vertical)
{
    // Zeroed first and set again only after the upload, so that an early return leaves a batch
    // that draws nothing rather than its former texts.
    batch.m_vertexCount = 0;
    batch.m_renderer = m_serial;
    batch.m_font = {font.family, font.size};
    Atlas& glyphs = atlas(batch.m_font);
    QFontMetricsF const& metrics = glyphs.metrics();
    double const height = metrics.height();
    Eigen::Vector4d const rect = view.viewport.cast<double>();
    std::vector<TextVertex> vertices;
    for (PixelText const& placed : texts)
    {
        QString const characters = QString::fromStdString(placed.text);
        // Left-aligned texts need no measuring.
        double const width = horizontal == HorizontalAlignment::Left ? 0.0 : glyphs.width(placed.text);
        // Whole pixels keep the glyphs as sharp as they were rasterised.
        double const left = std::round(placed.anchor.x() - width * int(horizontal) / 2.0);
        // With y pointing down, Bottom moves the box up by its whole height and Top not at all.
        // For an anchor at 100 and a height of 15, Bottom gives 85, Center 93 (92.5 rounded) and
        // Top 100.
        double const top = std::round(placed.anchor.y() - height * (2 - int(vertical)) / 2.0);
        // The cell's upper margin lies above the text's box.
        double const y0 = top - 1.0;
        // Skips texts that start below or to the right of the view. One that starts left of it may
        // still reach in, so its glyphs are tested one by one.
        if (y0 >= rect[1] + rect[3] || left >= rect[0] + rect[2] || characters.isEmpty())
            continue;
        float const red = float(placed.colour[0]), green = float(placed.colour[1]);
        float const blue = float(placed.colour[2]), alpha = float(placed.colour[3]);
        double pen = left;
        for (QChar const character : characters)
        {
            Glyph const* const glyph = glyphs.glyph(character);
            if (!glyph)
                continue;
            // Only the drawn position is rounded, not the pen, so rounding errors do not add up:
            // advances of 7.4 from 0 place the pen at 7.4, 14.8 and 22.2, drawn at 7, 15 and 22
            // when left is 0.
            double const x0 = std::round(pen + glyph->left);
            double const x1 = x0 + glyph->cell.width();
            double const y1 = y0 + glyph->cell.height();
            // Moved before the visibility test, since glyphs left of the view still push the
            // following ones along.
            pen += glyph->advance;
            if (x1 <= rect[0] || y1 <= rect[1] || x0 >= rect[0] + rect[2])
                continue;
            float const u0 = float(glyph->cell.left()) / atlasSide;
            float const v0 = float(glyph->cell.top()) / atlasSide;
            // Computed from left plus width because QRect::right() is one less. The quad is
            // exactly as large as the cell, so one texel covers one pixel.
            float const u1 = float(glyph->cell.left() + glyph->cell.width()) / atlasSide;
            float const v1 = float(glyph->cell.top() + glyph->cell.height()) / atlasSide;
            TextVertex const corners[4] = {{float(x0), float(y0), u0, v0, red, green, blue, alpha},
                                           {float(x1), float(y0), u1, v0, red, green, blue, alpha},
                                           {float(x1), float(y1), u1, v1, red, green, blue, alpha},
                                           {float(x0), float(y1), u0, v1, red, green, blue, alpha}};
            // Two triangles along the diagonal from corner 0 to corner 2, six vertices per glyph
            // as GL_TRIANGLES expects.
            for (int corner : {0, 1, 2, 0, 2, 3})
                vertices.push_back(corners[corner]);
        }
    }
    // Nothing visible counts as success and needs no context; a buffer from an earlier fill is
    // kept for the next one.
    if (vertices.empty())
        return true;
    if (!functions())
        return false;
    if (!batch.m_buffer)
    {
        batch.m_buffer = std::make_unique<QOpenGLBuffer>(QOpenGLBuffer::VertexBuffer);
        if (!batch.m_buffer->create())
        {
            // Leaves no half-made buffer behind, so the next fill tries to create it again.
            batch.m_buffer.reset();
            return false;
        }
    }
    batch.m_buffer->bind();
    batch.m_buffer->allocate(vertices.data(), int(vertices.size() * sizeof(TextVertex)));
    batch.m_buffer->release();
    batch.m_vertexCount = int(vertices.size());
    return true;
}

void TextRenderer::draw(ViewState const& view, TextBatch const& batch)
{
    Program* const program = Program::shared("text");
    // Binding comes last in the condition, so that none of the other reasons to return leaves the
    // program bound.
    if (batch.m_vertexCount == 0 || !batch.filledBy(*this) || !program || !program->bind())
        return;
    // Made before the view is applied, because it also saves the viewport and puts it back at the
    // end of the scope.
    BlendingGuard blending;
    view.apply();
    if (bindAtlas(batch.m_font, 0))
    {
        // A sampler uniform takes the number of a texture unit, here the same 0 that was given to
        // bindAtlas.
        program->setUniform("u_atlas", 0);
        program->setUniform("u_viewport", Eigen::Vector4f(view.viewport.cast<float>()));
        m_array->draw(*batch.m_buffer, batch.m_vertexCount);
    }
    // Outside the condition, so the program is also released when the atlas could not be bound.
    program->release();
}

}    // namespace Ombrelix::GL
