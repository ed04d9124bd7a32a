#pragma once

#include "model/TagSystem.h"

#include <QCache>
#include <QColor>
#include <QIcon>
#include <QImage>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

class QPainter;

namespace Ombrelix {

class DataDescriptor;
class FramedIconAndText;
class Project;
class ThumbnailLoader;

/// One status icon of a tile, in a top corner of the image.
struct IconInfo
{
    /// Outlives the paint call.
    QIcon const* icon = nullptr;
    /// 0: placed from the image's left edge, 1: from its right edge.
    std::uint32_t alignment = 0;
};

struct TilePaintResult
{
    /// The area reserved for the images, before the first image is centred in it.
    QRect imageArea;
    /// The rectangle of every icon drawn, in the order of the icons.
    std::vector<QRect> iconRects;
};

/// The text when it fits the width of `rect` in the painter's font, else with ever more of its middle replaced by
/// "..." until it fits; empty when nothing fits.
QString elideMiddle(QPainter& painter, QString const& text, QRect const& rect);

/// Draws one gallery tile into `rect`: the background, the images (the first one framed, the others scaled over it),
/// the title below them, chips for the subtitle and the set tag values at the image's bottom, and the icons in its
/// top corners. `tagValues` holds one value per tag type. The painter's state is left as it was found.
TilePaintResult genericPaintFunction(QPainter& painter, QRect const& rect, std::optional<QColor> const& background, QString title, QString subtitle,
                                     std::vector<QImage> const& images, std::vector<TagValue> const& tagValues, std::vector<TagType> const& tagTypes,
                                     std::vector<IconInfo> const& icons, bool showTagText, int maxTagRows, bool highlighted);

/// Draws dataset tiles: thumbnail with the active layer's label map over it, name, licence and tag chips, status
/// icons; shows a floating tooltip over the hovered tile with the name and the texts of the icons under the cursor.
class DefaultGalleryPainter
{
public:
    DefaultGalleryPainter(ThumbnailLoader& loader, Project const& project);
    /// Removes the tooltip: it belongs to tiles this painter draws.
    ~DefaultGalleryPainter();
    DefaultGalleryPainter(DefaultGalleryPainter const&) = delete;
    DefaultGalleryPainter& operator=(DefaultGalleryPainter const&) = delete;

    void paint(QPainter& painter, DataDescriptor const& descriptor, QRect const& rect, bool selected, bool hovered, bool highlighted);

    bool showName = true;
    bool nameInTooltip = true;
    bool showTagText = true;
    /// The most rows of chips; negative: as many as fit in the lower half of the image.
    int maxTagRows = -1;
    bool showLabelMapOverlay = true;
    Project const* project;
    ThumbnailLoader* thumbnailLoader;
    QPointer<FramedIconAndText> tooltipWidget;
    DataDescriptor const* tooltipElement = nullptr;
    /// Drops the tooltip when the pointer leaves the tiles' widget or the widget hides.
    QPointer<QObject> tooltipWatcher;

private:
    std::vector<QImage> images(DataDescriptor const& descriptor) const;
    /// The label-map thumbnail in the active layer's colours, ready to draw.
    QImage overlay(QImage const& labelMap) const;
    void updateTooltip(QPainter& painter, DataDescriptor const& descriptor, QRect const& rect, std::vector<QRect> const& iconRects,
                       std::vector<QString> const& iconTexts);
    void dropTooltip();

    /// Coloured overlays by thumbnail and colour table: colouring an indexed image costs more than drawing it.
    mutable QCache<QPair<qint64, uint>, QImage> m_overlays{32 * 1024};
};

}    // namespace Ombrelix
