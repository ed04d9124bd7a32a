/*
 * Keeps what a project knows about one dataset and converts it to and from a Properties record,
 * together with one data record per annotation layer of the project. A descriptor starts in
 * create(), fromRemoteDesc() or load(); load() runs configure() before it looks for layer files,
 * because the layer paths contain the identifier read there. configure() and configuration() are
 * counterparts that must agree on keys, on relative paths and on the order of the file timestamps.
 * Layer records are matched to the project's layers by position, so a layer index addresses both.
 * Later edits go through methods that skip unchanged values and emit a signal so that listeners
 * can follow.
 */
#include "model/DataDescriptor.h"

#include "model/Identifiers.h"
#include "model/DataSet.h"
#include "model/Project.h"
#include "model/UnkeptEdits.h"
#include "sdk/core/Log.h"
#include "sdk/core/Properties.h"
#include "utils/Utils.h"

#include <QDateTime>
#include <QDir>

#include <fmt/core.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <stdexcept>
#include <string>

namespace Ombrelix {

namespace {

/// Web, PACS and file URLs (a DICOM series in a folder is one) are kept as they are in the record; everything else
/// is a file path. Earlier versions stored a file URL as "file:/..." (cleaned as if it were a path), which is read
/// back as the URL it is.
bool isUrl(QString const& path)
{
    for (QLatin1String scheme : {QLatin1String("http://"), QLatin1String("https://"), QLatin1String("pacs://"), QLatin1String("file:/")})
        if (path.startsWith(scheme, Qt::CaseInsensitive))
            return true;
    return false;
}

/// A missing key leaves `value` as it is; a key whose text is not a `T` is an error.
template <class T>
void readOptional(Properties const& record, char const* key, T& value)
{
    // param() fails both for a missing key and for unreadable text, and hasParam() tells the two
    // apart: without "width" the default stays, with width "abc" the read throws and names the
    // key.
    if (!record.param(key, value) && record.hasParam(key))
        throw std::runtime_error(fmt::format("Invalid descriptor value '{}'", key));
}

/// `pattern` with its "{}" placeholders filled in order; built directly as a QString, since every dataset's layer
/// paths are made when a project is opened.
QString fillPath(char const* pattern, std::initializer_list<QString const*> parts)
{
    // Each turn copies the text up to the next "{}" and then one part. With the parts "/p", "L1"
    // and "D7", the pattern "{}/dadoru/{}/{}.oxf" gives "/p/dadoru/L1/D7.oxf".
    QString path;
    auto part = parts.begin();
    for (char const* piece = pattern; *piece;)
    {
        char const* const placeholder = std::strstr(piece, "{}");
        // No placeholder is left: the rest of the pattern, such as ".oxf", is the tail of the
        // path.
        if (!placeholder)
        {
            path += QLatin1String(piece);
            break;
        }
        path += QLatin1String(piece, int(placeholder - piece));
        // A placeholder without a part left is dropped from the path, so the list is not read past
        // its end.
        if (part != parts.end())
            path += **part++;
        piece = placeholder + 2;
    }
    return path;
}

// Being no template, this overload is preferred for QString values. It discards the result of the
// read, so unlike the template it raises no error of its own for a value that could not be read.
void readOptional(Properties const& record, char const* key, QString& value)
{
    Utils::paramToQString(record, key, value);
}

// Turns the null pointer of a missing group into an exception with the caller's message, so
// callers can use the result without a check.
Properties const& requireGroup(Properties const& record, char const* key, char const* error)
{
    Properties const* group = record.subProperties(key);
    if (!group)
        throw std::runtime_error(error);
    return *group;
}

// Only a failed read throws here; a caller that cannot accept an empty text has to test for it, as
// configure() does for the identifier.
QString requireString(Properties const& record, char const* key, char const* error)
{
    QString value;
    if (!Utils::paramToQString(record, key, value))
        throw std::runtime_error(error);
    return value;
}

// Presets are stored as several groups that share one name, so this walks through all groups
// instead of looking one up. A preset lacking a readable name, window or level is left out without
// an error, and the previous list is replaced even if the record has none.
void readPresets(Properties const& record, std::vector<DisplayOptions2d::WindowLevelPreset>& presets)
{
    presets.clear();
    for (Properties const* group : record.subProperties())
    {
        DisplayOptions2d::WindowLevelPreset preset;
        if (group->name() == "windowingPresets" && group->param("name", preset.name) && group->param("window", preset.window) &&
            group->param("level", preset.level))
            presets.push_back(std::move(preset));
    }
}

}    // namespace

DataDescriptor::TypeSpecificData::~TypeSpecificData() = default;

// Emits the project's signal only when the state really changes, so repeated calls with the same
// value cause no work in the receivers.
void DataDescriptor::TypeSpecificData::setHasData(bool hasData)
{
    if (hasData == m_hasData)
        return;
    m_hasData = hasData;
    descriptor->project.descriptorChanged.emitSignal(descriptor);
}

// Fills the pattern with the project folder, the layer's id and the dataset's id, in that order. A
// remote project has no local layer files and gets an empty path.
QString DataDescriptor::TypeSpecificData::localLayerPath(char const* pattern) const
{
    if (descriptor->project.type == Project::Remote)
        return {};
    QString const layer = projectId();
    return fillPath(pattern, {&descriptor->project.settings.path, &layer, &descriptor->id});
}

// The path is built anew on each call, so it follows the descriptor's current id; before
// configure() has read the id it does not yet name the dataset's file.
QString DataDescriptor::PixelwiseData::dataPath() const
{
    return localLayerPath("{}/dadoru/{}/{}.oxf");
}

QString DataDescriptor::PixelwiseData::projectId() const
{
    return layer->id();
}

QString DataDescriptor::GeometricAnnotationData::dataPath() const
{
    return localLayerPath("{}/geometricAnnotations/{}/{}.txt");
}

QString DataDescriptor::GeometricAnnotationData::projectId() const
{
    return layer->id();
}

// The records are made in the order of the project's layers, which is what lets pixelwise() and
// geometricAnnotations() use a layer's index directly. A negative image count is raised to 0
// before the cast, since as a std::size_t it would ask for an enormous number of frame flags.
DataDescriptor::DataDescriptor(Project const& project, ImageMetadata const& metadata, QString const& id)
    : project(project)
    , id(id)
    , imageMetadata(metadata)
    , tagValues(project.tagSystem())
    , consideredAnnotated(std::size_t(std::max(metadata.images, 0)), false)
{
    for (auto const& layer : project.pixelwiseLayers)
        pixelwiseRecords.push_back(std::make_unique<PixelwiseData>(this, layer.get()));
    for (auto const& layer : project.geometricAnnotationLayers)
        geometricRecords.push_back(std::make_unique<GeometricAnnotationData>(this, layer.get()));
}

DataDescriptor::~DataDescriptor()
{
    // Receivers get the pointer while all members still exist, because the signal is sent from the
    // destructor's body. An exception leaving a destructor would end the program, so a failing
    // receiver is logged instead.
    try
    {
        destroyed.emitSignal(this);
    }
    catch (std::exception const& e)
    {
        Log::error("", "A receiver of the end of dataset {} failed: {}", id.toStdString(), e.what());
    }
}

// Makes the descriptor of a newly imported dataset under a fresh id, with import time and latest
// edit time starting out equal, in milliseconds since the epoch.
std::unique_ptr<DataDescriptor> DataDescriptor::create(Project const& project, QString const& name, ImageMetadata const& metadata, DataSource source)
{
    auto descriptor = std::make_unique<DataDescriptor>(project, metadata, Utils::generateUniqueID());
    descriptor->name = name;
    // The path is copied before the source is changed and moved away. For "/scans/ct/" the
    // original path keeps its final slash, while the data source gets "/scans/ct"; only one slash
    // is removed.
    descriptor->originalDataPath = QString::fromStdString(source.path);
    if (!source.path.empty() && source.path.back() == '/')
        source.path.pop_back();
    descriptor->dataSource = std::move(source);
    descriptor->importTime = descriptor->latestEditTime = std::uint64_t(QDateTime::currentMSecsSinceEpoch());
    return descriptor;
}

// Starts with the id and default metadata only; nothing is read from a record here.
std::unique_ptr<DataDescriptor> DataDescriptor::fromRemoteDesc(Project const& project, QString const& id)
{
    return std::make_unique<DataDescriptor>(project, ImageMetadata(), id);
}

// An exception from configure() passes to the caller and the half-filled descriptor is freed, so a
// broken record yields no descriptor. Layer files are looked up in the given set of paths instead
// of on disk, one lookup per layer.
std::unique_ptr<DataDescriptor> DataDescriptor::load(Project const& project, Properties const& record, std::set<QString> const& existingFiles)
{
    auto descriptor = std::make_unique<DataDescriptor>(project, ImageMetadata(), QString());
    descriptor->configure(&record);
    // Sets the flag directly instead of through setHasData(), so loading does not emit
    // descriptorChanged for each layer that has a file.
    for (auto const& layerRecord : descriptor->pixelwiseRecords)
        layerRecord->m_hasData = existingFiles.count(layerRecord->dataPath()) > 0;
    for (auto const& layerRecord : descriptor->geometricRecords)
        layerRecord->m_hasData = existingFiles.count(layerRecord->dataPath()) > 0;
    return descriptor;
}

// Reads the record in an order that matters: the identifier is checked before it is stored, and
// the frame count before it sizes the frame flags. Members are assigned as they are read, so after
// an exception the descriptor is partly filled and should be discarded, as load() does.
void DataDescriptor::configure(Properties const* record)
{
    if (!record)
        return;
    QString const identifier = requireString(*record, "identifier", "Missing descriptor identifier");
    if (identifier.isEmpty())
        throw std::runtime_error("Descriptor identifier is empty");
    // The identifier names the dataset's files: only the identifier alphabet may reach a path.
    if (!isFileSafeIdentifier(identifier))
        throw std::runtime_error("Invalid descriptor identifier");
    id = identifier;
    name = requireString(*record, "name", "Missing descriptor name");
    originalDataPath = requireString(*record, "originalDataPath", "Missing descriptor data path");
    dataSource.configure(requireGroup(*record, "dataSource", "Missing data source"));
    // Relative paths are resolved against the project folder: in a project at "/p", "scans/a.nii"
    // becomes "/p/scans/a.nii" and "../a.nii" becomes "/a.nii". Empty paths and URLs are left
    // alone. configuration() does the reverse when writing.
    if (!originalDataPath.isEmpty() && !isUrl(originalDataPath) && QDir::isRelativePath(originalDataPath))
        originalDataPath = QDir::cleanPath(project.settings.path + "/" + originalDataPath);

    readOptional(*record, "importTime", importTime);
    readOptional(*record, "latestEditTime", latestEditTime);
    readOptional(*record, "focus", focus);
    readOptional(*record, "width", imageMetadata.width);
    readOptional(*record, "height", imageMetadata.height);
    readOptional(*record, "slices", imageMetadata.slices);
    readOptional(*record, "images", imageMetadata.images);
    readOptional(*record, "channels", imageMetadata.channels);
    // The check comes after all sizes are read and also covers defaults kept for missing keys.
    // Zero is accepted.
    if (imageMetadata.width < 0 || imageMetadata.height < 0 || imageMetadata.slices < 0 || imageMetadata.channels < 0)
        throw std::runtime_error("Invalid descriptor image size");
    // The frame count sizes the per-frame flags: refuse what no image has instead of allocating it.
    if (imageMetadata.images < 0 || imageMetadata.images > maxFrameCount)
        throw std::runtime_error("Invalid descriptor frame count");
    readOptional(*record, "type", imageMetadata.type);
    readOptional(*record, "spacing", imageMetadata.spacing);
    readOptional(*record, "modality", imageMetadata.modality);
    readOptional(*record, "shift", imageMetadata.shift);
    readOptional(*record, "scale", imageMetadata.scale);
    readOptional(*record, "topDown", imageMetadata.topDown);
    readOptional(*record, "byteSize", imageMetadata.byteSize);
    readOptional(*record, "patientName", imageMetadata.patientName);
    readOptional(*record, "seriesInstanceUID", imageMetadata.seriesInstanceUID);
    readOptional(*record, "grouping", imageMetadata.grouping);
    readOptional(*record, "readingNotes", imageMetadata.readingNotes);
    readOptional(*record, "slicesSheared", imageMetadata.slicesSheared);

    std::string annotatedFrames;
    if (record->param("consideredAnnotatedIfEmpty", annotatedFrames))
    {
        // Needs the frame count read and checked above. The summary flag is derived here because
        // it is not stored in the record, and isConsideredAnnotated() relies on it when asked
        // about the dataset as a whole.
        consideredAnnotated = Utils::stringToVecBool(annotatedFrames, std::size_t(imageMetadata.images));
        anyConsideredAnnotated = std::find(consideredAnnotated.begin(), consideredAnnotated.end(), true) != consideredAnnotated.end();
    }

    readOptional(*record, "window2d", viewerMetadata.window2d);
    readOptional(*record, "level2d", viewerMetadata.level2d);
    // Depends on the slice count read above: the 3D window and level exist only for volumes, and
    // configuration() writes them under the same condition.
    if (imageMetadata.slices > 1)
    {
        readOptional(*record, "window3d", viewerMetadata.window3d);
        readOptional(*record, "level3d", viewerMetadata.level3d);
    }
    readPresets(*record, viewerMetadata.windowingPresets);
    readOptional(*record, "roiLower", viewerMetadata.roiLower);
    readOptional(*record, "roiUpper", viewerMetadata.roiUpper);

    tagValues.configure(&requireGroup(*record, "tags", "Missing descriptor tags"));
    readOptional(*record, "comments", comments);
    // Assigned without the lookup made by setDatasetLicenseId(), so an id that the project's
    // licenses do not contain is kept and written back unchanged.
    readOptional(*record, "datasetLicense", m_datasetLicenseId);
    readOptional(*record, "readonly", readOnly);

    std::vector<std::uint64_t> timestamps;
    if (!record->param("dataFileTimestamps", timestamps))
        throw std::runtime_error("Missing data timestamps");
    // The list must exist but may differ in length from the layers: with two pixelwise layers and
    // one geometric layer, {5, 6} becomes {5, 6, 0}, and surplus values are cut off. This keeps
    // the iterator below within the list.
    timestamps.resize(pixelwiseRecords.size() + geometricRecords.size(), 0);
    auto timestamp = timestamps.begin();
    // Pixelwise records come first, then geometric ones; configuration() writes the list in the
    // same order, and changing one side alone would give layers each other's timestamps.
    for (auto const& layerRecord : pixelwiseRecords)
        layerRecord->fileTimestamp() = *timestamp++;
    for (auto const& layerRecord : geometricRecords)
        layerRecord->fileTimestamp() = *timestamp++;

    if (Properties const* related = record->subProperties("relatedData"))
        readRelatedData(*related);
}

// Writes the keys that configure() reads, so a new key belongs in both. Values that configure()
// requires, such as the tags and the timestamps, are written unconditionally.
void DataDescriptor::configuration(Properties* record) const
{
    if (!record)
        return;
    record->setParam("identifier", id.toStdString());
    record->setParam("name", name.toStdString());
    // File paths are stored relative to the project folder, so "/p/scans/a.nii" in a project at
    // "/p" is written as "scans/a.nii" and still resolves after the folder has moved together with
    // its data. An empty path or a URL would be damaged by that conversion.
    bool const keepPath = originalDataPath.isEmpty() || isUrl(originalDataPath);
    record->setParam("originalDataPath", (keepPath ? originalDataPath : QDir(project.settings.path).relativeFilePath(originalDataPath)).toStdString());
    record->setParam("importTime", std::to_string(importTime));
    record->setParam("latestEditTime", std::to_string(latestEditTime));
    record->setParam("consideredAnnotatedIfEmpty", Utils::vecBoolToString(consideredAnnotated));
    record->setParam("focus", focus);
    dataSource.configuration(*record->addSubProperties("dataSource"));

    record->setParam("width", imageMetadata.width);
    record->setParam("height", imageMetadata.height);
    record->setParam("slices", imageMetadata.slices);
    record->setParam("images", imageMetadata.images);
    record->setParam("channels", imageMetadata.channels);
    record->setParam("type", imageMetadata.type);
    record->setParam("spacing", imageMetadata.spacing);
    record->setParam("modality", imageMetadata.modality);
    record->setParam("shift", imageMetadata.shift);
    record->setParam("scale", imageMetadata.scale);
    record->setParam("topDown", imageMetadata.topDown);
    record->setParam("byteSize", imageMetadata.byteSize);
    record->setParam("patientName", imageMetadata.patientName);
    record->setParam("seriesInstanceUID", imageMetadata.seriesInstanceUID);
    record->setParam("grouping", imageMetadata.grouping);
    // Only files that need one carry a note; other records keep their keys as they were.
    if (!imageMetadata.readingNotes.empty())
        record->setParam("readingNotes", imageMetadata.readingNotes);
    if (imageMetadata.slicesSheared)
        record->setParam("slicesSheared", true);

    record->setParam("window2d", viewerMetadata.window2d);
    record->setParam("level2d", viewerMetadata.level2d);
    if (imageMetadata.slices > 1)
    {
        record->setParam("window3d", viewerMetadata.window3d);
        record->setParam("level3d", viewerMetadata.level3d);
    }
    // Each preset gets a group of its own under the same name; readPresets() collects them again
    // in this way.
    for (DisplayOptions2d::WindowLevelPreset const& preset : viewerMetadata.windowingPresets)
    {
        Properties* group = record->addSubProperties("windowingPresets");
        group->setParam("name", preset.name);
        group->setParam("window", preset.window);
        group->setParam("level", preset.level);
    }
    record->setParam("roiLower", viewerMetadata.roiLower);
    record->setParam("roiUpper", viewerMetadata.roiUpper);

    tagValues.configuration(record->addSubProperties("tags"));
    record->setParam("comments", comments.toStdString());
    record->setParam("datasetLicense", m_datasetLicenseId.toStdString());
    record->setParam("readonly", readOnly);

    std::vector<std::uint64_t> timestamps;
    for (auto const& layerRecord : pixelwiseRecords)
        timestamps.push_back(layerRecord->fileTimestamp());
    for (auto const& layerRecord : geometricRecords)
        timestamps.push_back(layerRecord->fileTimestamp());
    record->setParam("dataFileTimestamps", timestamps);

    // Without related data the group is left out altogether, and with it the selected index, which
    // would point at nothing.
    if (!relatedData.empty())
        writeRelatedData(*record->addSubProperties("relatedData"));
}

// Appends the entries in the order of their numbered groups "0", "1" and so on. A missing size
// counts as 0 and reads none.
void DataDescriptor::readRelatedData(Properties const& group)
{
    std::int32_t size = 0;
    readOptional(group, "size", size);
    if (size < 0)
        throw std::runtime_error("Invalid related data size");
    // Entries end at the first missing group, so a large size allocates nothing.
    for (std::int32_t i = 0; i < size; ++i)
    {
        Properties const* entryGroup = group.subProperties(std::to_string(i));
        if (!entryGroup)
            break;
        RelatedData entry;
        // An entry without an id cannot be linked to a dataset and is skipped, while reading goes
        // on with the next number.
        if (!Utils::paramToQString(*entryGroup, "ID", entry.id))
            continue;
        // Asking for the key first keeps "no transform" distinct from a stored one: the optional
        // stays empty without the key, and a malformed matrix throws instead of leaving the local
        // matrix unset.
        if (entryGroup->hasParam("toWorld"))
        {
            Eigen::Matrix4d toWorld;
            readOptional(*entryGroup, "toWorld", toWorld);
            entry.toWorld = toWorld;
        }
        relatedData.push_back(std::move(entry));
    }
    std::int32_t selected = -1;
    // Clamped to the entries actually read: with two entries a stored 5 becomes 1, and with none
    // it becomes -1, meaning no selection. This has to follow the loop, which determines the size.
    if (group.param("selectedRelatedData", selected) && selected != m_selectedRelatedData)
        m_selectedRelatedData = std::min(selected, std::int32_t(relatedData.size()) - 1);
}

void DataDescriptor::writeRelatedData(Properties& group) const
{
    if (m_selectedRelatedData >= 0)
        group.setParam("selectedRelatedData", m_selectedRelatedData);
    group.setParam("size", std::int32_t(relatedData.size()));
    // Groups are numbered from 0 without gaps, since readRelatedData() stops at the first number
    // it does not find.
    for (std::size_t i = 0; i < relatedData.size(); ++i)
    {
        Properties* entryGroup = group.addSubProperties(std::to_string(i));
        entryGroup->setParam("ID", relatedData[i].id.toStdString());
        if (relatedData[i].toWorld)
            entryGroup->setParam("toWorld", *relatedData[i].toWorld);
    }
}

// Shares the lookup of the const version. Casting const away is allowed because this overload is
// only chosen for a descriptor that is not const.
DataDescriptor::PixelwiseData* DataDescriptor::pixelwise(std::optional<std::size_t> layer)
{
    return const_cast<PixelwiseData*>(std::as_const(*this).pixelwise(layer));
}

// Without an argument the project's active layer is meant. The result is null if no layer is
// active or the index is out of range, such as index 2 with two records, so callers must check it.
DataDescriptor::PixelwiseData const* DataDescriptor::pixelwise(std::optional<std::size_t> layer) const
{
    std::optional<std::size_t> const index = layer ? layer : project.activePixelwise;
    return index && *index < pixelwiseRecords.size() ? pixelwiseRecords[*index].get() : nullptr;
}

DataDescriptor::GeometricAnnotationData* DataDescriptor::geometricAnnotations(std::optional<std::size_t> layer)
{
    return const_cast<GeometricAnnotationData*>(std::as_const(*this).geometricAnnotations(layer));
}

DataDescriptor::GeometricAnnotationData const* DataDescriptor::geometricAnnotations(std::optional<std::size_t> layer) const
{
    std::optional<std::size_t> const index = layer ? layer : project.activeGeometricAnnotations;
    return index && *index < geometricRecords.size() ? geometricRecords[*index].get() : nullptr;
}

// Looks only at the active layers: data in another layer does not count, and the answer can change
// when the user switches layers.
bool DataDescriptor::hasData() const
{
    PixelwiseData const* pixelwiseRecord = pixelwise();
    GeometricAnnotationData const* geometricRecord = geometricAnnotations();
    return (pixelwiseRecord && pixelwiseRecord->hasData()) || (geometricRecord && geometricRecord->hasData());
}

void DataDescriptor::considerFrameAnnotated(std::size_t frame, bool considered)
{
    // An unknown frame or an unchanged flag returns before the refusal is looked up, so a call
    // that would change nothing logs no warning.
    if (frame >= consideredAnnotated.size() || consideredAnnotated[frame] == considered)
        return;
    if (QString const refused = unkeptEditReason(project, UnkeptEdit::ConsideredAnnotated); !refused.isEmpty())
        return Log::warn("", "{}", refused.toStdString());
    consideredAnnotated[frame] = considered;
    // Setting a flag makes the summary true at once; clearing one needs a search through the rest.
    // With frames 0 and 2 set, clearing 0 leaves it true and clearing 2 then makes it false.
    anyConsideredAnnotated = considered || std::find(consideredAnnotated.begin(), consideredAnnotated.end(), true) != consideredAnnotated.end();
    project.descriptorChanged.emitSignal(this);
}

// Without a frame this answers whether at least one frame is flagged, from the stored summary
// instead of a search. A frame beyond the flags counts as not flagged.
bool DataDescriptor::isConsideredAnnotated(std::optional<std::size_t> frame) const
{
    if (!frame)
        return anyConsideredAnnotated;
    return *frame < consideredAnnotated.size() && consideredAnnotated[*frame];
}

// An id unknown to the project's licenses is ignored without a message, and the old one stays. An
// empty id is exempt from that lookup and removes the license.
void DataDescriptor::setDatasetLicenseId(QString const& licenseId)
{
    if (!licenseId.isEmpty() && !project.datasetLicenses.doesLicenseIdExist(licenseId))
        return;
    if (licenseId == m_datasetLicenseId)
        return;
    m_datasetLicenseId = licenseId;
    project.descriptorChanged.emitSignal(this);
}

// Links two datasets and returns whether the entry was added. The dataset itself, an id already in
// the list and an edit refused by unkeptEditReason() all give false, and the checks come first so
// that neither side is changed then.
bool DataDescriptor::addRelatedData(RelatedData entry)
{
    auto const sameId = [&entry](RelatedData const& existing) { return existing.id == entry.id; };
    if (entry.id == id || std::any_of(relatedData.begin(), relatedData.end(), sameId))
        return false;
    if (QString const refused = unkeptEditReason(project, UnkeptEdit::RelatedData); !refused.isEmpty())
    {
        Log::warn("", "{}", refused.toStdString());
        return false;
    }
    // The other dataset gets a link back to this one, without a transform. If the project does not
    // find it, the link is still added on this side alone.
    if (DataDescriptor* other = project.findDescriptorFromID(entry.id))
    {
        RelatedData reverse{id, std::nullopt};
        if (std::find(other->relatedData.begin(), other->relatedData.end(), reverse) == other->relatedData.end())
            other->relatedData.push_back(std::move(reverse));
    }
    relatedData.push_back(std::move(entry));
    relatedDataChanged.emitSignal();
    return true;
}

// Takes the link away on both sides; an id that is not in the list returns false and changes
// nothing.
bool DataDescriptor::removeRelatedData(QString const& relatedId)
{
    auto const entry = std::find_if(relatedData.begin(), relatedData.end(), [&relatedId](RelatedData const& item) { return item.id == relatedId; });
    if (entry == relatedData.end())
        return false;
    // The position is compared before the erase below, which invalidates the iterator. When the
    // selected entry itself goes, the selection is reset to -1 and its image is unloaded.
    if (std::distance(relatedData.begin(), entry) == m_selectedRelatedData)
    {
        m_selectedRelatedData = -1;
        if (project.currentDataSet)
            project.currentDataSet->unloadRelatedImage();
    }
    relatedData.erase(entry);
    if (DataDescriptor* other = project.findDescriptorFromID(relatedId))
    {
        auto& reverse = other->relatedData;
        reverse.erase(std::remove_if(reverse.begin(), reverse.end(), [this](RelatedData const& item) { return item.id == id; }), reverse.end());
    }
    relatedDataChanged.emitSignal();
    // The image blended over the data set may be the one whose link went; without the related-data tool nothing else
    // would take it away.
    if (project.currentDataSet && project.currentDataSet->relatedImage())
        project.currentDataSet->unloadRelatedImage();
    return true;
}

// The index is checked on each use, so -1 and positions past the end give null. The pointer refers
// into the vector and may dangle once entries are added or removed.
DataDescriptor::RelatedData* DataDescriptor::selectedRelatedData()
{
    if (m_selectedRelatedData < 0 || std::size_t(m_selectedRelatedData) >= relatedData.size())
        return nullptr;
    return &relatedData[std::size_t(m_selectedRelatedData)];
}

// Null can mean that nothing is selected or that the project does not find the selected id, so a
// non-null selectedRelatedData() does not guarantee a descriptor here.
DataDescriptor* DataDescriptor::selectedRelatedDataDescriptor() const
{
    if (m_selectedRelatedData < 0 || std::size_t(m_selectedRelatedData) >= relatedData.size())
        return nullptr;
    return project.findDescriptorFromID(relatedData[std::size_t(m_selectedRelatedData)].id);
}

void DataDescriptor::setSelectedRelatedDataIndex(int index)
{
    // An index past the end selects the last entry: with three entries, 7 becomes 2. In an empty
    // list each index from 0 up ends as -1, and negative values are kept and count as no
    // selection.
    if (index != m_selectedRelatedData)
        m_selectedRelatedData = std::min(index, int(relatedData.size()) - 1);
}

bool DataDescriptor::isRelatedDimensionCompatible() const
{
    DataDescriptor const* other = selectedRelatedDataDescriptor();
    if (!other)
        return false;
    // Only the kind of image and the topDown flag have to agree: volumes of 40 and 90 slices
    // match, while a single slice and a volume do not. Width, height and spacing are not compared.
    bool const is2D = imageMetadata.slices == 1;
    bool const otherIs2D = other->imageMetadata.slices == 1;
    return is2D == otherIs2D && imageMetadata.topDown == other->imageMetadata.topDown;
}

}    // namespace Ombrelix
