/*
 * Builds the short texts around the dataset gallery, the counts label and the message over an
 * empty gallery, purely from two numbers.
 */
#include "database/GalleryTexts.h"

#include <QObject>

namespace Ombrelix::Database {

QString datasetCountsText(std::size_t shown, std::size_t total)
{
    if (shown == total)
        return QObject::tr("%1 datasets").arg(total);
    return QObject::tr("%1/%2 datasets").arg(shown).arg(total);
}

QString widestDatasetCountsText(std::size_t total)
{
    // `shown` cannot need more digits than `total`, so as many eights stand in for it.
    QString eights = QString::number(total);
    eights.fill('8');
    return QString("%1/%2 datasets").arg(eights).arg(total);
}

QString galleryOverlayText(std::size_t shown, std::size_t total)
{
    // Tested first, because an empty project also has `shown == 0`.
    if (total == 0)
        return "Empty project\nUse the + button to import data";
    if (shown == 0)
        return "Current filter does not match any dataset";
    return {};
}

}    // namespace Ombrelix::Database
