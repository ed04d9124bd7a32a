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

#include <cmath>
#include <unordered_map>
#include <vector>

namespace Ombrelix::GL {

namespace {

int const atlasSide = 1024;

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
    explicit Atlas(Font const& font)
        : m_image(atlasSide, atlasSide, QImage::Format_ARGB32_Premultiplied),
          m_font(QString::fromStdString(font.family), font.size),
          m_metrics(m_font, &m_image)
    {
        m_image.fill(Qt::transparent);
    }

    QFontMetricsF const& metrics() const { return m_metrics; }

    /// The glyph of a character, drawn into the atlas on first use; null when the atlas is full.
    Glyph const* glyph(QChar character)
    {
        auto const found = m_glyphs.find(character.unicode());
        if (found != m_glyphs.end())
            return &found->second;
        QRectF const bounds = m_metrics.boundingRect(character);
        int const width = int(std::ceil(bounds.width())) + 2;
        int const height = int(std::ceil(m_metrics.height())) + 2;
        if (m_shelfX + width > atlasSide)
        {
            m_shelfX = 0;
            m_shelfY += m_shelfHeight;
            m_shelfHeight = 0;
        }
        if (m_shelfY + height > atlasSide)
            return nullptr;
        Glyph glyph;
        glyph.cell = QRect(m_shelfX, m_shelfY, width, height);
        glyph.left = bounds.left() - 1.0;
        glyph.advance = m_metrics.horizontalAdvance(character);
        QPainter painter(&m_image);
        painter.setFont(m_font);
        painter.setPen(Qt::white);
        painter.drawText(QPointF(m_shelfX + 1.0 - bounds.left(), m_shelfY + 1.0 + m_metrics.ascent()), QString(character));
        m_shelfX += width;
        m_shelfHeight = std::max(m_shelfHeight, height);
        m_dirty = true;
        return &m_glyphs.emplace(character.unicode(), glyph).first->second;
    }

    /// Binds the atlas texture, uploading the coverage first when glyphs were added.
    bool bind(int unit)
    {
        if (m_dirty || !m_texture.isUsableHere())
        {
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
                Log::error("GL.TextRenderer", "{}", uploaded.error());
                return false;
            }
            m_dirty = false;
        }
        m_texture.bind(unit);
        return true;
    }

private:
    QImage m_image;
    QFont m_font;
    QFontMetricsF m_metrics;
    std::unordered_map<char16_t, Glyph> m_glyphs;
    Texture m_texture{Texture::Dimension::Two};
    int m_shelfX = 0;
    int m_shelfY = 0;
    int m_shelfHeight = 0;
    bool m_dirty = true;
};

/// The vertex buffer and array of this context's text quads.
class TextRenderer::Drawing
{
public:
    Drawing()
    {
        m_array.create();
        m_buffer.setUsagePattern(QOpenGLBuffer::StreamDraw);
        m_buffer.create();
    }

    void draw(std::vector<float> const& vertices)
    {
        QOpenGLFunctions_4_1_Core* const gl = functions();
        if (!gl || vertices.empty())
            return;
        QOpenGLVertexArrayObject::Binder bound(&m_array);
        m_buffer.bind();
        m_buffer.allocate(vertices.data(), int(vertices.size() * sizeof(float)));
        gl->glEnableVertexAttribArray(0);
        gl->glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(float), nullptr);
        gl->glEnableVertexAttribArray(1);
        gl->glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(float), reinterpret_cast<void const*>(2 * sizeof(float)));
        gl->glDrawArrays(GL_TRIANGLES, 0, GLsizei(vertices.size() / 4));
        m_buffer.release();
    }

private:
    QOpenGLVertexArrayObject m_array;
    QOpenGLBuffer m_buffer{QOpenGLBuffer::VertexBuffer};
};

TextRenderer::TextRenderer() : m_drawing(std::make_unique<Drawing>()) {}

TextRenderer::~TextRenderer() = default;

TextRenderer::Atlas& TextRenderer::atlas(Font const& font)
{
    std::unique_ptr<Atlas>& slot = m_atlases[{font.family, font.size}];
    if (!slot)
        slot = std::make_unique<Atlas>(font);
    return *slot;
}

Eigen::Vector2d TextRenderer::textSize(std::string const& text, Font const& font)
{
    QFontMetricsF const& metrics = atlas(font).metrics();
    return {metrics.horizontalAdvance(QString::fromStdString(text)), metrics.height()};
}

void TextRenderer::renderTextWorld(ViewState const& view, Eigen::Vector3d const& world, std::string const& text,
                                   Font const& font, HorizontalAlignment horizontal, VerticalAlignment vertical)
{
    Eigen::Vector3d const window = view.project(world);
    if (window.z() < 0.0 || window.z() > 1.0)
        return;
    renderTextPixel(view, window.head<2>(), text, font, horizontal, vertical);
}

void TextRenderer::renderTextPixel(ViewState const& view, Eigen::Vector2d const& anchor, std::string const& text,
                                   Font const& font, HorizontalAlignment horizontal, VerticalAlignment vertical)
{
    Program* const program = Program::shared("text");
    if (text.empty() || !program)
        return;
    Atlas& glyphs = atlas(font);
    QFontMetricsF const& metrics = glyphs.metrics();
    QString const characters = QString::fromStdString(text);
    double const width = metrics.horizontalAdvance(characters);
    double const height = metrics.height();

    // Whole pixels keep the glyphs as sharp as they were rasterised.
    double const left = std::round(anchor.x() - width * int(horizontal) / 2.0);
    double const top = std::round(anchor.y() - height * (2 - int(vertical)) / 2.0);
    std::vector<float> vertices;
    double pen = left;
    for (QChar const character : characters)
    {
        Glyph const* const glyph = glyphs.glyph(character);
        if (!glyph)
            continue;
        double const x0 = std::round(pen + glyph->left);
        double const y0 = top - 1.0;
        double const x1 = x0 + glyph->cell.width();
        double const y1 = y0 + glyph->cell.height();
        float const u0 = float(glyph->cell.left()) / atlasSide;
        float const v0 = float(glyph->cell.top()) / atlasSide;
        float const u1 = float(glyph->cell.left() + glyph->cell.width()) / atlasSide;
        float const v1 = float(glyph->cell.top() + glyph->cell.height()) / atlasSide;
        for (auto const& [x, y, u, v] : {std::tuple{x0, y0, u0, v0}, {x1, y0, u1, v0}, {x1, y1, u1, v1},
                                         {x0, y0, u0, v0}, {x1, y1, u1, v1}, {x0, y1, u0, v1}})
        {
            vertices.insert(vertices.end(), {float(x), float(y), u, v});
        }
        pen += glyph->advance;
    }
    if (vertices.empty() || !program->bind())
        return;
    BlendingGuard blending;
    view.apply();
    if (glyphs.bind(0))
    {
        program->setUniform("u_atlas", 0);
        program->setUniform("u_colour", Eigen::Vector4f(font.colour.cast<float>()));
        program->setUniform("u_viewport", Eigen::Vector4f(view.viewport.cast<float>()));
        m_drawing->draw(vertices);
    }
    program->release();
}

}    // namespace Ombrelix::GL
