// Draws the application's icons, logos and pictures and writes the Qt resource collections (.qrc) of the three
// bundles, which also list the style sheets kept as text in the source folder.
//
// Usage: quorbel-paint-resources <output folder> <resources source folder>

#include "resources/tools/Bundles.h"
#include "resources/tools/Canvas.h"
#include "resources/tools/ImageFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QXmlStreamWriter>

#include <cstdio>
#include <exception>
#include <map>
#include <stdexcept>

using namespace Ombrelix::ResourcePainter;

namespace {

int const iconSizes[] = {16, 24, 32, 48, 64, 128};

/// Resource path (without ":/") to file, per bundle; sorted so that the collections come out the same every time.
using Collection = std::map<QString, QString>;

/// Writes the file unless it already holds these bytes, so that unchanged outputs keep their time stamps.
void writeFile(QString const& path, QByteArray const& bytes)
{
    QFile existing(path);
    if (existing.open(QIODevice::ReadOnly) && existing.readAll() == bytes)
        return;
    existing.close();
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

QByteArray renderIcon(Icon const& icon, int pixels)
{
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    Canvas canvas(painter, pixels);
    icon.draw(canvas);
    painter.end();
    return ImageFiles::png(image);
}

/// Adds every file of a source folder matching `filter` under the resource folder `prefix`.
void addSourceFiles(Collection& collection, QString const& folder, QStringList const& filters, QString const& prefix)
{
    QDir const dir(folder);
    if (!dir.exists())
        throw std::runtime_error("missing source folder " + folder.toStdString());
    for (QFileInfo const& file : dir.entryInfoList(filters, QDir::Files, QDir::Name))
        collection[prefix + file.fileName()] = file.absoluteFilePath();
}

QByteArray qrc(Collection const& collection)
{
    QByteArray text;
    QXmlStreamWriter xml(&text);
    xml.setAutoFormatting(true);
    xml.writeStartElement("RCC");
    xml.writeStartElement("qresource");
    xml.writeAttribute("prefix", "/");
    for (auto const& [alias, file] : collection)
    {
        xml.writeStartElement("file");
        xml.writeAttribute("alias", alias);
        xml.writeCharacters(file);
        xml.writeEndElement();
    }
    xml.writeEndElement();
    xml.writeEndElement();
    xml.writeEndDocument();
    return text;
}

void paint(QString const& output, QString const& source)
{
    std::map<Bundle, Collection> bundles;
    auto place = [&](Bundle bundle, QString const& resourcePath, QByteArray const& bytes) {
        QString const file = output + "/" + bundleName(bundle) + "/" + resourcePath;
        writeFile(file, bytes);
        bundles[bundle][resourcePath] = file;
    };

    for (Icon const& icon : icons())
        for (int size : iconSizes)
        {
            QString const folder = QString("icons/%1/").arg(size);
            place(icon.bundle, folder + icon.name, renderIcon(icon, size));
            place(icon.bundle, folder + QString(icon.name).replace(".png", "@2x.png"), renderIcon(icon, 2 * size));
        }
    for (Artwork const& artwork : artworks())
        place(artwork.bundle, artwork.path, artwork.render());

    addSourceFiles(bundles[Bundle::DadoruResources], source + "/style", {"*.qss"}, "as/style/");

    for (Bundle bundle : {Bundle::Design, Bundle::Resources, Bundle::DadoruResources})
        writeFile(output + "/" + bundleName(bundle) + ".qrc", qrc(bundles[bundle]));
}

}    // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf(stderr, "usage: %s <output folder> <resources source folder>\n", argv[0]);
        return 2;
    }
    try
    {
        paint(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]));
    }
    catch (std::exception const& error)
    {
        std::fprintf(stderr, "%s: %s\n", argv[0], error.what());
        return 1;
    }
    return 0;
}
