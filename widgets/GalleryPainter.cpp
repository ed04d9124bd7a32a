/*
 * Paints gallery tiles: background, title, image layers, outline, chips and status icons, plus a
 * floating tooltip for the hovered tile. `DefaultGalleryPainter::paint` gathers the images, icons
 * and texts of a dataset and hands them to `genericPaintFunction`, which does the drawing and
 * returns where the icons landed. Those rectangles then let `updateTooltip` find the icon under
 * the cursor, so icons, rectangles and texts must keep the same order. The tooltip is a widget
 * that outlives a single paint call and is replaced when another tile is hovered.
 */
#include "widgets/GalleryPainter.h"

#include "model/DataDescriptor.h"
#include "model/DataSet.h"
#include "model/Project.h"
#include "model/ThumbnailLoader.h"
#include "sdk/core/Log.h"
#include "sdk/qt/QtHelpers.h"
#include "widgets/FramedIconAndText.h"
#include "widgets/UiHelpers.h"

#include <QCursor>
#include <QFontMetrics>
#include <QPainter>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace Ombrelix {

namespace {

constexpr int innerMargin = 8;

/// Chip sizes grow with the tile up to tiles of 278 pixels.
struct ChipMetrics
{
    explicit ChipMetrics(int tileWidth)
    {
        // Rounded down to a multiple of 9 and at least 135: a tile of 200 gives 198, so a margin
        // of 3 and a height of 19. Tiles of 270 to 278 already give 270, so the sizes do not jump
        // at the limit.
        int const base = tileWidth > 278 ? 270 : std::max(tileWidth / 9, 15) * 9;
        margin = base / 50;
        height = base / 10;
    }

    int margin;
    int height;
};

/// Draws chips from the bottom-left of the image, left to right, wrapping upwards.
class ChipRow
{
public:
    ChipRow(QPainter& painter, QRect const& image, int tileWidth, int maxRows)
        : m_painter(painter), m_image(image), m_maxRows(maxRows), m_margin(ChipMetrics(tileWidth).margin), m_height(ChipMetrics(tileWidth).height)
    {
        m_left = image.left() + m_margin / 2;
        m_bottom = image.bottom() - m_margin / 2;
    }

    /// False when there is no room left for the chip.
    bool draw(QColor const& colour, QString const& text)
    {
        // Measured as the elision measures, so that a text that fits is not shortened.
        int const textWidth = m_painter.boundingRect(QRect(), Qt::AlignHCenter | Qt::AlignTop, text).width();
        // Between a square and half the image: with a height of 19 and an image 180 wide, an empty
        // text gives 19, a text of 30 gives 30 and one of 200 is cut to 90.
        int const width = std::max(m_height, std::min(m_image.width() / 2, textWidth));
        QRect cursor(m_left, m_bottom - m_height + 1, width, m_height);
        QString const shortened = elideMiddle(m_painter, text, cursor);
        // The text was fitted to the narrower width; these 6 pixels make up for the 3 left free on
        // each side when it is drawn.
        if (!shortened.isEmpty())
            cursor.setWidth(width + 6);
        // A chip past the right edge starts a new row above. Rows are counted only here, so a
        // limit of 0 or 1 both leave the first row, and a negative limit means none. Whatever the
        // limit, rows stop once their bottom would pass the middle of the image.
        if (cursor.right() > m_image.right())
        {
            ++m_rows;
            m_bottom -= m_height + m_margin;
            cursor.moveTo(m_image.left() + m_margin / 2, m_bottom - m_height + 1);
            if ((m_maxRows >= 0 && m_rows >= m_maxRows) || m_bottom < (m_image.top() + m_image.bottom()) / 2)
                return false;
        }
        QColor fill = colour;
        fill.setAlpha(220);
        m_painter.setPen(Qt::NoPen);
        m_painter.setBrush(fill);
        m_painter.drawRoundedRect(cursor, 3, 3);
        // Weighted brightness picks the text colour: yellow (255, 255, 0) comes to about 226 and
        // gets dark text, pure blue to about 29 and gets light text.
        bool const light = 0.299 * colour.red() + 0.587 * colour.green() + 0.114 * colour.blue() > 150;
        m_painter.setPen(QColor(light ? "#101010" : "#e0e0e0"));
        m_painter.drawText(cursor.adjusted(3, 0, -3, 0), Qt::AlignHCenter | Qt::AlignTop, shortened);
        m_left = cursor.right() + 1 + m_margin;
        return true;
    }

private:
    QPainter& m_painter;
    QRect const m_image;
    int const m_maxRows;
    int const m_margin;
    int const m_height;
    int m_left = 0;
    int m_bottom = 0;
    int m_rows = 0;
};

/// The chip text of a tag value; nothing for a value that shows no chip (false, the first choice, 0).
std::optional<QString> tagChipText(TagType const& type, TagValue value)
{
    switch (type.kind)
    {
    case TagType::Bool:
        return value.boolValue ? std::optional<QString>(type.name) : std::nullopt;
    case TagType::Enum:
        // An index past the end of the choices shows no chip, instead of reading outside the list.
        if (value.enumIndex == 0 || value.enumIndex >= type.enumValues.size())
            return std::nullopt;
        return type.enumValues[std::size_t(value.enumIndex)].name;
    case TagType::Float:
        return value.floatValue != 0.0f ? std::optional<QString>(QString::number(double(value.floatValue), 'g', 6)) : std::nullopt;
    }
    return std::nullopt;
}

void drawChips(QPainter& painter, QRect const& image, int tileWidth, QString const& subtitle, std::vector<TagValue> const& tagValues,
               std::vector<TagType> const& tagTypes, bool showTagText, int maxTagRows)
{
    // The heavier font must be set before the chips are drawn, because each chip is measured with
    // the painter's current font. The caller's `restore` takes it back.
    QFont font = painter.font();
    font.setWeight(63);
    painter.setFont(font);
    ChipRow chips(painter, image, tileWidth, maxTagRows);
    if (!subtitle.isEmpty())
        chips.draw(QColor::fromRgbF(0.9, 0.9, 0.9, 1), subtitle);
    for (std::size_t i = 0; i < tagTypes.size(); ++i)
    {
        // There may be fewer values than types; a missing one counts as a default `TagValue`.
        std::optional<QString> const text = tagChipText(tagTypes[i], i < tagValues.size() ? tagValues[i] : TagValue{});
        if (!text)
            continue;
        // With tag texts off, the empty text leaves a plain square in the tag's colour. The first
        // chip without room ends the loop.
        if (!chips.draw(tagTypes[i].color, showTagText ? *text : QString()))
            break;
    }
}

// An alignment of 0 puts the icon at the left of the image, any other value at the right.
struct StatusIcon
{
    QIcon icon;
    std::uint32_t alignment;
    QString tooltip;
};

/// The icons of the dataset's states, in drawing order, added to `infos`; returns their tooltip texts.
std::vector<QString> statusIcons(DataDescriptor const& descriptor, Project const& project, std::vector<IconInfo>& infos)
{
    // Static, so the icons are loaded once and the pointers put into `infos` stay valid after the
    // return.
    static StatusIcon const readOnly{QtHelpers::generateMultiSizeIcon("DatasetReadOnly.png"), 1, QObject::tr("Read-only")};
    static StatusIcon const locked{QtHelpers::generateMultiSizeIcon("DatasetLocked.png"), 1, {}};
    static StatusIcon const annotated{QtHelpers::generateMultiSizeIcon("DatasetAnnotated.png"), 1, QObject::tr("Annotated")};
    static StatusIcon const commented{QtHelpers::generateMultiSizeIcon("DatasetCommented.png"), 1, QObject::tr("Comment: ")};
    static StatusIcon const related{QtHelpers::generateMultiSizeIcon("IconLink.png"), 0, QObject::tr("Has related datasets")};

    std::vector<QString> texts;
    // Adds to both lists at once, which keeps each text at the index of its icon.
    auto const add = [&](StatusIcon const& icon, QString const& text) {
        infos.push_back({&icon.icon, icon.alignment});
        texts.push_back(text);
    };
    if (descriptor.readOnly)
        add(readOnly, readOnly.tooltip);
    if (descriptor.lockedByOtherUser)
        add(locked, descriptor.lockDescription());
    if (descriptor.hasData() || descriptor.isConsideredAnnotated(std::nullopt))
        add(annotated, annotated.tooltip);
    if (!descriptor.comments.isEmpty())
        add(commented, commented.tooltip + descriptor.comments);
    // Marks the tiles that the open dataset lists as related; with no dataset open there is no
    // such icon.
    if (DataSet const* current = project.currentDataSet.get())
    {
        auto const& entries = current->descriptor.relatedData;
        if (std::any_of(entries.begin(), entries.end(), [&](DataDescriptor::RelatedData const& entry) { return entry.id == descriptor.id; }))
            add(related, related.tooltip);
    }
    return texts;
}

// Without a colour the tile's background is left unpainted.
std::optional<QColor> tileBackground(bool selected, bool hovered)
{
    if (selected && hovered)
        return QColor("#6cb4d8");
    if (selected)
        return QColor("#5994b2");
    if (hovered)
        return QColor("#484848");
    return std::nullopt;
}

}    // namespace

// Returns the text unchanged if it fits the width of `rect`, else with "..." in its middle, else
// an empty string when even the shortest form is too wide. Callers take the empty string as
// nothing to draw.
QString elideMiddle(QPainter& painter, QString const& text, QRect const& rect)
{
    auto const fits = [&](QString const& candidate) {
        return painter.boundingRect(rect, Qt::AlignHCenter | Qt::AlignTop, candidate).width() <= rect.width();
    };
    if (fits(text))
        return text;
    // Dropping one more character from each half at every step: the first step that fits, found by halving the
    // range of steps, since names can be of any length.
    QString const first = text.left(text.size() / 2);
    QString const second = text.mid(text.size() / 2);
    // For "abcdefghij", dropping 1 gives "abcd...ghij" and dropping 4, the most allowed, gives
    // "a...j".
    auto const candidate = [&](int dropped) { return first.left(first.size() - dropped) + "..." + second.mid(dropped); };
    int low = 1;
    int high = std::min(first.size(), second.size()) - 1;
    // Texts of fewer than four characters have nothing to drop and end here. The test of the
    // shortest form also sets up the search below: `high` is always a step that fits.
    if (high < low || !fits(candidate(high)))
        return {};
    while (low < high)
    {
        int const middle = (low + high) / 2;
        if (fits(candidate(middle)))
            high = middle;
        else
            low = middle + 1;
    }
    return candidate(low);
}

// Draws one tile from plain data, back to front, and returns the image area and one rectangle per
// icon. Painter changes are undone at the end, so tiles drawn one after another do not affect each
// other.
TilePaintResult genericPaintFunction(QPainter& painter, QRect const& rect, std::optional<QColor> const& background, QString title, QString subtitle,
                                     std::vector<QImage> const& images, std::vector<TagValue> const& tagValues, std::vector<TagType> const& tagTypes,
                                     std::vector<IconInfo> const& icons, bool showTagText, int maxTagRows, bool highlighted)
{
    painter.save();
    TilePaintResult result;
    if (background)
        painter.fillRect(rect, *background);

    int const tileWidth = rect.width();
    int const lineHeight = painter.fontMetrics().height();
    if (!title.isEmpty())
    {
        // The title gets two line heights at the bottom: in a tile with rows 0 to 199 and lines of
        // 15, it takes rows 170 to 199 and the image area ends at 169.
        QRect const titleBlock(QPoint(rect.left() + innerMargin, rect.bottom() - 2 * lineHeight + 1), QPoint(rect.right() - innerMargin, rect.bottom()));
        painter.drawText(titleBlock, Qt::AlignHCenter | Qt::AlignTop, elideMiddle(painter, title, titleBlock));
        result.imageArea = QRect(QPoint(rect.left() + innerMargin, rect.top() + innerMargin), QPoint(rect.right() - innerMargin, rect.bottom() - 2 * lineHeight));
    }
    else
        result.imageArea = rect.adjusted(innerMargin, innerMargin, -innerMargin, -innerMargin);

    QRect image = result.imageArea;
    if (!images.empty() && !images.front().isNull())
    {
        // The painter scales while it draws (nearest pixel, as a fast transformation would), without a scaled copy.
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        // A 400 x 200 image in an area of 184 x 184 is drawn at 184 x 92, moved down by 46 to
        // centre it. The first image alone sets this rectangle, and later layers are stretched to
        // it so that they lie exactly on top.
        QSize const drawn = images.front().size().scaled(result.imageArea.size(), Qt::KeepAspectRatio);
        QSize const free = result.imageArea.size() - drawn;
        image = QRect(result.imageArea.topLeft() + QPoint(free.width() / 2, free.height() / 2), drawn);
        for (QImage const& layer : images)
            if (!layer.isNull())
                painter.drawImage(image, layer);
    }

    QPen pen = painter.pen();
    QPen const previousPen = pen;
    // Tiles narrower than 100 get a width of 0, which Qt draws as a one-pixel line.
    pen.setWidth(std::min(tileWidth / 100, 2));
    pen.setColor(QColor(highlighted ? "#00add7" : "#BBBBBB"));
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(image.adjusted(-1, -1, 1, 1));
    painter.setPen(previousPen);

    int const chipMargin = ChipMetrics(tileWidth).margin;
    if (!subtitle.isEmpty() || !tagValues.empty())
        drawChips(painter, image, tileWidth, subtitle, tagValues, tagTypes, showTagText, maxTagRows);

    int const iconSize = tileWidth / 6;
    // For a tile of 180, icons are 30 wide, the inset is 1 + 2 = 3 and the next icon on the same
    // side starts 33 further in.
    int const inset = chipMargin / 2 + tileWidth / 90;
    int usedLeft = 0;
    int usedRight = 0;
    for (IconInfo const& info : icons)
    {
        QRect iconRect(0, image.top() + inset, iconSize, iconSize);
        if (info.alignment == 0)
        {
            iconRect.moveLeft(image.left() + usedLeft + inset);
            usedLeft += iconSize + chipMargin;
        }
        else
        {
            iconRect.moveRight(image.right() - usedRight - inset);
            usedRight += iconSize + chipMargin;
        }
        // Recorded even for an entry without an icon, so that the indices still match the tooltip
        // texts.
        result.iconRects.push_back(iconRect);
        if (info.icon)
            info.icon->paint(&painter, iconRect, Qt::AlignHCenter | Qt::AlignTop, QIcon::Normal, QIcon::Off);
    }
    painter.restore();
    return result;
}

// Keeps plain pointers: the loader and the project must outlive the painter.
DefaultGalleryPainter::DefaultGalleryPainter(ThumbnailLoader& loader, Project const& project) : project(&project), thumbnailLoader(&loader) {}

// The watcher's callback holds `this`, so it is deleted at once and not later: an event arriving
// after the painter is gone must not reach it.
DefaultGalleryPainter::~DefaultGalleryPainter()
{
    delete tooltipWatcher.data();
    delete tooltipWidget.data();
}

// Always returns at least one image: the placeholder while the loader has no thumbnail to give.
// The label map follows as a second layer once its own thumbnail is there.
std::vector<QImage> DefaultGalleryPainter::images(DataDescriptor const& descriptor) const
{
    static QImage const placeholder(":/ThumbnailPlaceholder.png");
    std::optional<QImage> const thumbnail = thumbnailLoader->getThumbnail(descriptor.thumbnailPath(), descriptor.id, false, ThumbnailLoader::LoadNext);
    if (!thumbnail)
        return {placeholder};
    std::vector<QImage> result{*thumbnail};
    DataDescriptor::PixelwiseData const* record = showLabelMapOverlay ? descriptor.pixelwise() : nullptr;
    if (!record || !record->hasData())
        return result;
    std::optional<QImage> const labelMap = thumbnailLoader->getThumbnail(record->thumbnailPath(), descriptor.id, true, ThumbnailLoader::LoadNext);
    if (labelMap)
        result.push_back(overlay(*labelMap));
    return result;
}

QImage DefaultGalleryPainter::overlay(QImage const& labelMap) const
{
    QVector<unsigned int> const& colours = project->pixelwiseColorTable();
    // The hash of the colours is part of the key, so a changed colour table leads to a new overlay
    // instead of an old one in the wrong colours.
    QPair<qint64, uint> const key(labelMap.cacheKey(), qHash(colours));
    if (QImage const* cached = m_overlays.object(key))
        return *cached;
    QImage coloured = labelMap;
    // Reinterpreting keeps the pixel bytes as they are and reads them as indices into the colour
    // table, where a conversion would match colours. It works only for formats of the same depth;
    // others are shown as they came. The caller's image is untouched, since the copy detaches on
    // writing.
    if (coloured.reinterpretAsFormat(QImage::Format_Indexed8))
    {
        coloured.setColorTable(colours);
        coloured = coloured.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    }
    else
        Log::debug("", "Labelmap thumbnail is not indexed 8bit. The colors might be wrong.");
    // The cost is in KiB and at least 1: an overlay of 200 x 150 with 4 bytes per pixel costs 117.
    // The cache owns its copy and may delete it during the insertion, hence the return of the
    // local image.
    m_overlays.insert(key, new QImage(coloured), std::max(1, int(coloured.sizeInBytes() / 1024)));
    return coloured;
}

void DefaultGalleryPainter::paint(QPainter& painter, DataDescriptor const& descriptor, QRect const& rect, bool selected, bool hovered, bool highlighted)
{
    std::vector<QImage> const tileImages = images(descriptor);
    std::vector<IconInfo> icons;
    std::vector<QString> const iconTexts = statusIcons(descriptor, *project, icons);
    DatasetLicenseSystem::DatasetLicense const* license = descriptor.datasetLicense();
    QString const subtitle = license ? QString::fromStdString(license->info.name.value()) : QString();
    QString const title = showName ? descriptor.name : QString();
    TilePaintResult const result = genericPaintFunction(painter, rect, tileBackground(selected, hovered), title, subtitle, tileImages,
                                                        descriptor.tagValues.values(), project->tagSystem().tagTypes(), icons, showTagText, maxTagRows,
                                                        highlighted);
    if (!hovered)
    {
        // Every tile that is not hovered passes here, so it may only drop a tooltip that is its
        // own.
        if (tooltipElement == &descriptor)
            dropTooltip();
        return;
    }
    updateTooltip(painter, descriptor, rect, result.iconRects, iconTexts);
}

void DefaultGalleryPainter::updateTooltip(QPainter& painter, DataDescriptor const& descriptor, QRect const& rect, std::vector<QRect> const& iconRects,
                                          std::vector<QString> const& iconTexts)
{
    // Only tiles on screen get a tooltip: it floats in the tile's window.
    auto* widget = dynamic_cast<QWidget*>(painter.device());
    if (!widget)
        return;
    QString text = nameInTooltip ? descriptor.name : QString();
    QPoint const cursor = widget->mapFromGlobal(QCursor::pos(widget->screen()));
    if (cursor != QPoint(0, 0))
        for (std::size_t i = 0; i < iconRects.size() && i < iconTexts.size(); ++i)
            if (iconRects[i].contains(cursor))
            {
                if (!text.isEmpty())
                    text += "\n";
                text += iconTexts[i];
            }

    if (text.isEmpty())
    {
        if (tooltipElement == &descriptor)
            dropTooltip();
        return;
    }
    // The same tile keeps its tooltip from one repaint to the next. Tiles are told apart by the
    // address of their descriptor, so a descriptor that moves in memory gets a new tooltip.
    if (tooltipElement != &descriptor || !tooltipWidget)
    {
        dropTooltip();
        tooltipWidget = new FramedIconAndText(widget->window());
        // Without this the tooltip would take the mouse from the tile below it, and the resulting
        // `Leave` would remove it again.
        tooltipWidget->setAttribute(Qt::WA_TransparentForMouseEvents);
        // The tooltip goes with the tiles' widget.
        FramedIconAndText* tooltip = tooltipWidget;
        // With the tooltip as context, the connection ends when the tooltip is deleted first, so
        // it is never deleted twice.
        QObject::connect(widget, &QObject::destroyed, tooltip, [tooltip] { delete tooltip; });
        // It floats in the window, not in the tiles' widget: nothing else takes it away when the widget hides (a
        // dataset opened from the tiles shows another screen) or the pointer leaves before the tile repaints.
        tooltipWatcher = new UI::LambdaFilter(widget, [this](QObject*, QEvent* event) {
            if (event->type() == QEvent::Leave || event->type() == QEvent::Hide)
                dropTooltip();
            // False lets the event go on to the widget; the watcher only listens.
            return false;
        });
        tooltipWidget->show();
        tooltipElement = &descriptor;
    }
    if (tooltipWidget->text() != text)
        tooltipWidget->setColorAndText(text, std::nullopt);
    tooltipWidget->setFixedSize(tooltipWidget->sizeHint());
    QPoint const corner = widget->mapTo(widget->window(), rect.topLeft() + QPoint(2, 2));
    // Centred over the tile and a third of its height above the corner: a tooltip of 80 x 30 for a
    // tile 200 wide with its corner at (52, 102) goes to (112, 92).
    tooltipWidget->move(corner.x() + rect.width() / 2 - tooltipWidget->width() / 2, corner.y() - tooltipWidget->height() / 3);
    tooltipWidget->update();
}

// Can run inside the watcher's own callback, so watcher and tooltip are deleted later, once the
// event is done. The tooltip is hidden first to vanish at once, and the cleared pointers make the
// next hover build a new one.
void DefaultGalleryPainter::dropTooltip()
{
    if (tooltipWatcher)
        tooltipWatcher->deleteLater();
    tooltipWatcher = nullptr;
    if (tooltipWidget)
    {
        tooltipWidget->hide();
        tooltipWidget->deleteLater();
    }
    tooltipWidget = nullptr;
    tooltipElement = nullptr;
}

}    // namespace Ombrelix
