/*
 * Opens a local annotation project under its lock, moves images, label maps and landmarks between
 * the host and the project's datasets, and writes the record back. load() has to succeed first: it
 * fills the lock, the UI settings and the project, which the other methods share, and public
 * methods that need a project return false, null or an empty list without one. addData() changes
 * the open project, while save() is the step that writes its record. Loading stamps an image with
 * its dataset's id, and saveLandmarks() reads that id to find the dataset again, so the property
 * must stay on the image in between.
 */
#include "plugin/ProjectWrapper.h"

#include "files/GeometricAnnotationFiles.h"
#include "files/ImportEntry.h"
#include "files/Thumbnails.h"
#include "io/LabelMaps.h"
#include "io/ProjectUpgrade.h"
#include "model/DataDescriptor.h"
#include "model/DataSet.h"
#include "model/Project.h"
#include "model/ProjectHelpers.h"
#include "model/ProjectLock.h"
#include "sdk/core/Filesystem.h"
#include "sdk/core/Log.h"
#include "sdk/image/PlanarSlicesComponent.h"
#include "sdk/image/PointsStorageComponent.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/seg/LabelMap.h"
#include "utils/Utils.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>

#include <regex>

namespace Ombrelix::Dadoru {

namespace {

constexpr char category[] = "Dadoru.ProjectWrapper";

QString text(std::string const& value)
{
    return QString::fromStdString(value);
}

// The first group is lazy, so it stops as soon as the rest is blanks and digits: 'Apex 12' and
// 'Apex12' give 'Apex', and a name of digits alone, such as '7', gives an empty base. A greedy
// group would swallow the number. A name the pattern cannot match, for instance one with a line
// break, comes back unchanged.
std::string landmarkBaseName(std::string const& name)
{
    // Static, so that the expression is compiled once and not for each point set.
    static std::regex const trailingNumber("^(.*?)( *\\d+)?$");
    std::smatch match;
    return std::regex_match(name, match, trailingNumber) ? match[1].str() : name;
}

/// Frames of a two-dimensional image each hold their own landmarks; told by the geometry, not the data kind.
bool isTwoDimensional(SharedImageSet const& image)
{
    // An image set without a first image counts as not two-dimensional.
    return image.img() && image.img()->descriptor().slices() <= 1;
}

}    // namespace

// Both vectors are read with the same index, so isLandmark must be at least as long as typeNames.
// When two landmark types differ only in case, the earlier one wins.
int matchLandmarkType(std::string const& name, std::vector<std::string> const& typeNames, std::vector<bool> const& isLandmark)
{
    QString const base = text(landmarkBaseName(name));
    for (std::size_t i = 0; i < typeNames.size(); ++i)
        if (isLandmark[i] && base.compare(text(typeNames[i]), Qt::CaseInsensitive) == 0)
            return int(i);
    // Callers must test for -1 before they use the result as an index into the types.
    return -1;
}

ProjectWrapper::ProjectWrapper() = default;

// The project goes before the lock, so that the folder stays locked for as long as a project
// object that could touch it exists.
ProjectWrapper::~ProjectWrapper()
{
    m_project.reset();
    m_uiSettings.reset();
    m_lock.reset();
}

// Puts the wrapper back into its unopened state in the same order as the destructor; afterwards
// load() can be tried again, as it refuses only while a project is set.
void ProjectWrapper::closeAfterFailure()
{
    m_project.reset();
    m_uiSettings.reset();
    m_lock.reset();
}

bool ProjectWrapper::load(std::string const& path)
{
    // This test precedes the lock: assigning m_lock further down would otherwise replace the lock
    // that protects the project already open.
    if (m_project)
    {
        Log::error(category, "A project is already open, close it first");
        return false;
    }
    QString const folder = text(path);
    if (path.empty() || !QFileInfo(folder).isDir())
    {
        Log::error(category, "The project directory {} does not exist", path);
        return false;
    }

    // The lock comes first: no other program may be writing the record while it is read or upgraded.
    bool readOnly = false;
    // Tells the two reasons for a null lock apart: the lock file could not be created, which
    // always fails, or the project is locked, which may still be opened read-only.
    ProjectLock::Outcome outcome = ProjectLock::Outcome::Taken;
    m_lock = ProjectLock::acquire(folder, outcome);
    if (!m_lock)
    {
        if (outcome == ProjectLock::Outcome::NotCreatable)
        {
            Log::error(category, "Could not create lockfile");
            return false;
        }
        if (!openLockedReadOnly)
        {
            Log::error(category, "This project is currently locked");
            return false;
        }
        // From here on the wrapper holds no lock, so nothing may write to the folder; the flag is
        // passed on to the project, where addData(), save() and saveLandmarks() check it.
        readOnly = true;
    }

    // Reading, upgrading and opening can throw; the handler below turns a standard exception into
    // a logged false and drops whatever was set up by then.
    try
    {
        Properties root = ProjectHelpers::readRootProperties(folder);
        // Three values get special treatment: 3 is newer than this code can read, 0 is no valid
        // project and 1 needs an upgrade. Other values go straight on to reading.
        int const version = ProjectHelpers::projectVersion(root);
        if (version == 3)
        {
            Log::error(category, "The project has been saved with a newer version of Ombrelix Dadoru, and cannot be opened. Please upgrade your "
                                 "version of the software in order to open this project.");
            closeAfterFailure();
            return false;
        }
        if (version == 0)
        {
            Log::error(category, "The folder {} does not appear to contain a valid Dadoru project. ", path);
            closeAfterFailure();
            return false;
        }
        if (version == 1)
        {
            if (readOnly)
            {
                // Upgrading writes the project, which its lock holder may be doing at the same time.
                Log::error(category, "This project is currently locked");
                closeAfterFailure();
                return false;
            }
            Log::info(category, "The project has been saved with an older version of Ombrelix Dadoru. Upgrading the project to the newer version.");
            // The upgraded properties replace the ones read from disk, so the code below sees one
            // layout whatever the project's age.
            root = ProjectHelpers::updateToLatestVersion(folder, root, nullptr);
        }
        ProjectHelpers::ProjectDB db = ProjectHelpers::readProjectDB(std::move(root));
        // Kept only so that save() can write the UI settings back with the record; this class does
        // not use them otherwise.
        m_uiSettings = std::make_unique<Properties>(db.uiSettings);
        m_project = Project::loadLocalProject(QDir(folder).absolutePath(), db.project, readOnly);
        return m_project != nullptr;
    }
    catch (std::exception const& e)
    {
        Log::warn(category, "{}", e.what());
        closeAfterFailure();
        return false;
    }
}

// Adds the image as a new dataset or finds the one made from the same file, then applies the label
// map, comment and tags to it. The project and label map checks come before the import, so a label
// map that is refused leaves no half-made dataset behind. The result points into the project,
// which keeps ownership.
DataDescriptor* ProjectWrapper::addData(SharedImageSet const& image, SharedImageSet const* labelMap, std::vector<bool> tagValues, std::string const& comment)
{
    if (!m_project)
    {
        Log::error(category, "No project is open: cannot add data");
        return nullptr;
    }
    if (m_project->readOnly)
    {
        Log::error(category, "The project is open read-only: cannot add data");
        return nullptr;
    }
    QString filename;
    Utils::paramToQString(image.properties(), "filename", filename);
    // Without copying, the dataset is a link to the image's file, so an image that has none can
    // only be added with copyData set.
    if (filename.isEmpty() && !copyData)
    {
        Log::error(category, "The data does not have any filename associated to it, cannot add to database as link");
        return nullptr;
    }
    if (labelMap && !m_project->settings.projectType.test(Project::Pixelwise))
    {
        Log::error(category, "This project is not a pixelwise classification one");
        return nullptr;
    }
    // The host's label map lands where it lies (on another grid it is resampled onto the image's by world position),
    // under the labels of the layer by the rule of every import.
    std::unique_ptr<SharedImageSet> placedLabels;
    if (labelMap)
    {
        LayerDefinition<PixelwiseLabelType> const* layer = m_project->pixelwise();
        if (!layer)
        {
            Log::error(category, "The project has no active label map layer for the label map of {}", image.name());
            return nullptr;
        }
        // Doubles as the prefix of the messages: an error that already starts with it is logged as
        // it is, so the label map is not named twice.
        std::string const what = "The label map of " + image.name();
        std::unique_ptr<SharedImageSet> copy = labelMap->clone();
        // The planes of a segmentation's frames are kept in memory only, which a copy leaves behind.
        if (auto const* planar = labelMap->components().get<PlanarSlicesComponent>())
            copy->components().addComponent(planar->clone());
        auto onLabels = labelsForDataset(std::move(copy), image, *layer, what, UnnamedSegments::Refused, OtherSize::Placed);
        if (!onLabels)
        {
            if (onLabels.error().rfind(what, 0) == 0)
                Log::error(category, "{}", onLabels.error());
            else
                Log::error(category, "{} cannot be imported: {}", what, onLabels.error());
            return nullptr;
        }
        // Notes do not stop the import; they are logged as warnings and the placed label map is
        // still used.
        for (std::string const& note : onLabels->outside)
            Log::warn(category, "{}: {}", what, note);
        for (std::string const& note : onLabels->notes)
            Log::warn(category, "{}: {}", what, note);
        placedLabels = std::move(onLabels->labelMap);
        // From here labelMap points at the placed copy, which placedLabels keeps alive to the end
        // of the method; the host's own label map is left unchanged.
        labelMap = placedLabels.get();
    }

    DataDescriptor* descriptor = nullptr;
    bool changed = false;
    // Sets descriptor as a side effect when a dataset has the image's file as its original path.
    // With updateExisting off the search is skipped, so adding the same file again goes through
    // the import once more.
    bool const existing = [&] {
        // An image without a file name is new each time: it cannot be the source of any dataset.
        if (!updateExisting || filename.isEmpty())
            return false;
        // Both paths pass through the same path type before they are compared, so that they are
        // compared in one form.
        std::string const wanted = Filesystem::Path(filename.toStdString()).string();
        for (auto const& candidate : m_project->descriptors)
            if (Filesystem::Path(candidate->originalDataPath.toStdString()).string() == wanted)
            {
                descriptor = candidate.get();
                return true;
            }
        return false;
    }();
    if (!existing)
    {
        // The pixels are cloned only when they are to be stored in the project; for a link the
        // import gets a null image and works from the path in the entry.
        std::unique_ptr<SharedImageSet> copy = copyData ? image.clone() : nullptr;
        Import::Entry entry;
        entry.path = filename;
        entry.name = image.name();
        Project::ImportResult const result = m_project->import(entry, copyData, copy.get(), nullptr, progress);
        // One image is handed in, so the first imported id is the dataset wanted. An empty id list
        // leaves descriptor null, which is reported as a failure just below.
        if (!result.importedIds.empty())
            descriptor = m_project->findDescriptorFromID(text(result.importedIds.front()));
        if (!descriptor)
        {
            Log::error(category, "Could not add data to the project.");
            return nullptr;
        }
        changed = true;
    }

    // Applies to new and existing datasets alike. A dataset without a pixelwise layer is passed
    // over without an error.
    if (labelMap)
        if (DataDescriptor::PixelwiseData* layer = descriptor->pixelwise())
        {
            if (!layer->saveLabelMap(*labelMap, true, {}, nullptr))
            {
                Log::error(category, "Could not save the label map of {}", image.name());
                return nullptr;
            }
            // A null thumbnail is tolerated and simply not written; only a thumbnail that exists
            // but cannot be saved makes the call fail.
            std::unique_ptr<QImage> thumbnail = IO::generateThumbnail(*labelMap, 400);
            if (thumbnail && !thumbnail->save(layer->thumbnailPath(), "png"))
            {
                Log::error(category, "Could not save the label-map thumbnail of {}", image.name());
                return nullptr;
            }
            changed = true;
        }
    // An empty comment means no change, so a comment the dataset already has cannot be cleared
    // through this call.
    if (!comment.empty())
    {
        descriptor->requestCommentsChange(text(comment));
        changed = true;
    }
    if (!tagValues.empty())
    {
        auto const& tagTypes = m_project->tagSystem().tagTypes();
        // Values belong to tag types by position, so the counts must agree: 3 values for 4 tag
        // types are logged and ignored, while the image, label map and comment are kept.
        if (tagValues.size() == tagTypes.size())
        {
            // A bit is a yes or no: it only fits true/false tags; other kinds keep their values.
            for (std::size_t i = 0; i < tagValues.size(); ++i)
                if (tagTypes[i].kind == TagType::Bool)
                    descriptor->requestTagChange(i, TagValue::fromBool(tagValues[i]));
            changed = true;
        }
        else
            Log::error(category, "Specified tag values do not match tag specification in projet, ignoring");
    }
    if (existing)
        Log::info(category, "Data {} successfully updated in project {}", image.name(), m_project->settings.name.toStdString());
    else
        Log::info(category, "Data {} successfully added to project {}", image.name(), m_project->settings.name.toStdString());
    // Null also stands for an existing dataset to which nothing was applied: no label map, no
    // comment and no tag values. A new dataset always counts as a change.
    return changed ? descriptor : nullptr;
}

// The comparison is exact, including case, and the first dataset wins when several share a name.
// The pointer belongs to the project.
DataDescriptor* ProjectWrapper::findData(std::string const& name) const
{
    if (!m_project)
        return nullptr;
    for (auto const& descriptor : m_project->descriptors)
        if (descriptor->name.toStdString() == name)
            return descriptor.get();
    return nullptr;
}

// Uses m_project without a check, so callers must make sure that a project is open.
std::unique_ptr<SharedImageSet> ProjectWrapper::loadSingle(DataDescriptor const& descriptor)
{
    std::unique_ptr<SharedImageSet> image = descriptor.loadImage(progress);
    if (!image)
        return nullptr;
    image->setName(descriptor.name.toStdString());
    // The id is what saveLandmarks() later looks up; the name would not do, as it need not be
    // unique.
    image->properties().setParam("id", descriptor.id.toStdString());
    image->properties().setParam("projectDir", m_project->settings.path.toStdString());
    loadLandmarks(*image, descriptor);
    return image;
}

// Null covers three cases that callers cannot tell apart: no pixelwise layer, a failed load and a
// load that gave no label map.
std::unique_ptr<SharedImageSet> ProjectWrapper::loadLabelMapOf(DataDescriptor const& descriptor) const
{
    DataDescriptor::PixelwiseData const* layer = descriptor.pixelwise();
    if (!layer)
        return nullptr;
    Utils::Expected<std::unique_ptr<SharedImageSet>> labelMap = layer->loadLabelMap(nullptr);
    if (!labelMap || !*labelMap)
        return nullptr;
    (*labelMap)->setName(descriptor.name.toStdString() + "_dadoru");
    // The move is required: the pointer sits inside the Expected, and returning it plainly would
    // try to copy a unique_ptr.
    return std::move(*labelMap);
}

// The order of the list is the dataset's image, its label map, then each related image followed by
// its own label map. If the main image cannot be loaded the list is empty; a related image that
// fails is left out and the rest still load.
OwningDataList ProjectWrapper::loadData(DataDescriptor const* descriptor, bool withLabelMaps, bool withRelated)
{
    OwningDataList list;
    if (!descriptor || !m_project)
        return list;
    std::unique_ptr<SharedImageSet> image = loadSingle(*descriptor);
    if (!image)
        return list;
    // Taken before the move, because the related images below need the main image after the list
    // has become its owner.
    SharedImageSet* main = image.get();
    list.add(std::move(image));
    if (withLabelMaps)
        list.add(loadLabelMapOf(*descriptor));
    if (withRelated)
        for (DataDescriptor::RelatedData const& record : descriptor->relatedData)
        {
            DataDescriptor const* related = m_project->findDescriptorFromID(record.id);
            if (!related)
                continue;
            std::unique_ptr<SharedImageSet> relatedImage = loadSingle(*related);
            if (!relatedImage)
                continue;
            // Has to happen while relatedImage still holds the image, before it is moved into the
            // list.
            DataSet::setRelatedMatrix(record, related, descriptor, relatedImage.get(), main);
            list.add(std::move(relatedImage));
            if (withLabelMaps)
                list.add(loadLabelMapOf(*related));
        }
    return list;
}

// An unknown name gives a null descriptor, for which the other overload returns an empty list.
OwningDataList ProjectWrapper::loadData(std::string const& name, bool withLabelMaps, bool withRelated)
{
    return loadData(findData(name), withLabelMaps, withRelated);
}

void ProjectWrapper::loadLandmarks(SharedImageSet& image, DataDescriptor const& descriptor) const
{
    DataDescriptor::GeometricAnnotationData const* layer = descriptor.geometricAnnotations();
    if (!layer)
        return;
    // An annotation stores its type as an index into this list, which is also how the name of its
    // point set is found below.
    auto const& types = layer->layer->types();
    Utils::Expected<IO::FrameAnnotations> annotations = IO::loadGeometricAnnotations(layer->dataPath(), unsigned(image.size()), types);
    // An annotation file that cannot be read leaves the image without landmarks; the image itself
    // is still delivered.
    if (!annotations)
        return;
    // One point set per landmark type, named after it, so that saving gives every landmark back its type.
    auto& storage = image.components().getOrCreate<PointsStorageComponent>();
    for (std::size_t frame = 0; frame < annotations->size(); ++frame)
        for (GeometricAnnotation const& annotation : (*annotations)[frame])
            if (auto const* point = std::get_if<Eigen::Vector3d>(&annotation.geometry))
                if (PointsOnImage* set = storage.getOrCreate<PointsOnImage>(types[annotation.type].name.toStdString()))
                    set->addImagePoint(*point, int(frame));
}

// Makes the dataset the project's current one and lists its data without handing over ownership:
// the pointers belong to currentDataSet and are valid only as long as it keeps them. In contrast
// to loadData(), the stored landmarks are not turned into point sets here.
DataList ProjectWrapper::loadAsCurrent(DataDescriptor* descriptor)
{
    DataList list;
    if (!descriptor || !m_project)
        return list;
    Utils::Expected<DataSet*> loaded = m_project->loadDataSet(*descriptor, progress);
    if (!loaded || !m_project->currentDataSet)
        return list;
    DataSet& dataSet = *m_project->currentDataSet;
    SharedImageSet* image = dataSet.image.get();
    if (!image)
        return list;
    image->properties().setParam("id", descriptor->id.toStdString());
    image->properties().setParam("projectDir", m_project->settings.path.toStdString());
    list.add(image);
    if (DataSet::PixelwiseData* layer = dataSet.pixelwise(); layer && layer->labelMap)
    {
        layer->labelMap->setName(descriptor->name.toStdString() + "_dadoru");
        list.add(layer->labelMap.get());
    }
    return list;
}

bool ProjectWrapper::save()
{
    if (!m_project)
    {
        Log::error(category, "A project must be opened before saving");
        return false;
    }
    ProjectHelpers::ProjectDB db;
    m_project->configuration(&db.project);
    if (m_uiSettings)
        db.uiSettings = *m_uiSettings;
    // Set after the copy, so that the section has this name whether the settings were carried over
    // from load() or are freshly made.
    db.uiSettings.setName("uiSettings");
    // The read-only test comes first and short-circuits, so a project opened without its lock is
    // never written.
    if (m_project->readOnly || !ProjectHelpers::writeProjectDB(m_project->settings.path, std::move(db)))
    {
        Log::error(category, "Could not write the project file of {}", m_project->settings.path.toStdString());
        return false;
    }
    return true;
}

// Builds the whole content of the annotation file anew: landmarks come from the host's point sets
// and replace the stored ones, while other geometry is taken over from the file.
bool ProjectWrapper::saveLandmarks(SharedImageSet* image)
{
    if (!image || !m_project || m_project->readOnly)
        return false;
    auto* storage = image->components().get<PointsStorageComponent>();
    std::string id;
    // Images that did not come from loadSingle() or loadAsCurrent() normally lack this id and
    // cannot be matched to a dataset.
    if (!storage || !image->properties().param("id", id) || id.empty())
        return false;
    DataDescriptor* descriptor = m_project->findDescriptorFromID(text(id));
    DataDescriptor::GeometricAnnotationData* layer = descriptor ? descriptor->geometricAnnotations() : nullptr;
    if (!layer)
        return false;

    auto const& types = layer->layer->types();
    // Two parallel lists, one entry per type in the layer's order, so that the index
    // matchLandmarkType() returns is also the annotation's type index.
    std::vector<std::string> typeNames;
    std::vector<bool> isLandmark;
    for (auto const& type : types)
    {
        typeNames.push_back(type.name.toStdString());
        isLandmark.push_back(type.kind == GeometricAnnotationKind::Landmark);
    }

    unsigned const frames = unsigned(std::max(1, image->size()));
    IO::FrameAnnotations output(frames);
    // Boxes and lines are not the host's: they stay as stored.
    if (Utils::Expected<IO::FrameAnnotations> stored = IO::loadGeometricAnnotations(layer->dataPath(), frames, types))
        for (std::size_t frame = 0; frame < stored->size(); ++frame)
            for (GeometricAnnotation const& annotation : (*stored)[frame])
                if (!std::holds_alternative<Eigen::Vector3d>(annotation.geometry))
                    output[frame].push_back(annotation);

    bool const twoDimensional = isTwoDimensional(*image);
    std::size_t landmarks = 0;
    for (std::string const& name : storage->names())
    {
        auto const* set = dynamic_cast<PointsOnImage const*>(storage->get(name));
        int const type = matchLandmarkType(name, typeNames, isLandmark);
        if (!set || type < 0)
        {
            Log::warn(category, "Point set {} matches no landmark type of the layer, skipping", name);
            continue;
        }
        std::size_t stored = 0;
        for (PointConfiguration::Point const& point : set->points())
        {
            // A single volume puts all its points in frame 0, whatever frame they carry. Otherwise
            // the point's own frame counts, with negative values raised to 0: among 5 frames, -1
            // goes to frame 0, 4 is kept and 7 is dropped by the next check.
            std::size_t const frame = twoDimensional || frames > 1 ? std::size_t(std::max(0, point.frame)) : 0;
            if (frame >= output.size())
                continue;
            output[frame].push_back({static_cast<unsigned long>(type), point.position});
            ++stored;
        }
        if (stored > 0)
            Log::info(category, "Storing {} landmarks from point set {}", stored, name);
        landmarks += stored;
    }
    // With no landmark to store the file is not touched, so removing every point in the host
    // leaves the stored landmarks as they were.
    if (landmarks == 0)
        return false;
    return IO::saveGeometricAnnotations(output, layer->dataPath());
}

}    // namespace Ombrelix::Dadoru
