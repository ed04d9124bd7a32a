/*
 * Writes property trees as XML and image sets as containers, either to a path or into an
 * ExclusiveTemporaryFile the caller has made. The path versions hand over to an atomic file write
 * or to the file algorithm. The exclusive-file versions build all bytes in memory first, so a
 * failed serialisation writes nothing to the file.
 */
#include "files/Saving.h"

#include "files/ExclusiveTemporaryFile.h"
#include "sdk/core/AtomicFile.h"
#include "sdk/core/Log.h"
#include "sdk/core/Properties.h"
#include "sdk/core/PropertiesIO.h"
#include "sdk/image/DataList.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/io/OmbrelixFile.h"
#include "sdk/io/OmbrelixFileIoAlgorithm.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>

namespace Ombrelix::IO {

bool atomicWrite(QString const& path, Properties const& tree)
{
    std::optional<std::string> text = PropertiesIO::saveToString(tree, PropertiesIO::XML, {});
    if (!text)
        return false;
    // A folder that cannot be made shows up as a file that cannot be opened.
    QDir().mkpath(QFileInfo(path).absolutePath());
    // The reason for a failed write is logged here because the bool result cannot carry it.
    auto written = Filesystem::writeFileAtomically(QFile::encodeName(path).toStdString(), *text);
    if (!written)
        Log::error("", "{}", written.error());
    return bool(written);
}

bool saveSharedImageSetToOxf(SharedImageSet const& image, QString const& path, bool compress, Progress* progress)
{
    return bool(writeSharedImageSetToOxf(image, path, compress, progress));
}

Utils::Expected<void> writeSharedImageSetToOxf(SharedImageSet const& image, QString const& path, bool compress, Progress* progress)
{
    DataList data{const_cast<SharedImageSet*>(&image)};
    OmbrelixFileIoAlgorithm writer(data);
    Properties options;
    // The exclusive-file version below uses the same two numbers; change them together to keep
    // both outputs alike.
    options.setParam("compressionMode", compress ? 65 : 0);
    writer.configure(&options);
    writer.setProgress(progress);
    writer.setLocation(path.toUtf8().toStdString());
    writer.compute();
    // The outcome of compute() is read from the status, and the message then gives the reason.
    if (writer.status() != Algorithm::Success)
        return Utils::makeUnexpected(writer.message());
    return {};
}

Utils::Expected<void> writeProperties(Properties const& tree, ExclusiveTemporaryFile& file)
{
    Utils::Expected<std::string> text = PropertiesIO::write(tree, PropertiesIO::XML);
    if (!text)
        return Utils::makeUnexpected(text.error());
    return file.write(text->data(), text->size());
}

Utils::Expected<void> saveSharedImageSetToOxf(SharedImageSet const& image, ExclusiveTemporaryFile& file, bool compress)
{
    // Declared before the container that is built on it, so it outlives the container and can be
    // read after save.
    std::vector<std::byte> bytes;
    OmbrelixFile container(bytes);
    container.setCompressionOptions(compress ? 65 : 0);
    if (auto saved = container.save(&image); !saved)
        return saved;
    return file.write(bytes.data(), bytes.size());
}

}    // namespace Ombrelix::IO
