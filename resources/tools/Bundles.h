#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <vector>

namespace Ombrelix::ResourcePainter {

/// The Qt resource bundles compiled into the application library.
enum class Bundle
{
    Design,             ///< general-purpose images of the widgets and the style sheets
    Resources,          ///< view icons and cursors
    DadoruResources,    ///< the application's own look: style sheets, logos, tool icons, illustrations
};

QString bundleName(Bundle bundle);

class Canvas;

/// An icon of the multi-size sets (":/icons/<size>/<name>"), drawn in the 24-unit grid.
struct Icon
{
    QString name;
    Bundle bundle;
    std::function<void(Canvas&)> draw;
};

/// Every icon the application and its widgets ask for by name.
std::vector<Icon> const& icons();

/// A file at a fixed resource path, rendered whole.
struct Artwork
{
    QString path;    ///< resource path without the leading ":/"
    Bundle bundle;
    std::function<QByteArray()> render;    ///< the file's bytes
};

/// Logos, illustrations, placeholders, cursors and the images the style sheets use.
std::vector<Artwork> artworks();

}    // namespace Ombrelix::ResourcePainter
