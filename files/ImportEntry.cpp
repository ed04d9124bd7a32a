#include "files/ImportEntry.h"

#include "files/PathLoading.h"

#include "sdk/algorithm/FactoryRegistry.h"
#include "sdk/algorithm/FileLoader.h"
#include "sdk/core/Filesystem.h"
#include "sdk/core/Log.h"
#include "sdk/dicom/DicomIoAlgorithm.h"
#include "sdk/dicom/DicomUtils.h"
#include "sdk/image/DataSourceComponent.h"
#include "sdk/image/SharedImageSet.h"

#include <fmt/core.h>

#include <QDir>
#include <QFileInfo>

namespace Ombrelix::Import {

namespace {

using ImageSets = std::vector<std::unique_ptr<SharedImageSet>>;

constexpr char const* multipleLoadersMessage = "Multi loaders were found that can load the provided file.";
constexpr char const* noLoaderMessage = "Couldn't find a loader that can load the provided file";
constexpr char const* cancelledMessage = "Loading DICOM data was canceled";

std::string utf8(QString const& text)
{
    return text.toUtf8().toStdString();
}

/// The reader's configuration as a source record keeps it: without the location, which the record holds itself.
Properties recordedConfiguration(IoAlgorithm const& reader)
{
    Properties configuration;
    reader.configuration(&configuration);
    configuration.removeParam("location");
    return configuration;
}

void appendSource(DataSourceComponent& component, std::string const& path, std::string const& loaderId, Properties configuration, int index)
{
    DataSourceComponent::DataSourceInfo info;
    info.filename = path;
    info.ioAlgorithm = loaderId;
    info.ioAlgorithmConfig = std::move(configuration);
    info.indexInFile = index;
    component.sources().push_back(std::move(info));
}

Utils::Expected<ImageSets> loadWithNamedReader(Entry const& entry, std::string const& loaderId, std::shared_ptr<Dicom::DatasetCache> cache,
                                               Progress* progress, std::vector<std::string>* leftOut)
{
    Log::debug("", "Using {} for loading {}", loaderId, utf8(entry.path));
    std::unique_ptr<IoAlgorithm> loader = FactoryRegistry::get().instantiateIoAlgorithm(loaderId, DataList());
    if (!loader)
        return Utils::makeUnexpected(
            fmt::format("The loader named '{}' could not be created. The plugin for loading these files might be missing.", loaderId));
    loader->configure(&entry.loaderConfiguration);
    loader->setLocation(utf8(entry.path));
    loader->setProgress(progress);
    auto* dicom = dynamic_cast<DicomIoAlgorithm*>(loader.get());
    if (dicom)
        dicom->setCache(std::move(cache));
    if (!IO::computeReader(*loader))
        return Utils::makeUnexpected(std::string(cancelledMessage));
    if (loader->status() != Algorithm::Success)
        return Utils::makeUnexpected(fmt::format("The loader '{}' failed to load the provided image with status {}{}", loaderId, loader->status(),
                                                 loader->message().empty() ? std::string(".") : ": " + loader->message()));
    if (dicom && leftOut)
        *leftOut = dicom->leftOut();

    ImageSets images = loader->takeOutput().extractAllImages();
    for (std::size_t k = 0; k < images.size(); ++k)
    {
        auto& component = images[k]->components().getOrCreate<DataSourceComponent>();
        if (!component.sources().empty() && !component.sources().front().ioAlgorithm.empty())
        {
            component.sources().front().ioAlgorithm = loaderId;
            component.sources().front().indexInFile = int(k);
        }
        else
        {
            Log::warn("", "The IoAlgorithm '{}' produced an image without DataSourceComponent. Creating one.", loaderId);
            appendSource(component, utf8(entry.path), loaderId, recordedConfiguration(*loader), int(k));
        }
    }
    return images;
}

Utils::Expected<ImageSets> loadWithFileLoader(Entry const& entry, QString const& loadPath, Progress* progress)
{
    Log::trace("", "Auto-determining ioAlgorithmId");
    IO::FileLoader fileLoader(progress);
    OwningDataList output = fileLoader.load(Filesystem::Path(utf8(loadPath)), IO::FileLoader::TryAllCandidates | IO::FileLoader::QuietCandidates);
    // The reason of the reader that tried is what the user can act on; only without one nothing could read the file.
    if (fileLoader.status() != Algorithm::Success)
        return Utils::makeUnexpected(fileLoader.message().empty() ? std::string(noLoaderMessage) : fileLoader.message());
    ImageSets images = output.extractAllImages();
    if (images.empty())
        return images;
    if (fileLoader.ioAlgorithms().empty())
        return Utils::makeUnexpected(std::string(noLoaderMessage));
    if (fileLoader.ioAlgorithms().size() > 1)
        return Utils::makeUnexpected(std::string(multipleLoadersMessage));

    IoAlgorithm const& reader = *fileLoader.ioAlgorithms().front();
    for (std::size_t k = 0; k < images.size(); ++k)
    {
        auto& component = images[k]->components().getOrCreate<DataSourceComponent>();
        if (component.sources().empty() || component.sources().front().ioAlgorithm.empty())
        {
            Log::warn("", "FileLoader produced an image without DataSourceComponent. Creating one.");
            appendSource(component, utf8(entry.path), reader.factoryInfo().identifier(), recordedConfiguration(reader), int(k));
        }
        component.sources().front().indexInFile = int(k);
    }
    return images;
}

/// Whether a folder holds DICOM files of its own (not only in its subfolders).
bool holdsDicomFiles(QString const& folder)
{
    for (QFileInfo const& file : QDir(folder).entryInfoList(QDir::Files | QDir::NoDotAndDotDot))
        if (file.suffix().compare("dcm", Qt::CaseInsensitive) == 0 || Dicom::Utils::hasDicomHeader(utf8(file.filePath())))
            return true;
    return false;
}

}    // namespace

Utils::Expected<std::vector<std::unique_ptr<SharedImageSet>>> loadEntryAsImage(Entry const& entry, std::shared_ptr<Dicom::DatasetCache> cache,
                                                                               Progress* progress, std::vector<std::string>* leftOut)
{
    std::string loaderId = entry.loaderId;
    QString loadPath = entry.path;
    if (loaderId.empty())
    {
        Filesystem::Url const url(utf8(entry.path));
        std::string const local = url.toLocalFile();
        std::string const scheme = url.scheme().substr(0, 4);
        if (!url.scheme().empty() && !local.empty())
            loadPath = QString::fromStdString(local);
        else if (!url.scheme().empty() && (scheme == "http" || scheme == "pacs"))
            loaderId = "DICOM.DicomIOAlgorithmFolder";
    }

    // A folder is no file a reader claims: its DICOM files are read as the series they form, as on the DICOM page.
    if (loaderId.empty() && QFileInfo(loadPath).isDir())
    {
        if (!holdsDicomFiles(loadPath))
            return Utils::makeUnexpected(fmt::format("'{}' is a folder without DICOM files: choose the image files in it, or a folder of DICOM files", utf8(loadPath)));
        loaderId = "DICOM.DicomIOAlgorithmFolder";
    }

    Utils::Expected<ImageSets> loaded = loaderId.empty() ? loadWithFileLoader(entry, loadPath, progress)
                                                         : loadWithNamedReader(entry, loaderId, std::move(cache), progress, leftOut);
    if (!loaded || !entry.imageIndex)
        return loaded;
    ImageSets& images = *loaded;
    if (images.empty() && loaderId.empty())
        return loaded;
    std::uint64_t const index = *entry.imageIndex;
    if (index >= images.size())
        return Utils::makeUnexpected(fmt::format("The loader '{}' did not load enough images. Expected image index: {}. Actual number of images: {}",
                                                 loaderId, index, images.size()));
    ImageSets kept;
    kept.push_back(std::move(images[index]));
    return kept;
}

}    // namespace Ombrelix::Import
