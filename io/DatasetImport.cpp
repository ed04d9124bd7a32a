#include "io/DatasetImport.h"

#include "files/ImportEntry.h"
#include "io/LabelMapImport.h"
#include "io/LabelMaps.h"
#include "files/PathLoading.h"
#include "files/Thumbnails.h"
#include "model/DataDescriptor.h"
#include "model/Project.h"
#include "network/DatasetEndpoints.h"
#include "model/DatasetTransfer.h"
#include "sdk/core/ByteBuffer.h"
#include "sdk/core/Filesystem.h"
#include "sdk/core/Log.h"
#include "sdk/core/Progress.h"
#include "sdk/core/RegularFile.h"
#include "sdk/core/ScopeGuard.h"
#include "sdk/dicom/DatasetCache.h"
#include "sdk/image/DataSourceComponent.h"
#include "sdk/image/DisplayOptions.h"
#include "sdk/image/ImageInfoDataComponent.h"
#include "sdk/image/ImageUtils.h"
#include "sdk/image/SharedImageSet.h"
#include "utils/DadoruSettings.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QImage>

#include <fmt/format.h>

#include <map>
#include <set>

namespace Ombrelix {

namespace {

/// Pixels on the longer side of a dataset thumbnail.
constexpr int datasetThumbnailSize = 400;

std::string utf8(QString const& text)
{
    return text.toUtf8().toStdString();
}

/// How a source path is compared: a URL as it is written (cleaning would merge the slashes after its scheme), a
/// file path cleaned.
std::string sourceKey(QString const& path, std::string const& seriesUid, std::uint64_t imageIndex)
{
    bool const isUrl = !Filesystem::Url(utf8(path)).scheme().empty();
    return fmt::format("{}\n{}\n{}", utf8(isUrl ? path : QDir::cleanPath(path)), seriesUid, imageIndex);
}

constexpr char seriesOption[] = "seriesInstanceUID";

/// The DICOM series a data source is restricted to; empty for none.
std::string seriesOf(DataSource const& source)
{
    std::string uid;
    source.loaderOptions.param(seriesOption, uid);
    return uid;
}

std::string seriesOf(SharedImageSet const& image)
{
    auto const* info = image.components().get<ImageInfoDataComponent>();
    return info ? info->seriesInstanceUid : std::string();
}

/// For each image of a load, its position among the images of its own series (the images without series count as
/// one series).
std::vector<std::uint64_t> positionsWithinSeries(std::vector<std::unique_ptr<SharedImageSet>> const& images)
{
    std::map<std::string, std::uint64_t> seen;
    std::vector<std::uint64_t> positions;
    for (auto const& image : images)
        positions.push_back(seen[seriesOf(*image)]++);
    return positions;
}

QString sexLetter(ImageInfoDataComponent::Sex sex)
{
    switch (sex)
    {
    case ImageInfoDataComponent::Sex::Male: return "M";
    case ImageInfoDataComponent::Sex::Female: return "F";
    case ImageInfoDataComponent::Sex::Other: return "O";
    default: return {};
    }
}

/// The patient name with the sex letter and the birth date that are known, else the series UID.
QString nameFromImageInfo(ImageInfoDataComponent const& info)
{
    QString const patient = QString::fromStdString(info.patientName);
    if (patient.isEmpty())
        return QString::fromStdString(info.seriesInstanceUid);
    QString const sex = sexLetter(info.patientSex);
    QDate const birth = QDate::fromString(QString::fromStdString(info.patientBirthDate), "yyyyMMdd");
    QString const birthText = birth.isValid() ? birth.toString("yyyy-MM-dd") : QString();
    if (!sex.isEmpty() && !birthText.isEmpty())
        return patient + QString(" (%1, %2)").arg(sex, birthText);
    if (!sex.isEmpty() || !birthText.isEmpty())
        return patient + QString(" (%1)").arg(sex.isEmpty() ? birthText : sex);
    return patient;
}

/// The display window a loaded image brought along, as the record keeps it.
void takeWindowing(DataDescriptor& descriptor, SharedImageSet const& image)
{
    if (auto const* options = image.components().get<DisplayOptions2d>())
    {
        descriptor.viewerMetadata.window2d = options->window();
        descriptor.viewerMetadata.level2d = options->level();
    }
    bool const volume = image.img(-1) && image.img(-1)->descriptor().slices() > 1;
    if (auto const* options = image.components().get<DisplayOptions3d>(); options && volume)
    {
        descriptor.viewerMetadata.window3d = options->window();
        descriptor.viewerMetadata.level3d = options->level();
    }
}

/// Files written for a dataset that is not yet part of the project; removed again unless the dataset is kept.
class WrittenFiles
{
public:
    WrittenFiles() = default;
    WrittenFiles(WrittenFiles const&) = delete;
    WrittenFiles& operator=(WrittenFiles const&) = delete;
    ~WrittenFiles()
    {
        for (QString const& path : m_paths)
            QFile::remove(path);
    }

    void add(QString path) { m_paths.push_back(std::move(path)); }
    void keep() { m_paths.clear(); }

private:
    std::vector<QString> m_paths;
};

/// Turns the images of import entries into datasets of one project. Holds what one import call shares: the DICOM
/// cache and the index of the sources the project already holds.
class DatasetImporter
{
public:
    DatasetImporter(Project& project, bool copyData, std::shared_ptr<Dicom::DatasetCache> cache, Progress* progress)
        : m_project(project)
        , m_copyData(copyData)
        , m_cache(std::move(cache))
        , m_progress(progress)
        , m_sources(project)
    {
    }

    Project::ImportResult importEntry(Import::Entry const& entry, SharedImageSet* givenImage)
    {
        Project::ImportResult result;
        Log::debug("", "Trying to import {}", utf8(entry.path));
        if (givenImage && m_copyData)
        {
            importImage(entry, *givenImage, 0, 0, true, result);
            return result;
        }
        std::vector<std::string> leftOut;
        auto images = Import::loadEntryAsImage(entry, m_cache, m_progress, &leftOut);
        if (!images)
        {
            result.errors.push_back(fmt::format("Cannot add data to project: Failed to load dataset from {}: {}", utf8(entry.path), images.error()));
            return result;
        }
        // Entries of one folder (a series each) find the same files left out: each is named once, as a note, since
        // what the entry holds was imported and a file is no dataset.
        for (std::string const& reason : leftOut)
            if (m_namedLeftOut.insert(reason).second)
                result.notes.push_back(fmt::format("Left out of {}: {}", utf8(entry.path), reason));
        std::vector<std::uint64_t> const positions = positionsWithinSeries(*images);
        for (std::size_t i = 0; i < images->size(); ++i)
            importImage(entry, *(*images)[i], i, positions[i], false, result);
        return result;
    }

private:
    /// An in-memory project has no folder: its datasets stay where they are and no files are written for them.
    bool keepsFiles() const { return m_project.type == Project::Local; }
    bool isRemote() const { return m_project.type == Project::Remote; }
    Filesystem::Url projectUrl() const { return Filesystem::Url(utf8(m_project.settings.path)); }

    /// The bytes a server dataset is created from, with the upload's file name: the image in the Ombrelix container
    /// format when the import copies data, else the original file as it is.
    Utils::Expected<std::pair<ByteBuffer, std::string>> uploadFile(Import::Entry const& entry, SharedImageSet const& image) const
    {
        if (m_copyData)
        {
            std::unique_ptr<ByteBuffer> encoded = IO::sharedImageSetToBuffer(image, m_progress);
            if (!encoded)
                return Utils::makeUnexpected(fmt::format("Could not convert to an OmbrelixFile: {}.", image.name()));
            return std::make_pair(std::move(*encoded), std::string("file.oxf"));
        }
        Filesystem::Url const url(utf8(entry.path));
        std::string const path = url.scheme().empty() ? utf8(entry.path) : url.toLocalFile();
        // A read error must not upload a truncated original as if it were the file.
        auto bytes = Filesystem::readRegularFile(path);
        if (!bytes || bytes->empty())
            return Utils::makeUnexpected(fmt::format("Could not load original file: {}.", bytes ? path : bytes.error()));
        return std::make_pair(ByteBuffer(ByteBufferView(bytes->data(), bytes->size())), "file." + Filesystem::Path(path).fullExtension());
    }

    /// Creates the dataset on the server and gives the descriptor the server's identifier.
    Utils::Expected<void> upload(Import::Entry const& entry, SharedImageSet const& image, DataDescriptor& descriptor) const
    {
        auto file = uploadFile(entry, image);
        if (!file)
            return Utils::makeUnexpected(file.error());
        ByteBufferView bytes(file->first);
        Utils::Expected<int> const id =
            Network::addDatasetToProject(projectUrl(), image, bytes, file->second, descriptor, m_project.authProvider(), m_progress);
        if (!id)
            return Utils::makeUnexpected(fmt::format("Could not upload dataset {} to server: {}.", utf8(descriptor.name), id.error()));
        Log::info("", "Successfully uploaded new dataset to the server");
        descriptor.id = QString::number(*id);
        return {};
    }

    std::string relativeToProject(std::string const& path) const
    {
        Filesystem::Path const file(path);
        if (m_project.settings.path.isEmpty())
            return file.makeAbsolute().string();
        return file.makeRelativeTo(Filesystem::Path(utf8(m_project.settings.path))).string();
    }

    /// Where a referenced image is read from later: the first source its reader recorded, the location relative to
    /// the project folder, the DICOM series and recursion of a URL kept as reader options. A DICOM image read from a
    /// location that names no series names its own series, with its position among that series' images: a position
    /// in everything the location held would change as soon as another series is put beside it.
    DataSource referencedSource(Import::Entry const& entry, DataSourceComponent::DataSourceInfo const& first, SharedImageSet const& image,
                                std::uint64_t positionInSeries) const
    {
        DataSource source;
        source.loader = first.ioAlgorithm;
        source.loaderOptions = first.ioAlgorithmConfig;
        source.imageIndex = std::uint64_t(std::max(first.indexInFile, 0));
        Filesystem::Url const url(utf8(entry.path));
        std::string const local = url.toLocalFile();
        if (url.scheme().empty())
            source.path = relativeToProject(utf8(entry.path));
        else if (local.empty())
            source.path = utf8(entry.path);
        else
        {
            source.path = relativeToProject(local);
            if (auto series = url.findSubquery("series"))
                source.loaderOptions.setParam("seriesInstanceUID", Filesystem::Url::percentDecoded(series->value()));
            if (auto recursive = url.findSubquery("recursive"))
                source.loaderOptions.setParam("recursive", Filesystem::Url::percentDecoded(recursive->value()));
        }
        source.loaderOptions.removeParam("location");
        source.loaderOptions.removeParam("filename");
        if (std::string const series = seriesOf(image); source.loader.rfind("DICOM.", 0) == 0 && seriesOf(source).empty() && !series.empty())
        {
            source.loaderOptions.setParam(seriesOption, series);
            source.imageIndex = positionInSeries;
        }
        return source;
    }

    /// Which image of the entry was skipped, its kind and the kinds the project takes: what the user changes in the
    /// project settings to import it.
    std::string skippedKind(Import::Entry const& entry, std::size_t index, ImageMetadata const& metadata) const
    {
        std::string const image = index > 0 || entry.imageIndex ? fmt::format("{} (image {})", utf8(entry.path), index + 1) : utf8(entry.path);
        return m_project.leftOutKind(image, metadata);
    }

    void importImage(Import::Entry const& entry, SharedImageSet& image, std::size_t index, std::uint64_t positionInSeries, bool givenImage,
                     Project::ImportResult& result)
    {
        if (image.modality() == Data::Modality::Label)
        {
            result.labelMapEntries.push_back(entry);
            return;
        }

        DataSource source = DataSource::ownCopy();
        std::string sourceSeries;
        std::uint64_t sourceIndex = 0;
        if (!givenImage)
        {
            auto const* component = image.components().get<DataSourceComponent>();
            if (!component || component->sources().empty())
            {
                result.errors.push_back(fmt::format("Cannot add data to project: dataset #{} from {} did not contain DataSourceComponent.", index,
                                                    utf8(entry.path)));
                return;
            }
            DataSourceComponent::DataSourceInfo const& first = component->sources().front();
            if (!m_copyData || !keepsFiles())
                source = referencedSource(entry, first, image, positionInSeries);
            if (isRemote())
            {
                // The server holds the image itself: a copy is its own container file, an original keeps its reader.
                if (m_copyData)
                    source = DataSource::ownCopy();
                source.path.clear();
            }
            // A copy records no position; it is recognised by where it sat in what its entry loaded.
            bool const copied = isRemote() ? m_copyData : m_copyData && keepsFiles();
            sourceSeries = copied ? std::string() : seriesOf(source);
            sourceIndex = copied ? std::uint64_t(std::max(first.indexInFile, 0)) : source.imageIndex;
            if (m_sources.contains(entry.path, sourceSeries, sourceIndex))
            {
                ++result.existingDatasets;
                return;
            }
        }

        std::unique_ptr<DataDescriptor> descriptor =
            DataDescriptor::create(m_project, Import::datasetName(entry, image, index), imageMetadataFromImageSet(image), std::move(source));
        descriptor->originalDataPath = entry.path;
        takeWindowing(*descriptor, image);
        if (!m_project.isDatasetCompatible(descriptor->imageMetadata))
        {
            ++result.incompatibleDatasets;
            result.skipped.push_back(skippedKind(entry, index, descriptor->imageMetadata));
            return;
        }

        // The label map is read and checked before anything is written for the dataset.
        LabelsOnLayer labelMap;
        bool const withLabelMap = !entry.labelMapPath.isEmpty() && m_project.settings.projectType.test(Project::Pixelwise);
        if (withLabelMap)
        {
            // Every refusal names the file as it was listed.
            std::string const path = utf8(entry.shownLabelMapPath());
            auto read = IO::readLabelMapForDataset(image, *descriptor, entry.labelMapPath, "The label map " + path);
            if (!read)
            {
                ++result.failedLabelMaps;
                std::string refusal = read.error().find(path) != std::string::npos ? read.error()
                                                                                   : fmt::format("The label map {} is not imported: {}", path, read.error());
                if (refusal.back() != '.')
                    refusal += '.';
                result.errors.push_back(std::move(refusal));
                return;
            }
            labelMap = std::move(*read);
        }

        WrittenFiles written;
        Utils::autoWindow(image, true, false, 0.001, 0.001);
        if (keepsFiles())
        {
            if (auto thumbnail = IO::generateThumbnail(image, datasetThumbnailSize); thumbnail && thumbnail->save(descriptor->thumbnailPath(), "png", -1))
                written.add(descriptor->thumbnailPath());
        }
        if (isRemote())
        {
            if (auto uploaded = upload(entry, image, *descriptor); !uploaded)
            {
                result.errors.push_back(uploaded.error());
                return;
            }
        }
        else if (descriptor->dataSource.isOwnedByProject(m_project))
        {
            Utils::Expected<void> const saved = keepsFiles() ? descriptor->trySaveImage(image, m_progress)
                                                             : Utils::Expected<void>(Utils::makeUnexpected(std::string("the project keeps no files")));
            if (!saved)
            {
                result.errors.push_back(fmt::format("Cannot add data to project: Failed to save from {} to OmbrelixFile in project directory: {}",
                                                    utf8(entry.path), saved.error()));
                return;
            }
            written.add(QString::fromStdString(descriptor->absoluteDataSourcePath().toLocalFile()));
        }
        if (withLabelMap)
        {
            auto stored = IO::storeFirstLayerLabelMap(*labelMap.labelMap, *descriptor, m_progress);
            if (!stored)
            {
                ++result.failedLabelMaps;
                result.errors.push_back(stored.error());
                // As the files of a local dataset, the server dataset goes again with its label map.
                if (isRemote())
                    for (Network::DatasetDeletion const& deletion : Network::deleteDatasets(projectUrl(), {descriptor->id}, m_project.authProvider()))
                        if (!deletion.deleted())
                            Log::warn("", "The dataset {} stays on the server without its label map: {}", utf8(deletion.datasetId), deletion.error);
                return;
            }
            ++result.importedLabelMaps;
            for (std::string const& note : labelMap.notes)
                result.notes.push_back(fmt::format("The label map {}: {}", utf8(entry.shownLabelMapPath()), note));
        }

        written.keep();
        ++result.importedDatasets;
        result.importedIds.push_back(utf8(descriptor->id));
        if (!descriptor->imageMetadata.readingNotes.empty())
            result.notes.push_back(descriptor->imageMetadata.readingNotes);
        if (!givenImage)
            m_sources.add(entry.path, sourceSeries, sourceIndex);
        // A server dataset joins the project's list through the server's event for it.
        if (!isRemote())
            m_project.descriptors.push_back(std::move(descriptor));
    }

    Project& m_project;
    bool const m_copyData;
    std::shared_ptr<Dicom::DatasetCache> m_cache;
    Progress* m_progress;
    Import::ImportedSources m_sources;
    std::set<std::string> m_namedLeftOut;
};

void merge(Project::ImportResult& into, Project::ImportResult&& from)
{
    into.importedDatasets += from.importedDatasets;
    into.incompatibleDatasets += from.incompatibleDatasets;
    into.existingDatasets += from.existingDatasets;
    into.failedLabelMaps += from.failedLabelMaps;
    into.importedLabelMaps += from.importedLabelMaps;
    into.canceled = into.canceled || from.canceled;
    auto append = [](auto& target, auto& source) { std::move(source.begin(), source.end(), std::back_inserter(target)); };
    append(into.errors, from.errors);
    append(into.notes, from.notes);
    append(into.skipped, from.skipped);
    append(into.labelMapEntries, from.labelMapEntries);
    append(into.importedIds, from.importedIds);
}

/// The label-map entries of an import, loaded again and handed to the datasets they reference.
void importLabelMapEntries(Project& project, Project::ImportResult& result, Project::LayersToModify layersToModify,
                           std::shared_ptr<Dicom::DatasetCache> const& cache, Progress* progress)
{
    for (Import::Entry const& entry : result.labelMapEntries)
    {
        auto labelMaps = Import::loadEntryAsImage(entry, cache, progress);
        if (!labelMaps)
        {
            result.errors.push_back("Could not load labelmap data from " + utf8(entry.path));
            ++result.failedLabelMaps;
            continue;
        }
        for (auto& labelMap : *labelMaps)
        {
            if (auto imported = project.tryImportLayers({labelMap.get()}, layersToModify, progress))
            {
                ++result.importedLabelMaps;
                for (std::string const& note : *imported)
                    result.notes.push_back(fmt::format("The label map of {}: {}", utf8(entry.path), note));
            }
            else
            {
                result.errors.push_back("Failed to import layers for entry: " + utf8(entry.path) + ". " + imported.error());
                ++result.failedLabelMaps;
            }
        }
    }
}

}    // namespace

namespace Import {

ImportedSources::ImportedSources(Project const& project)
{
    m_keys.reserve(project.descriptors.size());
    for (auto const& descriptor : project.descriptors)
        m_keys.insert(sourceKey(descriptor->originalDataPath, seriesOf(descriptor->dataSource), descriptor->dataSource.imageIndex));
}

bool ImportedSources::contains(QString const& path, std::string const& seriesUid, std::uint64_t imageIndex) const
{
    return m_keys.count(sourceKey(path, seriesUid, imageIndex)) > 0;
}

void ImportedSources::add(QString const& path, std::string const& seriesUid, std::uint64_t imageIndex)
{
    m_keys.insert(sourceKey(path, seriesUid, imageIndex));
}

QString datasetName(Entry const& entry, SharedImageSet const& image, std::size_t index)
{
    QString name = QString::fromStdString(entry.name);
    if (name.isEmpty())
        if (auto const* info = image.components().get<ImageInfoDataComponent>())
            name = nameFromImageInfo(*info);
    if (name.isEmpty())
    {
        // A URL names its file percent-encoded.
        Filesystem::Url const url(utf8(entry.path));
        std::string const path = url.scheme().empty() ? utf8(entry.path) : Filesystem::Url::percentDecoded(url.path());
        name = QString::fromStdString(Filesystem::Path(path).baseName());
    }
    if (name.isEmpty())
        name = QString::fromStdString(image.name());
    if (name.isEmpty())
        name = "<noname>";
    if (index > 0)
        name += QString(" (%1)").arg(index);
    return name;
}

}    // namespace Import

Project::ImportResult Project::import(Import::Entry const& entry, bool copyData, SharedImageSet* image, std::shared_ptr<Dicom::DatasetCache> cache,
                                      Progress* progress)
{
    return DatasetImporter(*this, copyData, std::move(cache), progress).importEntry(entry, image);
}

Project::ImportResult Project::import(std::vector<Import::Entry> const& entries, bool copyData, LayersToModify layersToModify, Progress* progress)
{
    ImportResult result;
    if (readOnly)
    {
        result.errors.push_back("Project is readonly.");
        return result;
    }
    SignalBlocker const holdChanges(descriptorChanged);
    Progress::Task task(progress, int(entries.size()), "Importing data...");
    auto cache = std::make_shared<Dicom::DatasetCache>(int(DadoruSettings().m_dicomCacheSize.value()));
    cache->setAuthorizationProvider(dicomSourceAuthorization());

    DatasetImporter importer(*this, copyData, cache, progress);
    for (Import::Entry const& entry : entries)
    {
        if (task.wasCanceled())
        {
            task.incrementStep();
            break;
        }
        ImportResult imported = importer.importEntry(entry, nullptr);
        // A line of a data list is found again by its number.
        if (entry.listLine > 0)
            for (std::string& error : imported.errors)
                error = fmt::format("Line {} of the data list: {}", entry.listLine, error);
        merge(result, std::move(imported));
        task.incrementStep();
    }
    if (type != Remote && !result.importedIds.empty())
        descriptorsAdded.emitSignal();
    if (task.wasCanceled())
        result.canceled = true;
    else
        importLabelMapEntries(*this, result, layersToModify, cache, progress);
    return result;
}

}    // namespace Ombrelix
