/*
 * Feeds the datasets of a Dadoru project to a machine-learning loop, one DataItem per call, with
 * the image, mapped label maps, annotations and tags as named fields. The configuration is read
 * into m_fieldNames and m_labelValues; init() then opens the project, turns value names into the
 * position-based m_valueMappings and collects dataset indices in m_selection. next() walks
 * m_selection by m_position and loads each dataset when its turn comes, while reset() starts
 * another pass. The mappings must exist before the selection is made, because a dataset qualifies
 * only if its mapped layers have data.
 */
#include "ml/DadoruProjectDataReader.h"

#include "io/ProjectUpgrade.h"
#include "model/DataDescriptor.h"
#include "model/Project.h"
#include "model/ProjectHelpers.h"
#include "model/ProjectLock.h"
#include "network/Request.h"
#include "sdk/core/Filesystem.h"
#include "sdk/core/Properties.h"
#include "sdk/core/String.h"
#include "sdk/image/GridBox.h"
#include "sdk/image/MemImage.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/net/StaticAuthorizationProvider.h"
#include "sdk/seg/BasicImageProcessing.h"
#include "sdk/seg/ReplaceValuesAlgorithm.h"

#include <fmt/format.h>

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <set>
#include <utility>

namespace Ombrelix::ML {

namespace {

constexpr char const* readerName = "DadoruProjectDataReader";
/// Warnings, errors and the loading messages.
constexpr char const* readerLogCategory = "ML.DadoruProjectDataReader";
/// The validation and mapping summaries of a verbose reader.
constexpr char const* summaryCategory = "DadoruProjectDataReader";

// Because it never returns, callers can use a pointer or optional right after the check that calls
// it. fmt::format_string lets the compiler check the placeholders against the arguments.
template <class... Args>
[[noreturn]] void fail(fmt::format_string<Args...> format, Args&&... args)
{
    throw DataLoaderException("DadoruProjectDataReader: " + fmt::format(format, std::forward<Args>(args)...));
}

// Letter case does not matter, so "TRUE" and "1" count as true. Other text, "yes" and "on"
// included, counts as false and raises no error.
bool stringRepresentsTrue(std::string const& text)
{
    std::string const lowered = String::toLowerCopy(text);
    return lowered == "true" || lowered == "1";
}

// Tested before a summary is put together, so that a quiet reader or a filtered log category does
// not pay for collecting the names.
bool summaryWanted(bool verbose)
{
    return verbose && Log::isAccepted(Log::Info, summaryCategory);
}

/// A layer or tag that the configuration names, with the names of its values in project order.
struct AttributeDetail
{
    // Key under which the entry is found in m_labelValues and stored in m_valueMappings.
    std::string entryName;
    // The index in this list is the key of the finished mapping, so the order must stay that of
    // the project.
    std::vector<std::string> valueNames;
    /// Without configured values every value keeps its position; otherwise the mapping stays empty.
    bool useDefaultMapping = false;
    /// Values the entry does not configure are left out; otherwise they map to 0.
    bool omitUnspecified = false;
    // Used in error messages only; it does not steer the mapping.
    char const* typeName = "";
    /// Delivered as 8-bit values (label maps, enumeration tags), so targets above 255 do not fit.
    bool eightBitOutput = false;
};

/// The names of the labels or annotation types of a layer, in order.
template <class T>
std::vector<std::string> valueNames(LayerDefinition<T> const& layer)
{
    std::vector<std::string> names;
    for (T const& type : layer.types())
        names.push_back(type.name.toStdString());
    return names;
}

/// The names of the values of an enumeration tag, in order; none for the other kinds.
std::vector<std::string> valueNames(TagType const& tag)
{
    std::vector<std::string> names;
    for (TagType::EnumValue const& value : tag.enumValues)
        names.push_back(value.name.toStdString());
    return names;
}

/// A 1 x 1 x 1 single-channel image of one value.
template <class T>
std::shared_ptr<SharedImageSet> scalarImage(T value)
{
    // The unit spacing gives the single voxel a defined size of 1 along each axis.
    ImageDescriptor descriptor(PixelTypeOf<T>::value, Eigen::Vector3i(1, 1, 1));
    descriptor.setSpacing(Eigen::Vector3d::Ones(), false);
    auto image = TypedImage<T>::zeros(descriptor);
    (*image)[0] = value;
    return std::make_shared<SharedImageSet>(std::move(image));
}

/// Cuts the region-of-interest margins of the dataset away from every frame.
void cropInPlace(SharedImageSet& images, ViewerMetadata const& viewer, std::string const& datasetName)
{
    // The same lower and upper margins are applied to the image and to its label maps, which keeps
    // their voxels aligned.
    BasicImageProcessing crop(&images);
    crop.setMode(BasicImageProcessing::Crop);
    crop.setCropParams(viewer.roiLower, viewer.roiUpper);
    // Works on the given set itself, so a DataItem that already holds a pointer to it sees the
    // cropped frames without being set again.
    crop.setCreateNew(false);
    crop.compute();
    if (crop.status() != Algorithm::Success)
        fail("Could not crop dataset '{}' to its region of interest", datasetName);
}

}    // namespace

// Opens the project as well, since configure() ends in init(); a bad configuration or an
// unreadable project therefore throws out of the constructor.
DadoruProjectDataReader::DadoruProjectDataReader(Properties const& properties) : DataReader(readerName, false)
{
    configure(&properties);
}

// Reads no mapping sections and no filter, so the items of such a reader carry the image without
// label, annotation or tag fields.
DadoruProjectDataReader::DadoruProjectDataReader(std::string const& path, bool shuffle, bool verbose) : DataReader(readerName, verbose)
{
    m_path = path;
    m_shuffle = shuffle;
    init();
}

DadoruProjectDataReader::~DadoruProjectDataReader() = default;

// Replaces the mapping and the filter and then opens the project again, even if the reader was
// already in use. It throws on a null record and on a record that configures no layer or tag.
void DadoruProjectDataReader::configure(Properties const* properties)
{
    if (!properties)
        fail("No configuration record given");
    // Has to come first: readMappingSection() compares field names with m_dataName, and init()
    // reads m_path and further parameters.
    DataReader::configure(properties);

    // Every configuration describes the whole mapping: entries of an earlier one do not linger.
    m_labelValues.clear();
    m_fieldNames.clear();
    m_filterEntries.clear();
    // Shared by both sections, so a layer and a tag cannot claim the same field name either.
    std::map<std::string, std::string> takenFieldNames;
    bool const hasLayers = readMappingSection(*properties, "layers", takenFieldNames);
    bool const hasTags = readMappingSection(*properties, "tags", takenFieldNames);
    if (!hasLayers && !hasTags)
        fail("No 'layers' nor 'tags' section found in configuration. At least one layer must be configured.");

    // The filter section is optional. Its entries are kept as plain text here, because their
    // meaning depends on the tag types of a project that is not open yet.
    if (Properties const* filter = properties->subProperties("filter"))
        for (Properties::Param const& entry : filter->params())
            m_filterEntries[entry.name] = entry.value;

    // Without this, init() would return at once on a second configuration and the reader would go
    // on with the old project and selection.
    m_initialized = false;
    init();
}

// Adds the entries of one section to m_fieldNames and m_labelValues and returns false if the
// section is absent or has no entries. Both sections fill the same maps, and generateTagMapping()
// looks a name up among layers and tags alike, so the section does not decide what an entry
// denotes. If a name occurs twice, the later entry replaces the earlier one.
bool DadoruProjectDataReader::readMappingSection(Properties const& properties, std::string const& section,
                                                 std::map<std::string, std::string>& takenFieldNames)
{
    Properties const* group = properties.subProperties(section);
    if (!group)
        return false;
    std::vector<Properties const*> const entries = group->subProperties();
    if (entries.empty())
        return false;

    for (Properties const* entry : entries)
    {
        std::string const& name = entry->name();
        // Without a "field_name" parameter the data is delivered under the name of the layer or
        // tag itself.
        std::string fieldName = name;
        std::map<std::string, std::uint16_t> values;
        for (Properties::Param const& parameter : entry->params())
        {
            // "field_name" is reserved, so a label or tag value of that name cannot be given a
            // target.
            if (parameter.name == "field_name")
            {
                fieldName = parameter.value;
                continue;
            }
            // Only the 16-bit range can be checked here; the narrower limit of 8-bit outputs
            // depends on the kind of the entry and is tested in generateTagMapping().
            auto const target = PropertiesDetail::ValueCodec<std::uint16_t>::parse(parameter.value);
            if (!target)
                fail("Target value '{}' of '{}' in '{}' is not a number from 0 to 65535", parameter.value, parameter.name, name);
            values[parameter.name] = *target;
        }

        // Default field names are checked like explicit ones: either way two elements would share one name.
        if (fieldName == m_dataName.value())
            fail("Field name '{}' conflicts with the data field name '{}'. Choose a different field name to avoid overwriting the main image data.",
                 fieldName, m_dataName.value());
        // emplace() leaves an existing owner in place, so `taken` points to whoever claimed the
        // field first. With "Cells" and "Nuclei" both set to field "target", the second finds
        // "Cells" as owner and fails; a repeated entry of the same name passes.
        auto const [taken, added] = takenFieldNames.emplace(fieldName, name);
        if (!added && taken->second != name)
            fail("Field name '{}' is used by multiple layers. Field names must be unique.", fieldName);

        m_fieldNames[name] = fieldName;
        m_labelValues[name] = std::move(values);
    }
    return true;
}

// The access token is taken out after the base class has written the parameters, so a stored
// configuration does not contain it. A reader rebuilt from such a record needs the token supplied
// again before it can open a remote project.
void DadoruProjectDataReader::configuration(Properties* properties) const
{
    DataReader::configuration(properties);
    if (properties)
        properties->removeParam(m_accessToken.name());
}

// Does its work once until configure() clears the flag. The steps depend on each other: the filter
// and the mapping need the open project, and the selection needs both. The flag is set last, so a
// step that throws leaves the reader uninitialized and a later call starts over.
void DadoruProjectDataReader::init()
{
    if (m_initialized)
        return;
    std::string const path = m_path.value();
    if (Project::isRemoteProjectPath(QString::fromStdString(path)))
        openRemoteProject(path);
    else
        openLocalProject(path);

    m_tagFilter = tagFilterFromConfiguration(m_filterEntries, *m_project);
    generateTagMapping();
    validateProjectCompatibility();
    prepareDatasetSelection();
    // An empty selection is reported here rather than as a reader that ends at once, which would
    // look like a finished pass.
    if (m_selection.empty())
        fail("No datasets match the specified filter criteria or have required data files. Check your filter configuration and ensure data files exist.");
    m_initialized = true;
}

void DadoruProjectDataReader::openRemoteProject(std::string const& url)
{
    if (m_accessToken.value().empty())
        fail("Access token is required for remote projects");
    Log::info(readerLogCategory, "Loading remote Dadoru project: {}", url);
    auto provider = std::make_shared<Network::StaticAuthorizationProvider>();
    provider->addAuthorization(Filesystem::Url(url), m_accessToken.value());
    // The framework may call from a thread of its own, which needs its network handle for the requests.
    Network::ThreadManagerScope const requests;
    std::unique_ptr<Project> project = Project::loadRemoteProject(url, std::move(provider), nullptr);
    if (!project)
        fail("Could not load remote project from {}", url);
    // Assigned only after a successful load, so a failure leaves the previous m_project in place.
    m_project = std::move(project);
}

// Accepts the project folder or a file inside it. A project of version 1 is upgraded on disk
// first, but only if m_internallyUpdateProject permits it; the project itself is then opened
// read-only.
void DadoruProjectDataReader::openLocalProject(std::string const& path)
{
    QString folder;
    if (!path.empty())
    {
        QFileInfo const info(QString::fromStdString(path));
        // "/data/study" is kept if it is a folder, while "/data/study/project.file" yields
        // "/data/study". A path that does not exist is treated like a file, so a mistyped folder
        // name leads to its parent.
        folder = info.isDir() ? QDir(info.absoluteFilePath()).absolutePath() : info.absolutePath();
    }
    Properties root = ProjectHelpers::readRootProperties(folder);
    Log::info(readerLogCategory, "Loading local Dadoru project: {}", folder.toStdString());

    if (ProjectHelpers::projectVersion(root) == 1)
    {
        if (!m_internallyUpdateProject)
            fail("Could not load project from {} due to outdated project version. Consider setting internally_update_project=true to upgrade the project."
                 " Note: For some versions, this may result in orphaned changes to the project that persist in the project location.",
                 folder.toStdString());
        Log::info(readerLogCategory, "Dadoru project version is older than supported, attempting internal upgrade to latest version");
        // The upgrade rewrites files of the folder: only while no one else has the project open.
        ProjectLock::Outcome outcome = ProjectLock::Outcome::Taken;
        // Kept in a variable so that the lock lives to the end of this block and covers the whole
        // upgrade; a temporary would be destroyed before the files are rewritten.
        std::unique_ptr<ProjectLock> const lock = ProjectLock::acquire(folder, outcome);
        if (!lock && outcome == ProjectLock::Outcome::Held)
        {
            // The holder may have let go between the failed attempt and this look-up, hence the
            // fallback text.
            auto const found = ProjectLock::find(folder);
            std::string const owner = found ? found->description().toStdString() : "an unknown owner";
            fail("Could not upgrade the project in {}: it is locked by {}", folder.toStdString(), owner);
        }
        if (!lock)
            fail("Could not upgrade the project in {}: its lock file cannot be created", folder.toStdString());
        // The returned properties must replace the ones read earlier, because the project database
        // below is built from `root`.
        root = ProjectHelpers::updateToLatestVersion(folder, root, nullptr);
    }

    ProjectHelpers::ProjectDB const db = ProjectHelpers::readProjectDB(std::move(root));
    // Read-only: the reader writes nothing of the project, and a writable open would finish or undo a layer rewrite
    // that the program holding the project has under way.
    std::unique_ptr<Project> project = Project::loadLocalProject(folder, db.project, true);
    if (!project)
        fail("Could not load project from {}", folder.toStdString());
    m_project = std::move(project);
}

// Turns the textual filter entries into conditions on the tags of the given project. The keys
// "invert" and "match" are reserved in any letter case and set how the conditions combine, so a
// tag with one of these names cannot be filtered. An unknown tag or an unusable enumeration or
// number value throws, whereas a bad "match" value is only logged and leaves the mode as it was.
TagFilterState DadoruProjectDataReader::tagFilterFromConfiguration(std::map<std::string, std::string> const& entries, Project const& project)
{
    std::vector<TagType> const& tagTypes = project.tagSystem().tagTypes();
    TagFilterState state;
    state.setEmptyFilters(tagTypes);
    for (auto const& [key, value] : entries)
    {
        std::string const loweredKey = String::toLowerCopy(key);
        if (loweredKey == "invert")
        {
            state.setInvert(stringRepresentsTrue(value));
            continue;
        }
        if (loweredKey == "match")
        {
            std::string const mode = String::toLowerCopy(value);
            if (mode == "any")
                state.setMatchAny();
            else if (mode == "all")
                state.setMatchAll();
            else
                Log::warn(readerLogCategory, "The 'match' attribute must be either 'any' or 'all'");
            continue;
        }

        std::optional<std::size_t> const index = project.tagSystem().tagIndexByName(QString::fromStdString(key));
        if (!index)
            fail("Cannot find tag defined in filter: {}", key);
        TagType const& tag = tagTypes[*index];
        switch (tag.kind)
        {
        case TagType::Bool:
            // There is no "either" setting: a value that does not read as true asks for datasets
            // without the tag. To leave the tag out of the filter, omit its entry.
            state.setBoolFilter(*index, stringRepresentsTrue(value) ? TagFilterState::With : TagFilterState::Without);
            break;
        case TagType::Enum:
        {
            // Names are compared exactly, and each position with that name is accepted: if
            // "benign" stands at positions 0 and 2, the filter takes {0, 2}.
            std::set<std::size_t> positions;
            for (std::size_t i = 0; i < tag.enumValues.size(); ++i)
                if (tag.enumValues[i].name.toStdString() == value)
                    positions.insert(i);
            // Without a match the tag would place no condition and every dataset would pass.
            if (positions.empty())
                fail("Filter value '{}' names no value of the enumeration tag '{}'", value, key);
            state.setEnumFilter(*index, positions);
            break;
        }
        case TagType::Float:
            // An expression that does not read would place no condition and let every dataset pass.
            if (!numberFilterExpression().match(QString::fromStdString(value)).hasMatch())
                fail("Filter '{}' of the number tag '{}' is no comparison such as '>= 0.5' or '0 < x <= 1'", value, key);
            state.setFloatFilter(*index, QString::fromStdString(value));
            break;
        }
    }
    return state;
}

// Rebuilds m_valueMappings from the value names in m_labelValues. A mapping goes from the position
// of a value in its layer or tag to the configured target, so next() need not compare names. Each
// configured entry must denote exactly one layer or tag of the project, and each configured value
// name must exist there.
void DadoruProjectDataReader::generateTagMapping()
{
    Project const& project = *m_project;
    auto const countNamed = [](auto const& list, std::string const& name, auto nameOf) {
        return std::count_if(list.begin(), list.end(), [&](auto const& item) { return nameOf(item).toStdString() == name; });
    };
    auto const layerName = [](auto const& layer) { return layer->name(); };
    auto const tagName = [](TagType const& tag) { return tag.name; };
    std::vector<TagType> const& tagTypes = project.tagSystem().tagTypes();

    for (auto const& entry : m_labelValues)
    {
        std::string const& name = entry.first;
        // The three lists are counted together: a pixelwise layer and a tag that are both called
        // "Tumor" give 2 and are refused, just like two layers of that name.
        auto const denoted = countNamed(project.pixelwiseLayers, name, layerName) + countNamed(project.geometricAnnotationLayers, name, layerName) +
                             countNamed(tagTypes, name, tagName);
        if (denoted == 0)
            fail("Layer '{}' specified in configuration does not exist in the project", name);
        // Two layers or tags of one name would be delivered under one mapping and one field.
        if (denoted > 1)
            fail("'{}' specified in configuration names {} layers and tags of the project; rename them so that it names one", name, denoted);
    }

    // The flags set the treatment per kind. Pixelwise layers send unconfigured labels to 0, or
    // keep their label map as stored if nothing is configured; geometric layers and tags drop
    // unconfigured values, or keep positions if nothing is configured. Layers without types get no
    // record, so they are neither required of a dataset nor delivered.
    std::vector<AttributeDetail> records;
    for (auto const& layer : project.pixelwiseLayers)
        if (m_labelValues.count(layer->name().toStdString()) && !layer->types().empty())
            records.push_back({layer->name().toStdString(), valueNames(*layer), false, false, "Pixelwise", true});
    for (auto const& layer : project.geometricAnnotationLayers)
        if (m_labelValues.count(layer->name().toStdString()) && !layer->types().empty())
            records.push_back({layer->name().toStdString(), valueNames(*layer), true, true,
                               "GeometricAnnotation", false});
    for (TagType const& tag : tagTypes)
        if (m_labelValues.count(tag.name.toStdString()))
            records.push_back({tag.name.toStdString(), valueNames(tag), true, true, "Tag",
                               tag.kind == TagType::Enum});

    m_valueMappings.clear();
    for (AttributeDetail const& record : records)
    {
        std::map<std::string, std::uint16_t> const& configured = m_labelValues.at(record.entryName);
        std::map<std::uint16_t, std::uint16_t> mapping;
        if (!configured.empty())
        {
            // Goes over the configured names rather than the project's, since the loop further
            // down would silently skip a misspelled one. A tag without enumeration values has no
            // names to match, so any configured value for it fails here.
            for (auto const& [valueName, target] : configured)
            {
                if (std::find(record.valueNames.begin(), record.valueNames.end(), valueName) == record.valueNames.end())
                    fail("{} name '{}' specified in '{}' does not exist in the project", record.typeName, valueName, record.entryName);
                // A target of 300 is accepted for a geometric layer, where it is a class index,
                // but would not fit the 8-bit voxels of a label map or an enumeration tag.
                if (record.eightBitOutput && target > 255)
                    fail("{} name '{}' specified in '{}' has the target value {}, but its values are delivered as 8-bit values (0 to 255)",
                         record.typeName, valueName, record.entryName, target);
            }
            // With the values A, B, C and only B -> 2 configured, a pixelwise layer gets {0->0,
            // 1->2, 2->0} and a geometric layer or enumeration tag gets {1->2}. Values that share
            // a name all receive the same target.
            for (std::size_t i = 0; i < record.valueNames.size(); ++i)
                if (auto const found = configured.find(record.valueNames[i]); found != configured.end())
                    mapping[std::uint16_t(i)] = found->second;
                else if (!record.omitUnspecified)
                    mapping[std::uint16_t(i)] = 0;
        }
        else if (record.useDefaultMapping)
            for (std::size_t i = 0; i < record.valueNames.size(); ++i)
                mapping[std::uint16_t(i)] = std::uint16_t(i);
        // Stored even if empty, because presence and content mean different things: next() and
        // prepareDatasetSelection() take a present key as "this layer is wanted", and an empty
        // pixelwise mapping as "leave the label values alone".
        m_valueMappings[record.entryName] = std::move(mapping);
    }
    logMappingSummary();
}

// Compares the configured layers with the annotation kinds that the project settings enable. A
// layer can be listed in the project although its kind is switched off, and then the configuration
// is refused.
void DadoruProjectDataReader::validateProjectCompatibility() const
{
    Project const& project = *m_project;
    auto const configured = [&](auto const& layers) {
        return std::any_of(layers.begin(), layers.end(), [&](auto const& layer) { return m_labelValues.count(layer->name().toStdString()) > 0; });
    };
    bool const usesPixelwise = configured(project.pixelwiseLayers);
    bool const usesGeometric = configured(project.geometricAnnotationLayers);
    if (usesPixelwise && !project.settings.projectType.test(Project::Pixelwise))
        fail("Configuration requests pixelwise layers, but project does not support pixelwise annotation");
    if (usesGeometric && !project.settings.projectType.test(Project::GeometricAnnotations))
        fail("Configuration requests geometric annotation layers, but project does not support geometric annotation annotation");
    if (summaryWanted(verbose()))
        Log::info(summaryCategory, "Project compatibility validated. Using {} pixelwise layers, {} geometric annotation layers",
                  usesPixelwise ? project.pixelwiseLayers.size() : 0, usesGeometric ? project.geometricAnnotationLayers.size() : 0);
}

// Collects, in project order, the indices of the datasets that pass the tag filter and have data
// for every mapped layer. With four datasets of which 1 is filtered out and 2 lacks a label map,
// the selection is [0, 3]. A missing tag value does not exclude a dataset here; next() handles it.
void DadoruProjectDataReader::prepareDatasetSelection()
{
    Project const& project = *m_project;
    m_selection.clear();
    TagFilterState::MatchFunction const matches = m_tagFilter.matchFunction(project.tagSystem().tagTypes());
    bool const remote = project.type == Project::Remote;
    for (std::size_t index = 0; index < project.descriptors.size(); ++index)
    {
        DataDescriptor const& descriptor = *project.descriptors[index];
        if (!matches(descriptor.tagValues.values()))
            continue;
        bool missing = false;
        // One mapped layer without data is enough to drop the dataset; layers that are not
        // configured do not matter.
        for (std::size_t layer = 0; layer < project.pixelwiseLayers.size(); ++layer)
            if (m_valueMappings.count(project.pixelwiseLayers[layer]->name().toStdString()) && !descriptor.pixelwise(layer)->hasData())
                missing = true;
        for (std::size_t layer = 0; layer < project.geometricAnnotationLayers.size(); ++layer)
        {
            if (!m_valueMappings.count(project.geometricAnnotationLayers[layer]->name().toStdString()))
                continue;
            // A remote record has no file path; the server's has-data flag tells instead.
            DataDescriptor::GeometricAnnotationData const& record = *descriptor.geometricAnnotations(layer);
            if (remote ? !record.hasData() : !Filesystem::Path(record.dataPath().toStdString()).exists())
                missing = true;
        }
        if (!missing)
            m_selection.push_back(index);
    }
    m_position = 0;
    if (m_shuffle)
        shuffleSelection();
}

// Shuffles m_selection in place, starting from its current order.
void DadoruProjectDataReader::shuffleSelection()
{
    // A forward Fisher-Yates pass with a plain modulo, so that the order can be rebuilt from raw PCG64 draws.
    for (std::size_t k = 1; k < m_selection.size(); ++k)
    {
        // k + 1 lets an element stay where it is. For [0, 1, 2] and the draws 3 and 4, k = 1 gives
        // j = 1 and no swap, then k = 2 gives j = 1 and the result [0, 2, 1]. One number is drawn
        // per step even without a swap; changing that would change the order for a given random
        // sequence.
        std::size_t const j = std::size_t(random()() % (k + 1));
        if (j != k)
            std::swap(m_selection[k], m_selection[j]);
    }
}

// Counts the selected datasets, not those of the project, and does not shrink as next() advances.
std::optional<std::size_t> DadoruProjectDataReader::size() const
{
    return m_selection.size();
}

// Keeps the selection and the loaded project. With shuffling on, the already shuffled order is
// shuffled again rather than the project order, so successive passes differ.
void DadoruProjectDataReader::reset()
{
    m_position = 0;
    if (m_shuffle)
        shuffleSelection();
}

// Relies on m_labelValues and m_fieldNames being filled together: a name found in the first is
// also in the second, so the at() look-ups do not throw.
void DadoruProjectDataReader::logMappingSummary() const
{
    if (!summaryWanted(verbose()))
        return;
    Project const& project = *m_project;
    auto const line = [](auto&&... args) { Log::info(summaryCategory, std::forward<decltype(args)>(args)...); };
    auto const valueLines = [&](std::map<std::string, std::uint16_t> const& configured, std::vector<std::string> const& names, char const* unspecified) {
        for (std::string const& name : names)
            if (auto const found = configured.find(name); found != configured.end())
                line("    '{}' -> {}", name, found->second);
            else
                line(fmt::runtime(unspecified), name);
    };

    line("Layer mapping summary:");
    for (auto const& layer : project.pixelwiseLayers)
    {
        std::string const name = layer->name().toStdString();
        if (!m_labelValues.count(name))
            continue;
        line("  Pixelwise layer '{}' -> field '{}' with {} label types:", name, m_fieldNames.at(name), layer->types().size());
        valueLines(m_labelValues.at(name), valueNames(*layer),
                   "    '{}' -> 0 (background, not specified)");
    }
    for (auto const& layer : project.geometricAnnotationLayers)
    {
        std::string const name = layer->name().toStdString();
        if (!m_labelValues.count(name))
            continue;
        line("  Geometric Annotation layer '{}' -> field '{}' with {} annotation types:", name, m_fieldNames.at(name), layer->types().size());
        if (m_labelValues.at(name).empty())
            line("    Using default mapping (all geometric annotations included with original indices)");
        else
            valueLines(m_labelValues.at(name), valueNames(*layer), "    '{}' -> omitted (not specified)");
    }
    for (TagType const& tag : project.tagSystem().tagTypes())
    {
        std::string const name = tag.name.toStdString();
        if (!m_labelValues.count(name))
            continue;
        line("  Tag '{}' -> field '{}' with {} enum values:", name, m_fieldNames.at(name), tag.enumValues.size());
        if (!m_labelValues.at(name).empty())
            valueLines(m_labelValues.at(name), valueNames(tag), "    '{}' -> omitted (not specified)");
        else if (tag.kind == TagType::Float)
            line("    Floating-point value");
        else if (tag.kind == TagType::Enum)
            line("    Using default mapping (all enum values included with original indices)");
        else
            line("    Boolean value");
    }
    line("Main image data will be stored as field '{}'", m_dataName.value());
}

// Loads the next selected dataset and returns nothing once the selection is used up, until reset()
// is called. Label maps, annotations and tags are added first and cropping comes at the end, so
// annotation boxes are converted with the uncropped image. Keypoints and boxes themselves are not
// cropped.
std::optional<DataItem> DadoruProjectDataReader::next()
{
    DataItem item;
    if (!m_project)
        fail("No valid project was loaded");
    if (m_position >= m_selection.size())
        return std::nullopt;
    Project const& project = *m_project;
    // Declared at function level so that it outlives all the loading calls below, each of which
    // may send requests for a remote project.
    std::optional<Network::ThreadManagerScope> requests;
    if (project.type == Project::Remote)
        requests.emplace();

    // The entry is consumed before anything can fail, so that the next call goes on with the following dataset.
    DataDescriptor const& descriptor = *project.descriptors[m_selection[m_position++]];
    std::string const datasetName = descriptor.name.toStdString();
    std::shared_ptr<SharedImageSet> const image = descriptor.loadImage(nullptr);
    if (!image)
        fail("Could not load file from {}", descriptor.absoluteDataSourcePath().string());

    for (std::size_t layer = 0; layer < project.pixelwiseLayers.size(); ++layer)
    {
        auto const& definition = *project.pixelwiseLayers[layer];
        std::string const name = definition.name().toStdString();
        auto const mapping = m_valueMappings.find(name);
        if (mapping == m_valueMappings.end())
            continue;
        // The dataset was selected because the layer has data: a label map that does not load is an error, not an
        // empty target.
        auto loaded = descriptor.pixelwise(layer)->loadLabelMap(nullptr);
        // Two cases end here: a load that reports an error, whose text is appended, and one that
        // succeeds but yields no image, for which there is no text.
        if (!loaded || !*loaded)
            fail("Could not load the label map of layer '{}' for dataset '{}'{}", name, datasetName, loaded ? std::string() : ": " + loaded.error());
        std::shared_ptr<SharedImageSet> labelMap = std::move(*loaded);
        if (!mapping->second.empty())
        {
            std::vector<std::uint16_t> oldValues;
            std::vector<std::uint16_t> newValues;
            for (auto const& [position, target] : mapping->second)
            {
                // The mapping is keyed by position, but the voxels hold the label's own value.
                // With types of the values 0, 1, 5 and the mapping {0->0, 1->2, 2->0}, the old
                // values are 0, 1, 5 and the new ones 0, 2, 0. Both lists must stay parallel.
                oldValues.push_back(definition.types()[position].value);
                newValues.push_back(target);
            }
            // One look-up table: chains such as 1 -> 2, 2 -> 1 exchange the values instead of merging them.
            ReplaceValuesAlgorithm replace(labelMap.get());
            replace.setReplaceValues(std::move(oldValues), std::move(newValues));
            replace.compute();
            if (replace.status() != Algorithm::Success)
                fail("Could not map the label values of layer '{}' for dataset '{}'", name, datasetName);
        }
        labelMap->components().getOrCreate<TargetTag>();
        item.set(m_fieldNames.at(name), std::move(labelMap));
    }

    for (std::size_t layer = 0; layer < project.geometricAnnotationLayers.size(); ++layer)
    {
        std::string const name = project.geometricAnnotationLayers[layer]->name().toStdString();
        auto const mapping = m_valueMappings.find(name);
        if (mapping == m_valueMappings.end())
            continue;
        // One list per target from 0 to the highest: the mapping {0->3, 2->1} gives 4, with the
        // lists 0 and 2 left empty. Taken from the mapping and not from the annotations, the
        // number is the same for every dataset.
        std::size_t classes = 1;
        for (auto const& entry : mapping->second)
            classes = std::max<std::size_t>(classes, std::size_t(entry.second) + 1);

        auto const loaded = descriptor.geometricAnnotations(layer)->loadAnnotations(nullptr);
        if (!loaded)
            fail("Could not load the annotations of layer '{}' for dataset '{}': {}", name, datasetName, loaded.error());
        KeypointSet::Points points;
        BoundingBoxSet::Boxes boxes;
        bool hasPoints = false;
        bool hasBoxes = false;
        // A successful load may still hold no annotations; that becomes an empty list of frames,
        // and no field is set.
        std::vector<std::vector<GeometricAnnotation>> const frames = loaded->value_or(std::vector<std::vector<GeometricAnnotation>>{});
        for (std::size_t frameIndex = 0; frameIndex < frames.size(); ++frameIndex)
        {
            std::vector<GeometricAnnotation> const& frame = frames[frameIndex];
            SharedImage const* frameImage = image->get(int(frameIndex));
            std::vector<std::vector<Eigen::Vector3d>> framePoints(classes);
            std::vector<std::vector<Box>> frameBoxes(classes);
            for (GeometricAnnotation const& annotation : frame)
            {
                // Checked before the cast below, which would otherwise wrap: type 65537 would
                // become 1 and be delivered as another class.
                if (annotation.type > 0xffff)
                    continue;
                auto const target = mapping->second.find(std::uint16_t(annotation.type));
                // Types left out of the configuration have no entry in the mapping, so their
                // annotations are dropped here.
                if (target == mapping->second.end())
                    continue;
                if (auto const* point = std::get_if<Eigen::Vector3d>(&annotation.geometry))
                {
                    framePoints[target->second].push_back(*point);
                    hasPoints = true;
                }
                else if (auto const* box = std::get_if<Geometry::AlignedBox>(&annotation.geometry))
                {
                    // Boxes follow the image's axes; the items' boxes follow the world's and hold them.
                    Geometry::AlignedBox const bounds = frameImage ? GridBox::worldBounds(*frameImage, *box) : *box;
                    // Boxes are delivered as centre and full size: corners (0, 0, 0) and (4, 2, 2)
                    // become centre (2, 1, 1) and size (4, 2, 2).
                    frameBoxes[target->second].push_back({bounds.center(), bounds.sizes()});
                    hasBoxes = true;
                }
            }
            // Both lists grow for each frame, even an empty one, so that an index in them remains
            // the frame index.
            points.push_back(std::move(framePoints));
            boxes.push_back(std::move(frameBoxes));
        }
        std::string const& field = m_fieldNames.at(name);
        // The field is set only if the layer yielded exactly one kind of geometry. With both
        // kinds, or with none after the mapping, the item lacks the field, so a consumer must not
        // assume that it is there.
        if (hasPoints && hasBoxes)
            Log::warn(readerLogCategory, "Annotation layer {} contains both landmarks and bounding boxes. This is not supported at the moment.", name);
        else if (hasPoints)
            item.set(field, KeypointSet(std::move(points)));
        else if (hasBoxes)
            item.set(field, BoundingBoxSet(std::move(boxes)));
    }

    std::vector<TagType> const& tagTypes = project.tagSystem().tagTypes();
    for (std::size_t tagIndex = 0; tagIndex < tagTypes.size(); ++tagIndex)
    {
        TagType const& tag = tagTypes[tagIndex];
        std::string const name = tag.name.toStdString();
        auto const field = m_fieldNames.find(name);
        if (field == m_fieldNames.end())
            continue;
        bool found = false;
        TagValue const value = descriptor.tagValues.getTag(tagIndex, &found);
        // A dataset without a value for the tag is still delivered, only without this field.
        if (!found)
        {
            Log::warn(readerLogCategory, "Failed to fetch tag {} from descriptor {}", name, datasetName);
            continue;
        }
        std::shared_ptr<SharedImageSet> tagImage;
        switch (tag.kind)
        {
        case TagType::Bool:
            tagImage = scalarImage<std::uint8_t>(value.boolValue ? 1 : 0);
            break;
        case TagType::Enum:
        {
            // Values that the configuration leaves out keep this 0. With only the third value
            // mapped to 7, index 2 delivers 7 and indices 0 and 1 deliver 0, the same as a value
            // mapped to 0 on purpose.
            std::uint8_t target = 0;
            if (auto const mapping = m_valueMappings.find(name); mapping != m_valueMappings.end() && value.enumIndex <= 0xffff)
                if (auto const entry = mapping->second.find(std::uint16_t(value.enumIndex)); entry != mapping->second.end())
                    target = std::uint8_t(entry->second);
            tagImage = scalarImage<std::uint8_t>(target);
            break;
        }
        case TagType::Float:
            tagImage = scalarImage<float>(value.floatValue);
            break;
        default:
            Log::warn(readerLogCategory, "{} has undefined tag type", name);
            // Continues the loop over the tags, not the switch, so no field is set from the empty
            // tagImage.
            continue;
        }
        item.set(field->second, std::make_shared<VectorElement>(std::move(tagImage)));
    }

    ViewerMetadata const& viewer = descriptor.viewerMetadata;
    // Margins that are zero on both sides mean that no region of interest is set, and the crop is
    // skipped.
    if (m_cropToRoi && (!viewer.roiLower.isZero() || !viewer.roiUpper.isZero()))
    {
        if (!image->empty())
            cropInPlace(*image, viewer, datasetName);
        for (auto const& layer : project.pixelwiseLayers)
        {
            std::string const name = layer->name().toStdString();
            if (!m_valueMappings.count(name))
                continue;
            // Fetched from the item again because the label maps were moved into it above. A field
            // that holds no image is passed over.
            auto const element = std::dynamic_pointer_cast<ImageElement>(item.get(m_fieldNames.at(name)));
            if (element && element->sis() && !element->sis()->empty())
                cropInPlace(*element->sis(), viewer, datasetName);
        }
    }

    // The same object that was cropped in place above. readMappingSection() refuses a layer or tag
    // field of this name, so the image does not overwrite one of them.
    item.set(m_dataName.value(), image);
    return item;
}

}    // namespace Ombrelix::ML
