/*
 * Turns the property tree of an older project into that of the next format version, one function
 * per version, looked up by version number in a table. A step gets the tree as a constant, returns
 * a changed copy and throws when something it needs is absent. Steps do not move project files
 * themselves: they queue renames, moves and conversions in the journal of the step context, in the
 * order these have to run. Some steps open the dataset images to work out values the older format
 * did not store. Steps build on each other, so they have to run in ascending order: the identifier
 * given in the first one, for example, later names files and locates own copies.
 */
#include "io/ProjectUpgradeSteps.h"

#include "files/PathLoading.h"
#include "io/ProjectUpgradeJournal.h"
#include "model/DataSource.h"
#include "sdk/algorithm/FileLoader.h"
#include "sdk/core/Filesystem.h"
#include "sdk/core/Log.h"
#include "sdk/core/Progress.h"
#include "sdk/core/Properties.h"
#include "sdk/image/ImageInfoDataComponent.h"
#include "sdk/image/SharedImage.h"
#include "sdk/image/SharedImageSet.h"
#include "utils/Utils.h"

#include <QDir>
#include <QFileInfo>

#include <cstdint>
#include <set>
#include <stdexcept>

namespace Ombrelix::IO::ProjectUpgrade {

namespace {

using Journal = ProjectUpgradeJournal;

// Steps give up by throwing, so the message has to make sense to whoever opens the project. The
// caller's tree is untouched then, because a step edits its own copy.
[[noreturn]] void fail(std::string const& message)
{
    throw std::runtime_error(message);
}

// Hands back a reference into `parent`, not a copy, so writes through it change the tree being
// built. It no longer holds once `removeChild` has rebuilt that parent.
Properties& requireChild(Properties& parent, std::string const& name, std::string const& message)
{
    Properties* child = parent.subProperties(name);
    if (!child)
        fail(message);
    return *child;
}

Properties const& requireChild(Properties const& parent, std::string const& name, std::string const& message)
{
    Properties const* child = parent.subProperties(name);
    if (!child)
        fail(message);
    return *child;
}

template <class T>
T requireParam(Properties const& group, std::string const& name, std::string const& message)
{
    T value{};
    if (!group.param(name, value))
        fail(message);
    return value;
}

// The result of `param` is ignored because `value` arrives holding the default and is simply
// returned when the group has no such entry.
template <class T>
T optionalParam(Properties const& group, std::string const& name, T value)
{
    group.param(name, value);
    return value;
}

/// The children named "0", "1", ... up to the first gap.
template <class Group>
auto indexWalk(Group& parent)
{
    // The element type follows `Group`: pointers to constant children for a constant parent,
    // writable ones otherwise. The list is complete before the caller starts on it, so the caller
    // can edit the children while looping. Children "0", "1" and "3" give two entries.
    std::vector<decltype(parent.subProperties(std::string()))> children;
    for (int index = 0;; ++index)
    {
        // The walk ends only because this lookup gives null for an absent name; V20toV21 passes a
        // second argument of true where it wants the child created.
        auto child = parent.subProperties(std::to_string(index));
        if (!child)
            return children;
        children.push_back(child);
    }
}

/// Rebuilds `parent` without its first child called `name`, keeping the order of everything else.
void removeChild(Properties& parent, std::string const& name)
{
    Properties rebuilt(parent.name());
    rebuilt.setAttributes(parent.attributes());
    for (Properties::Param const& param : parent.params())
        rebuilt.setParamEntry(param);
    bool removed = false;
    for (Properties const* child : std::as_const(parent).subProperties())
    {
        // The flag limits the removal to one child, so later children with the same name are kept.
        if (!removed && child->name() == name)
        {
            removed = true;
            continue;
        }
        rebuilt.addSubProperties(child->name())->copyFrom(*child);
    }
    // Assigned last because the loop still reads from `parent`. The children are now fresh copies,
    // so a pointer or reference to one of them taken before the call must not be used afterwards;
    // callers finish with the old child first or look it up again.
    parent = std::move(rebuilt);
}

// Adds a child under the new name and fills it from `source`, whose own name is not taken over:
// V14toV15 copies "availableTags" this way and V17toV18 finds the result as "tagTypes".
void addFullCopy(Properties& parent, std::string const& name, Properties const& source)
{
    parent.addSubProperties(name)->copyFrom(source);
}

// Stored paths may be relative to the project folder. With folder "/p", "../img/a.oxf" becomes
// "/img/a.oxf", while an absolute path comes back exactly as stored.
QString resolveInFolder(QString const& folder, QString const& path)
{
    return QDir::isRelativePath(path) ? QDir::cleanPath(folder + "/" + path) : path;
}

QString qText(std::string const& text)
{
    return QString::fromStdString(text);
}

// An own copy is located by the dataset's identifier alone, so the identifier must not change once
// the copy exists. The stored original path plays no part in it.
std::string ownCopyPath(StepContext const& context, std::string const& identifier)
{
    return context.folder.toStdString() + "/data/" + identifier + ".oxf";
}

/// Loads an image set for a step that needs facts the old format did not store; null (logged) when it cannot.
std::unique_ptr<SharedImageSet> openDatasetImage(std::string const& path, std::string const& subId)
{
    // Callers carry on after a null with their preset values: V3toV4 stores a topDown of false and
    // a byteSize of 0, V18toV19 an empty series UID. An image that cannot be opened therefore
    // costs these facts but does not stop the upgrade.
    std::unique_ptr<SharedImageSet> image = loadSharedImageSetFromPath(qText(path), qText(subId), nullptr, nullptr);
    if (!image)
        Log::error("", "Couldn't open dataset {}, migration might be incomplete", path);
    return image;
}

// Builds the "project" and "uiSettings" blocks that later steps work on from the old "Project"
// block, which stays in the tree beside them. Every dataset gets a new random identifier that also
// names its label map and thumbnails, so the queued renames fit only the tree returned by the same
// call.
Properties V0toV1(StepContext& context, Properties const& in)
{
    Properties out = in;
    Properties const& old = requireChild(in, "Project", "Missing top-level Project proprety");
    // Collected here and handed to the journal after the last read that can fail, so an old
    // project with a required value missing queues nothing.
    std::vector<Journal::Operation> pending;
    // Goes first because the renames queued below move files into these folders.
    pending.push_back({Journal::Kind::CreateFolders, context.folder, {}, {"dadoru", "thumbnails", "thumbnails/data", "thumbnails/dadoru"}, {}});

    Properties& project = *out.addSubProperties("project");
    project.setParam("name", optionalParam<std::string>(old, "name", "DefaultName"));
    // These defaults are still in the old numbering: a projectType of 1 becomes 2 in V9toV10, and
    // a dataType of 0 becomes 15 in V10toV11.
    project.setParam("projectType", optionalParam<int>(old, "projectType", 1));
    project.setParam("dataType", optionalParam<int>(old, "dataType", 0));
    addFullCopy(project, "availableTags", requireChild(old, "availableTags", "Couldn't read available tags"));
    addFullCopy(project, "availableDadoru", requireChild(old, "availableDadoru", "Couldn't read available labels"));

    Properties& descriptors = *project.addSubProperties("descriptors");
    for (Properties const* dataset : indexWalk(requireChild(old, "descriptors", "Couldn't read descriptors")))
    {
        Properties& converted = *descriptors.addSubProperties(dataset->name());
        // Copied as text whatever they hold. The tags, for one, go over as written and are read as
        // a list of booleans only in V14toV15, which fails without them.
        for (char const* key : {"dataName", "dataDir", "comments", "tags"})
            converted.setParam(key, requireParam<std::string>(*dataset, key, std::string("Couldn't read ") + key + " from descriptor"));
        std::string const identifier = Utils::generateUniqueID().toStdString();
        converted.setParam("identifier", identifier);
        // A value the old file lacks is left out rather than written empty: the current reader takes a missing
        // value as its default but refuses an empty number, which would keep the project from opening.
        for (char const* key : {"importTime", "latestEditTime", "width", "height", "slices", "images", "channels", "type",
                                "spacing", "shift", "scale", "window2d", "level2d", "window3d", "level3d",
                                "labelFileTimestamp", "labelThumbnailFileTimestamp"})
            if (std::string value; dataset->param(key, value))
                converted.setParam(key, value);
        // Step 3 needs to know whether the image is the project's own; the first format linked every image.
        converted.setParam("ownCopy", optionalParam<bool>(*dataset, "ownCopy", false));
        // V6toV7 names the dataset after the patient when this is present and not empty, and after
        // dataName otherwise.
        if (std::string patientName; dataset->param("patientName", patientName))
            converted.setParam("patientName", patientName);

        // A label map that stays behind would be lost to the upgraded project; a thumbnail is made again.
        auto queueRename = [&](std::string const& key, QString const& target, Journal::Kind kind) {
            std::string source;
            if (dataset->param(key, source))
                pending.push_back({kind, resolveInFolder(context.folder, qText(source)), target, {}, {}});
        };
        // `queueRename` silently passes over an absent key, which is fine for the thumbnails. The
        // label map path has to be in the file, so its absence ends the step instead of going
        // unnoticed.
        if (!dataset->hasParam("labelDataPath"))
            fail("Couldn't read labelDataPath");
        QString const id = qText(identifier);
        queueRename("labelDataPath", context.folder + "/dadoru/" + id + ".oxf", Journal::Kind::RenameIfPresent);
        queueRename("thumbnailPath", context.folder + "/thumbnails/data/" + id + ".png", Journal::Kind::Rename);
        queueRename("labelDataThumbnailPath", context.folder + "/thumbnails/dadoru/" + id + ".png", Journal::Kind::Rename);
    }

    // Made even when the old project has none of the four blocks, since V4toV5 fails without it.
    // The experiments stay here only until V4toV5 moves them into "project".
    Properties& uiSettings = *out.addSubProperties("uiSettings");
    for (char const* key : {"export", "annotation", "database", "experiments"})
        if (Properties const* block = old.subProperties(key))
            addFullCopy(uiSettings, key, *block);

    for (Journal::Operation& operation : pending)
        context.journal.add(std::move(operation));
    return out;
}

// Gives each label an index that counts from 1 and a palette colour that counts from 0: label "0"
// gets index 1 and colour 0, label "2" gets index 3 and colour 2. Writing the name back changes
// nothing; reading it makes the step fail for a label without one.
Properties V1toV2(StepContext&, Properties const& in)
{
    Properties out = in;
    Properties& project = requireChild(out, "project", "Couldn't read project");
    Properties& labels = requireChild(project, "availableDadoru", "Couldn't read available labels");
    std::size_t position = 0;
    for (Properties* label : indexWalk(labels))
    {
        label->setParam("name", requireParam<std::string>(*label, "name", "Couldn't read label name"));
        label->setParam("index", std::uint64_t(position + 1));
        auto const& color = Utils::paletteColor(position);
        label->setParam("color", std::vector<double>(color.begin(), color.end()));
        ++position;
    }
    return out;
}

Properties& projectDescriptors(Properties& root, char const* projectMessage)
{
    return requireChild(requireChild(root, "project", projectMessage), "descriptors", "Couldn't read descriptors");
}

// Moves the choice of an image within a file or folder out of dataName into its own value,
// subFileId. With dataName "DICOM_SERIES=1.2.3" and dataDir "/scans/ct", the dataset ends up with
// subFileId "DICOM_SERIES_UID=1.2.3", dataName "ct" and dataDir "/scans". Joining dataDir and
// dataName then gives the path of the data for a series just as for a plain file.
Properties V2toV3(StepContext&, Properties const& in)
{
    Properties out = in;
    std::string const seriesPrefix = "DICOM_SERIES=";
    for (Properties* dataset : indexWalk(projectDescriptors(out, "Couldn't read project")))
    {
        std::string const dataName = requireParam<std::string>(*dataset, "dataName", "Couldn't read dataName from descriptor");
        std::string subFileId;
        if (dataName.rfind(seriesPrefix, 0) == 0)
        {
            std::string const dataDir = requireParam<std::string>(*dataset, "dataDir", "Couldn't read dataDir from descriptor");
            subFileId = "DICOM_SERIES_UID=" + dataName.substr(seriesPrefix.size());
            // Without a slash the whole of dataDir becomes the name and dataDir turns empty, which
            // V3toV4 resolves to the project folder itself.
            std::size_t const slash = dataDir.rfind('/');
            dataset->setParam("dataName", slash == std::string::npos ? dataDir : dataDir.substr(slash + 1));
            dataset->setParam("dataDir", slash == std::string::npos ? std::string() : dataDir.substr(0, slash));
        }
        else if (dataName.size() >= 4 && dataName.compare(dataName.size() - 4, 4, ".oxf") == 0)
            subFileId = "INDEX=0";
        // Written for every dataset, empty when neither case applies, because V3toV4 and later
        // steps fail when the value is absent.
        dataset->setParam("subFileId", subFileId);
    }
    return out;
}

// Opens the image of each dataset to record its orientation flag and its size in memory, so this
// step can take long on a large project.
Properties V3toV4(StepContext& context, Properties const& in)
{
    Properties out = in;
    for (Properties* dataset : indexWalk(projectDescriptors(out, "Couldn't read project")))
    {
        auto const identifier = requireParam<std::string>(*dataset, "identifier", "Couldn't read identifier from descriptor");
        auto const dataName = requireParam<std::string>(*dataset, "dataName", "Couldn't read dataName from descriptor");
        auto const dataDir = requireParam<std::string>(*dataset, "dataDir", "Couldn't read dataDir from descriptor");
        auto const subFileId = requireParam<std::string>(*dataset, "subFileId", "Couldn't read subFileId from descriptor");
        bool const ownCopy = requireParam<bool>(*dataset, "ownCopy", "Couldn't read ownCopy from descriptor");
        // An own copy is opened by identifier and without subFileId, which selects an image within
        // the original data. Other datasets use dataDir, taken from the project folder when it is
        // relative.
        std::string const path = ownCopy ? ownCopyPath(context, identifier)
                                         : resolveInFolder(context.folder, qText(dataDir)).toStdString() + "/" + dataName;

        bool topDown = false;
        std::uint64_t byteSize = 0;
        if (auto image = openDatasetImage(path, ownCopy ? std::string() : subFileId))
        {
            if (!image->properties().param("topDown", topDown))
                Log::warn("", "Missing topDown parameter in {}, using vintage default value of false", path);
            // Adds up all images of the set, so a dataset with two images of 1000 bytes each gets
            // 2000.
            for (int index = 0; index < image->size(); ++index)
                byteSize += image->get(index)->descriptor().byteSize();
        }
        dataset->setParam("topDown", topDown);
        dataset->setParam("byteSize", byteSize);
    }
    return out;
}

Properties V4toV5(StepContext&, Properties const& in)
{
    Properties out = in;
    Properties& project = requireChild(out, "project", "Couldn't read project");
    Properties& uiSettings = requireChild(out, "uiSettings", "Couldn't read ui settings");
    // A project that never ran an experiment has none to move; that must not stop its upgrade.
    if (Properties const* experiments = std::as_const(uiSettings).subProperties("experiments"))
    {
        // The copy has to come first: `experiments` points into uiSettings, which `removeChild`
        // rebuilds.
        addFullCopy(project, "experiments", *experiments);
        removeChild(uiSettings, "experiments");
    }
    return out;
}

Properties V5toV6(StepContext&, Properties const& in)
{
    Properties out = in;
    Properties* experiments = requireChild(out, "project", "Couldn't read project").subProperties("experiments");
    if (!experiments)
        return out;
    int number = 0;
    for (Properties* experiment : indexWalk(*experiments))
    {
        Log::info("", "Updating experiment {}...", ++number);
        if (Properties* results = experiment->subProperties("results"))
            for (Properties* result : indexWalk(*results))
            {
                // Replaces an accuracy the result may already have, whereas labelTimestamp below
                // is kept when present.
                result->setParam("accuracy", -1.0);
                // Releases of that time stored no score time; 0 marks the result outdated until it is scored again.
                if (!result->hasParam("labelTimestamp"))
                    result->setParam("labelTimestamp", std::uint64_t(0));
            }
    }
    return out;
}

// Joins dataDir and dataName into originalDataPath and drops both, so steps from here on have only
// the joined path. A relative path stays relative: "../scans/" and "a.oxf" give "../scans/a.oxf",
// which V18toV19 and V21toV22 resolve against the project folder.
Properties V6toV7(StepContext&, Properties const& in)
{
    Properties out = in;
    for (Properties* dataset : indexWalk(projectDescriptors(out, "Couldn't read project")))
    {
        auto const dataName = requireParam<std::string>(*dataset, "dataName", "Couldn't read dataName from descriptor");
        auto const dataDir = requireParam<std::string>(*dataset, "dataDir", "Couldn't read dataDir from descriptor");
        // The value is not used; the call only makes the step fail when subFileId is absent.
        requireParam<std::string>(*dataset, "subFileId", "Couldn't read subFileId from descriptor");
        std::string const patientName = optionalParam<std::string>(*dataset, "patientName", "");
        dataset->setParam("name", patientName.empty() ? dataName : patientName);
        dataset->setParam("originalDataPath", QDir::cleanPath(qText(dataDir + "/" + dataName)).toStdString());
        dataset->removeParam("dataDir");
        dataset->removeParam("dataName");
    }
    return out;
}

// Leaves the tree alone and only queues the renaming of the database file. Whether it is needed is
// decided now, from the files on disk: nothing is queued when "project.xml" already exists, even
// if "project_db" is there too. A rename that is refused later fails the whole journal, since the
// project would be left without its database under the new name.
Properties V7toV8(StepContext& context, Properties const& in)
{
    QDir const folder(context.folder);
    if (!folder.exists())
        fail("Cannot find project database");
    if (folder.exists("project_db") && !folder.exists("project.xml"))
        context.journal.add({Journal::Kind::RenameRequired, folder.filePath("project_db"), folder.filePath("project.xml"), {},
                             "Cannot rename project database"});
    return in;
}

// Serves versions 8, 15, 19 and 22, where only the version number changes; `runStep` has already
// put the new number into `in`.
Properties versionOnly(StepContext&, Properties const& in)
{
    return in;
}

/// Replaces an int parameter of "project" by its entry in `mapping`.
Properties remapProjectInt(Properties const& in, std::string const& name, std::vector<int> const& mapping)
{
    Properties out = in;
    Properties& project = requireChild(out, "project", "Cannot find 'project' subproperty");
    long long const value = requireParam<long long>(project, name, "Cannot find '" + name + "' parameter");
    // The value is used as an index, so anything below 0 or past the end of `mapping` has to stop
    // here.
    if (value < 0 || value >= static_cast<long long>(mapping.size()))
        fail("Unexpected value for '" + name + "' parameter");
    project.setParam(name, mapping[std::size_t(value)]);
    return out;
}

// Turns the numbers 0 to 3 into single bits: 2 becomes 4, 3 becomes 8. V11toV12 and V20toV21 rely
// on the new values. The step must run once only, since a 1 that became 2 would turn into 4 on a
// second pass.
Properties V9toV10(StepContext&, Properties const& in)
{
    return remapProjectInt(in, "projectType", {1, 2, 4, 8});
}

// Here 0 becomes 15, which is the other four results 1, 2, 4 and 8 combined; 3 becomes 4 and 4
// becomes 8.
Properties V10toV11(StepContext&, Properties const& in)
{
    return remapProjectInt(in, "dataType", {15, 1, 2, 4, 8});
}

// Gathers the numbered export parameters into one "labelEncoding" block whose layout depends on
// projectType, already in the bit values set by V9toV10. A project of another type, such as 8,
// gets the block with nothing in it.
Properties V11toV12(StepContext&, Properties const& in)
{
    Properties out = in;
    Properties& project = requireChild(out, "project", "Cannot find 'project' subproperty");
    int const projectType = requireParam<int>(project, "projectType", "Cannot find 'projectType' parameter");
    Properties& uiSettings = requireChild(out, "uiSettings", "Cannot find 'uiSettings' subproperty");
    Properties& exportSettings = requireChild(uiSettings, "export", "Cannot find 'export' subproperty");

    std::vector<std::uint8_t> values;
    // The number of values read so far is also the next key: labelEncoding_0, then
    // labelEncoding_1, until one is absent. The position in the list is thus the number from the
    // key.
    for (std::uint8_t value = 0; exportSettings.param("labelEncoding_" + std::to_string(values.size()), value);)
        values.push_back(value);

    Properties& encoding = *exportSettings.addSubProperties("labelEncoding");
    if (projectType == 1)
        encoding.addSubProperties("pixelwiseSegmentations")->setParam("values", values);
    else if (projectType == 4)
    {
        Properties& landmarks = *encoding.addSubProperties("landmarks");
        landmarks.setParam("mode", optionalParam<int>(exportSettings, "landmarkMode", 0));
        landmarks.setParam("radius", optionalParam<double>(exportSettings, "landmarkRadius", 0.0));
        landmarks.setParam("values", values);
    }
    else if (projectType == 2)
    {
        Properties& classification = *encoding.addSubProperties("imagewiseClassification");
        // Entries are numbered like their sources, labelFromTags_0 becoming "0", and the first
        // absent number ends the list. An entry without a label gets 1, one without a filter an
        // empty list.
        for (int k = 0;; ++k)
        {
            Properties const* fromTags = std::as_const(exportSettings).subProperties("labelFromTags_" + std::to_string(k));
            if (!fromTags)
                break;
            Properties& entry = *classification.addSubProperties(std::to_string(k));
            entry.setParam("value", optionalParam<int>(*fromTags, "label", 1));
            entry.setParam("tagFilter", optionalParam<std::vector<int>>(*fromTags, "tagFilter", {}));
        }
    }
    return out;
}

Properties V12toV13(StepContext&, Properties const& in)
{
    Properties out = in;
    Properties& uiSettings = requireChild(out, "uiSettings", "Cannot find 'uiSettings' subproperty");
    Properties& exportSettings = requireChild(uiSettings, "export", "Cannot find 'export' subproperty");
    // The parameter keeps its name but changes from a number to a word. An absent value counts as
    // 0 and so becomes "Random"; any number other than 0 becomes "Tags".
    exportSettings.setParam("splitMode", optionalParam<int>(exportSettings, "splitMode", 0) == 0 ? "Random" : "Tags");
    return out;
}

// Wraps each of the three annotation type blocks that exists in a layer "0" with a new identifier,
// and queues moving its files into a subfolder of that name. The journal runs in order, so label
// maps that V0toV1 renamed into "/dadoru" are there before this move picks them up.
Properties V13toV14(StepContext& context, Properties const& in)
{
    Properties out = in;
    Properties& project = requireChild(out, "project", "Cannot find 'project' subproperty");
    struct LayerBlock
    {
        char const* oldName;
        char const* newName;
        char const* layerName;
        std::vector<char const*> folders;
    };
    std::vector<LayerBlock> const blocks = {
        {"landmarkTypes", "landmarkLayers", "Landmarks", {"/landmarks"}},
        {"boundingBoxTypes", "boundingBoxLayers", "Bounding boxes", {"/boundingboxes"}},
        {"availableDadoru", "pixelwiseLayers", "Pixelwise segmentation", {"/dadoru", "/thumbnails/dadoru"}},
    };
    std::size_t layers = 0;
    for (LayerBlock const& block : blocks)
    {
        Properties const* types = std::as_const(project).subProperties(block.oldName);
        if (!types)
            continue;
        std::string const id = Utils::generateUniqueID().toStdString();
        Properties& layer = *project.addSubProperties(block.newName)->addSubProperties("0");
        layer.copyFrom(*types);
        // Name and identifier are set after the copy, so nothing from the old block can replace
        // them.
        layer.setParam("name", block.layerName);
        layer.setParam("id", id);
        for (char const* folder : block.folders)
            context.journal.add({Journal::Kind::MoveFilesIntoSubfolder, context.folder + folder, qText(id), {}, {}});
        removeChild(project, block.oldName);
        // Only the pixelwise layer is tied to the experiments, which refer to it by the identifier
        // just made.
        if (std::string(block.oldName) == "availableDadoru")
            if (Properties* experiments = project.subProperties("experiments"))
                for (Properties* experiment : indexWalk(*experiments))
                    experiment->setParam("layerId", id);
        ++layers;
    }
    // Each dataset gets one zero per layer created above: a project with landmarks and pixelwise
    // labels but no boxes gets two.
    for (Properties* dataset : requireChild(project, "descriptors", "Couldn't read descriptors").subProperties())
        dataset->setParam("dataFileTimestamps", std::vector<std::uint64_t>(layers, 0));
    return out;
}

// Changes the tags of a dataset from a list into one named value per tag, so {true, false} becomes
// "0" = true and "1" = false. Names are positions in "tagTypes" until V17toV18 replaces them by
// identifiers.
Properties V14toV15(StepContext&, Properties const& in)
{
    Properties out = in;
    Properties& project = requireChild(out, "project", "Cannot find 'project' subproperty");
    Properties& tags = requireChild(project, "availableTags", "Cannot find 'availableTags' subproperty");
    for (Properties* tag : tags.subProperties())
        tag->setParam("kind", "bool");
    // Counted before `removeChild` rebuilds the project, after which `tags` can no longer be used.
    std::size_t const count = tags.subProperties().size();
    addFullCopy(project, "tagTypes", tags);
    removeChild(project, "availableTags");
    for (Properties* dataset : requireChild(project, "descriptors", "Couldn't read descriptors").subProperties())
    {
        auto const values = requireParam<std::vector<bool>>(*dataset, "tags", "Couldn't read descriptor tags");
        // A value belongs to its tag by position alone, so lists of different length cannot be
        // matched and the step fails.
        if (values.size() != count)
            fail("Unexpected number of descriptor tags");
        dataset->removeParam("tags");
        Properties& datasetTags = *dataset->addSubProperties("tags");
        for (std::size_t k = 0; k < count; ++k)
            datasetTags.setParam(std::to_string(k), bool(values[k]));
    }
    return out;
}

Properties V16toV17(StepContext&, Properties const& in)
{
    Properties out = in;
    requireChild(out, "project", "Cannot find 'project' subproperty").addSubProperties("datasetLicenses");
    return out;
}

// Gives every tag type an identifier and renames the datasets' tag values from positions to these
// identifiers. Each name in the list of an enum type also becomes an "enumValue" child with its
// own identifier; the types made by V14toV15 are all "bool" and skip that part.
Properties V17toV18(StepContext&, Properties const& in)
{
    Properties out = in;
    Properties& project = requireChild(out, "project", "Cannot find 'project' subproperty");
    std::vector<std::string> ids;
    for (Properties* tagType : requireChild(project, "tagTypes", "Cannot find 'tagTypes' subproperty").subProperties())
    {
        ids.push_back(Utils::generateUniqueID().toStdString());
        tagType->setParam("id", ids.back());
        tagType->setParam("locked", false);
        if (optionalParam<std::string>(*tagType, "kind", "") != "enum")
            continue;
        tagType->removeParam("value");
        for (std::string const& name : optionalParam<std::vector<std::string>>(*tagType, "values", {}))
        {
            Properties& value = *tagType->addSubProperties("enumValue");
            value.setParam("name", name);
            value.setParam("id", Utils::generateUniqueID().toStdString());
        }
    }
    for (Properties* dataset : requireChild(project, "descriptors", "Couldn't read descriptors").subProperties())
    {
        Properties* tags = dataset->subProperties("tags");
        if (!tags)
            continue;
        // `ids` has the order of the tag types, so its element k belongs to the value named k. A
        // dataset that lacks a value for a tag is left without one.
        for (std::size_t k = 0; k < ids.size(); ++k)
        {
            Properties::Param const* entry = tags->findParam(std::to_string(k));
            if (!entry)
                continue;
            // Copied before the removal, because `entry` points into `tags`. Apart from its name
            // the entry goes back as it was.
            Properties::Param renamed = *entry;
            renamed.name = ids[k];
            tags->removeParam(std::to_string(k));
            tags->setParamEntry(renamed);
        }
    }
    return out;
}

// Records the series UID of each dataset. It is cut from subFileId when that names a series, so
// "DICOM_SERIES_UID=1.2.3" gives "1.2.3" without opening anything; otherwise the image is opened
// and asked. The value stays empty, but is still written, when the image cannot be opened or
// carries no image information.
Properties V18toV19(StepContext& context, Properties const& in)
{
    Properties out = in;
    Properties& descriptors = projectDescriptors(out, "Cannot find 'project' subproperty");
    std::vector<Properties*> const datasets = descriptors.subProperties();
    std::unique_ptr<Progress::Task> task = context.progress ? context.progress->addTask(int(datasets.size()), "Upgrading from v18 to v19") : nullptr;
    std::string const seriesPrefix = "DICOM_SERIES_UID=";
    for (Properties* dataset : datasets)
    {
        auto const identifier = requireParam<std::string>(*dataset, "identifier", "Couldn't read identifier from descriptor");
        auto const originalDataPath = requireParam<std::string>(*dataset, "originalDataPath", "Couldn't read originalDataPath from descriptor");
        auto const subFileId = requireParam<std::string>(*dataset, "subFileId", "Couldn't read subFileId from descriptor");
        bool const ownCopy = requireParam<bool>(*dataset, "ownCopy", "Couldn't read ownCopy from descriptor");

        std::string uid;
        if (subFileId.rfind(seriesPrefix, 0) == 0)
            uid = qText(subFileId).remove(qText(seriesPrefix)).toStdString();
        else
        {
            std::string const location = ownCopy ? ownCopyPath(context, identifier)
                                                 : resolveInFolder(context.folder, qText(originalDataPath)).toStdString();
            if (auto image = openDatasetImage(location, ownCopy ? std::string() : subFileId))
                if (auto const* info = image->components().get<ImageInfoDataComponent>())
                    uid = info->seriesInstanceUid.value();
        }
        dataset->setParam("seriesInstanceUID", uid);
        if (task)
            task->incrementStep();
    }
    return out;
}

// Takes the two old tool names out of a list separated by semicolons and appends the new one when
// there are layers to use it on. "Brush;Landmarks;Bounding Boxes" becomes "Brush;Geometric
// Annotations" with layers and "Brush" without. The new name is added even if neither old one was
// listed.
std::string withoutGeometricTools(std::string const& list, bool hasGeometricLayers)
{
    std::vector<std::string> kept;
    for (QString const& item : qText(list).split(';'))
        if (item != "Landmarks" && item != "Bounding Boxes")
            kept.push_back(item.toStdString());
    if (hasGeometricLayers)
        kept.push_back("Geometric Annotations");
    std::string joined;
    for (std::size_t i = 0; i < kept.size(); ++i)
        joined += (i ? ";" : "") + kept[i];
    return joined;
}

// Merges landmark and bounding box layers into one list of geometric layers, and their files into
// one folder. The layers are checked before anything is queued. The old folders are copied rather
// than moved, so their files stay where they are.
Properties V20toV21(StepContext& context, Properties const& in)
{
    Properties out = in;
    Properties& project = requireChild(out, "project", "Cannot find 'project' subproperty");
    // Creates the block, which the code below uses without checking for null; it stays empty when
    // the project has no such layers.
    project.subProperties("geometricAnnotationLayers", true);
    QString const destination = context.folder + "/geometricAnnotations";

    struct Block
    {
        char const* name;
        int kind;
        char const* folder;
    };
    std::vector<Block> const blocks = {{"landmarkLayers", 0, "landmarks"}, {"boundingBoxLayers", 1, "boundingboxes"}};
    // One set for both kinds, because both folders are copied into the same destination. Layers
    // sharing an identifier would meet in one subfolder there, and as the copy keeps existing
    // files, some of the second layer's could be left out.
    std::set<std::string> ids;
    for (Block const& block : blocks)
        if (Properties const* layers = std::as_const(project).subProperties(block.name))
            for (Properties const* layer : layers->subProperties())
            {
                std::string id;
                if (!layer->param("id", id))
                    fail(std::string("There is a ") + block.name
                         + " which does not have a 'id' field. Please assign a random ID to all layers in the project.xml.");
                if (!ids.insert(id).second)
                    fail("There are two layers with the same id of " + id
                         + ". Please assign a new random ID to the affected layers in the project.xml. Also rename the "
                           "corresponding folder in the 'landmarks' and 'boundingboxes' folders in the project directory");
            }

    // The order of the queued changes matters: the destination must exist before the two copies,
    // and the conversion comes last because it works on the copied files.
    context.journal.add({Journal::Kind::RequireFolder, destination, {}, {}, "Could not create " + destination.toStdString()});
    for (Block const& block : blocks)
    {
        if (Properties const* layers = std::as_const(project).subProperties(block.name))
            for (Properties const* layer : layers->subProperties())
            {
                Log::debug("", "Migrating {} {}", block.name, optionalParam<std::string>(*layer, "id", "MISSING ID"));
                // Looked up for every layer, since `removeChild` rebuilds the project between the
                // two blocks.
                Properties& target = *project.subProperties("geometricAnnotationLayers");
                // The current count serves as the next name, so numbering runs on across both
                // kinds: after two landmark layers "0" and "1", the first box layer becomes "2".
                Properties& copy = *target.addSubProperties(std::to_string(target.subProperties().size()));
                copy.copyFrom(*layer);
                for (Properties* type : copy.subProperties())
                    type->setParam("kind", block.kind);
            }
        context.journal.add({Journal::Kind::CopyFolderContents, context.folder + "/" + block.folder, destination, {}, {}});
        removeChild(project, block.name);
    }
    context.journal.add({Journal::Kind::ConvertAnnotationFiles, destination, {}, {}, {}});

    project.removeParam("activeLandmarks");
    project.removeParam("activeBoundingBoxes");

    bool const hasLayers = !project.subProperties("geometricAnnotationLayers")->subProperties().empty();
    std::string list;
    if (project.param("enabledActions", list))
        project.setParam("enabledActions", withoutGeometricTools(list, hasLayers));
    if (Properties* uiSettings = out.subProperties("uiSettings"))
        if (Properties* annotation = uiSettings->subProperties("annotation"); annotation && annotation->param("allowedActions", list))
            annotation->setParam("allowedActions", withoutGeometricTools(list, hasLayers));

    // Without geometric layers the project type stays as it is and no active layer is set.
    if (!hasLayers)
        return out;
    project.setParam("activeGeometricAnnotations", 0);
    int const projectType = requireParam<int>(project, "projectType", "Project is missing 'projectType'");
    // Clears the bits 4, 8 and 16 and then sets 16, leaving the others alone: 4 becomes 16, and 1
    // becomes 17.
    project.setParam("projectType", (projectType & ~(4 | 8 | 16)) | 16);
    return out;
}

// Reads the digits right after "INDEX=", so "INDEX=3" gives 3. Text without that prefix, such as a
// series or an empty value, gives 0 silently; a prefix without a readable number also gives 0 but
// is logged.
std::uint64_t imageIndexOf(std::string const& subFileId)
{
    std::string const prefix = "INDEX=";
    if (subFileId.rfind(prefix, 0) != 0)
        return 0;
    std::string const rest = subFileId.substr(prefix.size());
    std::size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9')
        ++digits;
    std::uint64_t index = 0;
    if (digits > 0 && PropertiesDetail::ValueCodec<std::uint64_t>::parse(rest.substr(0, digits)))
        index = *PropertiesDetail::ValueCodec<std::uint64_t>::parse(rest.substr(0, digits));
    else
        Log::error("", "Could not extract index from {}. Assuming 0", subFileId);
    return index;
}

// Replaces ownCopy and subFileId by a "dataSource" block that also names the loader. The cases are
// tried in a fixed order: own copy, DICOM series or folder, remote address, and last the loaders
// found for the path. If none fits, a warning is logged and the dataset is still converted.
Properties V21toV22(StepContext& context, Properties const& in)
{
    Properties out = in;
    Properties& descriptors = projectDescriptors(out, "Cannot find 'project' subproperty");
    std::vector<Properties*> const datasets = descriptors.subProperties();
    std::unique_ptr<Progress::Task> task = context.progress ? context.progress->addTask(int(datasets.size()), "Upgrading from v21 to v22") : nullptr;
    for (Properties* dataset : datasets)
    {
        auto const originalDataPath = requireParam<std::string>(*dataset, "originalDataPath", "Couldn't read originalDataPath from descriptor");
        auto const subFileId = requireParam<std::string>(*dataset, "subFileId", "Couldn't read subFileId from descriptor");
        bool const ownCopy = requireParam<bool>(*dataset, "ownCopy", "Couldn't read ownCopy from descriptor");

        DataSource source;
        source.path = originalDataPath;
        source.imageIndex = imageIndexOf(subFileId);
        bool const namesSeries = subFileId.find("DICOM_SERIES_UID") != std::string::npos;
        // 17 is the length of "DICOM_SERIES_UID=", so the rest is the UID; the size check leaves
        // it empty when nothing follows the prefix.
        std::string const uid = namesSeries && subFileId.size() > 17 ? subFileId.substr(17) : std::string();
        QFileInfo const probe(resolveInFolder(context.folder, qText(originalDataPath)));

        // Replaces the whole source, dropping the path and image index set above, so this case has
        // to come before those that only fill in a loader.
        if (ownCopy)
            source = DataSource::ownCopy();
        else if (namesSeries || probe.isDir())
        {
            // A named series whose path is not a file right now, perhaps because the data is
            // absent, is treated as a folder to search with its subfolders.
            if (probe.isFile())
                source.loader = "DICOM.DicomIOAlgorithmFile";
            else
            {
                source.loaderOptions.setParam("recursive", true);
                source.loader = "DICOM.DicomIOAlgorithmFolder";
            }
            if (!uid.empty())
                source.loaderOptions.setParam("seriesInstanceUID", uid);
        }
        else if (originalDataPath.rfind("http", 0) == 0 || originalDataPath.rfind("pacs", 0) == 0)
            source.loader = "DICOM.DicomIOAlgorithmFile";
        else if (auto const ids = FileLoader::findIoAlgorithms(Filesystem::Path(probe.filePath().toStdString())); !ids.empty())
            source.loader = ids.front();
        else
            Log::warn("", "Could not determine a loader for {}. A loader will be determined automatically everytime the data is loaded.",
                      originalDataPath);

        dataset->removeParam("ownCopy");
        dataset->removeParam("subFileId");
        source.configuration(*dataset->addSubProperties("dataSource"));
        if (task)
            task->incrementStep();
    }
    return out;
}

using StepFunction = Properties (*)(StepContext&, Properties const&);

// The position is the version a step starts from: entry 7 leads from version 7 to 8. A version
// without changes of its own therefore needs its `versionOnly` entry to keep the later ones in
// place. Too few entries would compile but leave null pointers for `runStep` to call, so
// `stepCount` has to match the list.
StepFunction const steps[stepCount] = {V0toV1,       V1toV2,       V2toV3,       V3toV4,       V4toV5,   V5toV6,
                                       V6toV7,       V7toV8,       versionOnly,  V9toV10,      V10toV11, V11toV12,
                                       V12toV13,     V13toV14,     V14toV15,     versionOnly,  V16toV17, V17toV18,
                                       V18toV19,     versionOnly,  V20toV21,     V21toV22,     versionOnly};

}    // namespace

// Advances the tree by one version and leaves `tree` itself unchanged. The new number is set
// before the step runs, because steps start from what they are given and some return it as it is.
// File changes are only queued in the journal when this returns; they still have to be applied.
Properties runStep(int version, StepContext& context, Properties const& tree)
{
    if (version < 0 || version >= stepCount)
        fail("No upgrade step for version " + std::to_string(version));
    Properties versioned = tree;
    versioned.setParam("version", version + 1);
    return steps[version](context, versioned);
}

}    // namespace Ombrelix::IO::ProjectUpgrade
