/*
 * Turns a path and an optional sub-id into image sets. Server addresses, folders and single series
 * go to the DICOM browser reader as URLs; a single file goes to one reader chosen by its
 * extension. Loading one set from an ordinary path loads everything the path holds and then picks
 * by sub-id, so the sub-ids made while listing must match those compared later. The buffer
 * functions and the OmbrelixFile loader bypass this choice and work on the file format directly.
 */
#include "files/PathLoading.h"

#include "files/InputFormats.h"
#include "sdk/algorithm/FactoryRegistry.h"
#include "sdk/core/ByteBuffer.h"
#include "sdk/core/Log.h"
#include "sdk/core/ScopeGuard.h"
#include "sdk/dicom/DicomIoAlgorithm.h"
#include "sdk/dicom/DicomLocation.h"
#include "sdk/image/ImageInfoDataComponent.h"
#include "sdk/image/LabelBgDataComponent.h"
#include "sdk/io/OmbrelixFile.h"
#include "sdk/qt/RunInBackground.h"

#include <QFileInfo>
#include <QUrl>
#include <QUrlQuery>

namespace Ombrelix::IO {

namespace {

// Written into sub-ids by loadDicomFolder and recognised again by loadSharedImageSetFromPath.
// Sub-ids are stored with datasets, so a changed text would orphan the stored ones.
QString const seriesPrefix = "DICOM_SERIES_UID=";

std::string toUtf8String(QString const& text)
{
    return text.toUtf8().toStdString();
}

/// A URL as the DICOM readers take it: percent-encoded, so that any path survives.
std::string locationOf(QUrl const& url)
{
    return toUtf8String(url.toString(QUrl::FullyEncoded));
}

/// Reads DICOM folders, series and PACS or web sources with the registered DICOM browser reader, through the
/// caller's dataset cache; nothing (logged) when no such reader is registered.
std::vector<std::unique_ptr<SharedImageSet>> loadWithDicomBrowser(std::string const& location,
                                                                  std::shared_ptr<Dicom::DatasetCache> cache, Progress* progress)
{
    std::unique_ptr<IoAlgorithm> loader = FactoryRegistry::get().instantiateIoAlgorithm("DICOM.DicomIOAlgorithmBrowser", DataList());
    if (!loader)
    {
        Log::warn("", "No DICOM reader is available to read {}", location);
        return {};
    }
    // Only a DicomIoAlgorithm can take the dataset cache; with another reader type the cache goes
    // unused.
    if (auto* dicom = dynamic_cast<DicomIoAlgorithm*>(loader.get()))
        dicom->setCache(std::move(cache));
    loader->setProgress(progress);
    loader->setLocation(location);
    // Cancellation and failure are reported separately: computeReader returns false for the first,
    // and the status tells of the second. Output is taken only when both are good.
    if (!computeReader(*loader) || loader->status() != Algorithm::Success)
        return {};
    return loader->takeOutput().extractAllImages();
}

std::vector<LoadResult> loadDicomFolder(QString const& path, std::shared_ptr<Dicom::DatasetCache> cache, Progress* progress)
{
    // Built from a local path so that special characters stay part of it: a folder named "a?b" is
    // encoded as "a%3Fb" and does not start the query early.
    QUrl url = QUrl::fromLocalFile(path);
    url.setQuery("recursive=1");
    std::vector<LoadResult> results;
    for (std::unique_ptr<SharedImageSet>& image : loadWithDicomBrowser(locationOf(url), std::move(cache), progress))
    {
        QString subId;
        // A set without this component keeps an empty sub-id.
        if (auto const* info = image->components().get<ImageInfoDataComponent>())
            subId = seriesPrefix + QString::fromStdString(info->seriesInstanceUid.value());
        image->components().erase<LabelBgDataComponent>();
        results.push_back({std::move(image), subId});
    }
    return results;
}

std::unique_ptr<SharedImageSet> loadDicomSeries(QString const& path, QString const& seriesUid,
                                                std::shared_ptr<Dicom::DatasetCache> cache, Progress* progress)
{
    QUrl url = QUrl::fromLocalFile(path);
    QUrlQuery query;
    query.addQueryItem("series", seriesUid);
    // Searches subfolders just as loadDicomFolder does; otherwise a series listed from a subfolder
    // could not be found again by its sub-id.
    query.addQueryItem("recursive", "1");
    url.setQuery(query);
    std::vector<std::unique_ptr<SharedImageSet>> images = loadWithDicomBrowser(locationOf(url), std::move(cache), progress);
    if (images.empty())
    {
        Log::warn("", "Expected series, found none");
        return nullptr;
    }
    // More than one match is not an error: the first is returned and the others are dropped.
    if (images.size() > 1)
        Log::warn("", "Expected one series, found multiple");
    return std::move(images.front());
}

/// The file's last suffix, or all its suffixes when the last is "gz" in any case, lower-cased.
QString fileSuffix(QFileInfo const& file)
{
    QString suffix = file.suffix();
    if (suffix.compare("gz", Qt::CaseInsensitive) == 0)
        suffix = file.completeSuffix();
    return suffix.toLower();
}

std::vector<LoadResult> loadFile(QString const& path, Progress* progress)
{
    FactoryRegistry const& registry = FactoryRegistry::get();
    std::unique_ptr<IoAlgorithm> loader;
    QString const suffix = fileSuffix(QFileInfo(path));
    // The first reader listed for the extension is the one to use. If it later fails to read the
    // file, no other reader is tried.
    if (!suffix.isEmpty())
        if (std::vector<std::string> const* readers = readersForExtension(suffix))
            loader = registry.instantiateIoAlgorithm(readers->front(), DataList());
    // Reached for a file without an extension, with an unclaimed one, or when the chosen reader
    // could not be created. DICOM files often carry no extension.
    if (!loader)
        loader = registry.instantiateIoAlgorithm("DICOM.DicomIOAlgorithmFile", DataList());
    if (!loader)
        return {};

    loader->setLocation(toUtf8String(path));
    loader->setProgress(progress);
    // Called directly rather than through computeReader, since the location is an existing local
    // file and no server is involved.
    loader->compute();
    if (loader->status() != Algorithm::Success)
        return {};

    std::vector<std::unique_ptr<SharedImageSet>> images = loader->takeOutput().extractAllImages();
    // Sub-ids are given by the number of sets the reader made, before empty ones are dropped.
    bool const numbered = images.size() > 1;
    std::vector<LoadResult> results;
    for (std::unique_ptr<SharedImageSet>& image : images)
    {
        if (image->empty())
            continue;
        image->components().erase<LabelBgDataComponent>();
        // The index counts the sets that are kept. Of three sets with the middle one empty, the
        // others become "INDEX=0" and "INDEX=1"; of two sets with one empty, the remaining one is
        // still "INDEX=0".
        QString subId = numbered ? QString("INDEX=%1").arg(results.size()) : QString();
        results.push_back({std::move(image), std::move(subId)});
    }
    return results;
}

std::unique_ptr<SharedImageSet> firstImageSetOf(OmbrelixFile& file)
{
    Utils::Expected<OwningDataList> loaded = file.load(-1);
    // Only the first item counts: an image set further back in the file is not looked for. The
    // emptiness test must come before the access to item 0.
    if (!loaded || loaded->empty() || (*loaded)[0]->kind() != Data::Kind::ImageSet)
        return nullptr;
    std::unique_ptr<SharedImageSet> image = loaded->extractFirstImage();
    if (!file.metadata().empty())
        image->properties().addSubProperties("MetaData")->copyFrom(file.metadata());
    return image;
}

/// Whether the reader asks a PACS or DICOMweb server for its data.
bool readsFromServer(IoAlgorithm const& loader)
{
    // Tested first, so that only locations meant for a DICOM reader are parsed. One that does not
    // parse counts as not coming from a server.
    if (!dynamic_cast<DicomIoAlgorithm const*>(&loader))
        return false;
    Utils::Expected<Dicom::Location> const location = Dicom::parseLocation(loader.location());
    return location && (location->kind == Dicom::Location::Kind::Pacs || location->kind == Dicom::Location::Kind::DicomWeb);
}

}    // namespace

bool computeReader(IoAlgorithm& loader)
{
    // Off the GUI thread no window is blocked, so even a server reader runs in place there.
    if (!QtHelpers::onGuiThread() || !readsFromServer(loader))
    {
        loader.compute();
        return true;
    }
    Progress* const progress = loader.progress();
    // Puts the caller's progress back however the call ends, so that the reader does not go on
    // pointing at the dialog's progress object.
    Utils::ScopeGuard const restore([&] { loader.setProgress(progress); });
    return QtHelpers::runInBackgroundWithProgress({QObject::tr("Retrieving DICOM data..."), QObject::tr("DICOM"), nullptr, true}, [&](Progress& dialog) {
               loader.setProgress(&dialog);
               loader.compute();
               return true;
           })
        .has_value();
}

std::unique_ptr<SharedImageSet> loadSharedImageSetFromPath(QString const& path, QString const& subId,
                                                           std::shared_ptr<Dicom::DatasetCache> cache, Progress* progress)
{
    // Must come before any file test, since an address does not exist as a local path. The sub-id
    // is ignored here and the first image set is returned.
    if (path.startsWith("pacs://") || path.startsWith("http://") || path.startsWith("https://"))
    {
        std::vector<std::unique_ptr<SharedImageSet>> images = loadWithDicomBrowser(toUtf8String(path), std::move(cache), progress);
        return images.empty() ? nullptr : std::move(images.front());
    }
    if (subId.startsWith(seriesPrefix))
        return loadDicomSeries(path, subId.mid(seriesPrefix.size()), std::move(cache), progress);

    std::vector<LoadResult> results = loadSharedImageSetsFromPath(path, std::move(cache), progress);
    if (results.empty())
        return nullptr;
    // Both forms mean the first set, so a stored "INDEX=0" still works when the file now yields a
    // single set with an empty sub-id.
    if (subId.isEmpty() || subId == "INDEX=0")
        return std::move(results.front().image);
    for (LoadResult& result : results)
        if (result.subId == subId)
            return std::move(result.image);
    Log::warn("", "subId not found");
    return nullptr;
}

std::vector<LoadResult> loadSharedImageSetsFromPath(QString const& path, std::shared_ptr<Dicom::DatasetCache> cache,
                                                    Progress* progress)
{
    QFileInfo const info(path);
    // A missing path gives an empty result without a log entry.
    if (path.isEmpty() || !info.exists())
        return {};
    return info.isDir() ? loadDicomFolder(path, std::move(cache), progress) : loadFile(path, progress);
}

std::unique_ptr<SharedImageSet> loadSharedImageSetFromBuffer(ByteBufferView const& buffer, Progress* progress)
{
    // Declared before `file`, which works on this vector, so that it is destroyed after it.
    std::vector<std::byte> bytes(buffer.data(), buffer.data() + buffer.size());
    OmbrelixFile file(bytes, progress);
    return firstImageSetOf(file);
}

std::unique_ptr<SharedImageSet> loadSharedImageSetFromOmbrelixFile(std::string const& path, Progress* progress)
{
    OmbrelixFile file(path, progress);
    return firstImageSetOf(file);
}

std::unique_ptr<ByteBuffer> sharedImageSetToBuffer(SharedImageSet const& images, Progress* progress)
{
    // Filled by save() through `file`, so it holds the result only after save() has succeeded.
    std::vector<std::byte> bytes;
    OmbrelixFile file(bytes, progress);
    file.setCompressionOptions(65, 1, 0, 0);
    if (!file.save(&images))
        return nullptr;
    return std::make_unique<ByteBuffer>(ByteBufferView(bytes.data(), bytes.size()));
}

}    // namespace Ombrelix::IO
