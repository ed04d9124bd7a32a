#pragma once

#include <QString>

#include <fmt/core.h>

#include <string>

namespace Ombrelix {

/// Fills the "{}" placeholders of `pattern` in order with the texts, all taken as UTF-8:
/// formatQString("{}/dadoru/{}/{}.oxf", folder, layerId, datasetId).
template <class... Args>
QString formatQString(char const* pattern, Args const&... args)
{
    return QString::fromStdString(fmt::format(fmt::runtime(pattern), args.toStdString()...));
}

}    // namespace Ombrelix
