#pragma once

#include <QString>

#include <cstddef>

namespace Ombrelix::Database {

/// "12 datasets" when every dataset is shown, else "5/12 datasets".
QString datasetCountsText(std::size_t shown, std::size_t total);
/// The widest counts text for `total` datasets ("88/12 datasets"), which the counts label reserves room for.
QString widestDatasetCountsText(std::size_t total);
/// The text over the gallery: why it shows nothing, or empty.
QString galleryOverlayText(std::size_t shown, std::size_t total);

}    // namespace Ombrelix::Database
