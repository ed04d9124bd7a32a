/*
 * Moves images, label maps and landmarks between the host and an annotation project or plain
 * files. In each algorithm `createCompatible` judges the selection; where `compute` is defined
 * here, it does the work and reports through the status, and loaded data waits in members until
 * `takeOutput` passes it on. Adding to a project can run in one go through `compute` or in steps:
 * `openProject`, `addData`, `saveProject`, `closeProject`. Both ways share one project wrapper, so
 * they exclude each other while it is held.
 */
#include "plugin/ProjectAlgorithms.h"

#include "files/GeometricAnnotationFiles.h"
#include "files/PathLoading.h"
#include "model/DataDescriptor.h"
#include "model/DataSourceLoading.h"
#include "model/Project.h"
#include "plugin/AlgorithmCreation.h"
#include "sdk/core/Filesystem.h"
#include "sdk/core/Log.h"
#include "sdk/image/LabelDataComponent.h"
#include "sdk/net/StaticAuthorizationProvider.h"
#include "sdk/plugin/MainWindowBase.h"
#include "sdk/seg/LabelMap.h"
#include "sdk/view/GlPoint.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace Ombrelix {

// ---- AddDataToProjectAlgorithm

AddDataToProjectAlgorithm::AddDataToProjectAlgorithm() : AddDataToProjectAlgorithm(nullptr, nullptr) {}

// The two flags remember what was passed in, because the pointers alone cannot tell "never chosen"
// from "chosen but gone since"; `compute` treats these cases differently.
AddDataToProjectAlgorithm::AddDataToProjectAlgorithm(SharedImageSet* image, SharedImageSet* labelMap)
    : m_image(image), m_labelMap(labelMap), m_imageGiven(image != nullptr), m_labelMapGiven(labelMap != nullptr)
{
    registerParameters();
}

AddDataToProjectAlgorithm::~AddDataToProjectAlgorithm() = default;

void AddDataToProjectAlgorithm::registerParameters()
{
    projectPath.setType(10);
    projectPath.setAttribute("type", "OpenDirectory");
    copyImageData.setType(2);
    updateIfAlreadyExisting.setType(2);
    appendLandmarkData.setType(2);
    useGlobalAnnotations.setType(2);
    for (ParameterBase* parameter : std::initializer_list<ParameterBase*>{&projectPath, &copyImageData, &updateIfAlreadyExisting, &comment, &tags,
                                                                          &appendLandmarkData, &useGlobalAnnotations})
        registerParameter(parameter);
}

bool AddDataToProjectAlgorithm::createCompatible(DataList const& data, Algorithm** out)
{
    if (data.size() < 1 || data.size() > 3)
        return false;
    std::vector<SharedImageSet*> const images = data.getImages();
    if (images.empty())
        return false;
    SharedImageSet* image = images.front();
    SharedImageSet* labelMap = nullptr;
    // The roles of two images come from a check in both directions. A pair that passes both ways
    // is ambiguous, as either could be the label map of the other, and is refused.
    if (images.size() == 2)
    {
        SharedImageSet* a = images[0];
        SharedImageSet* b = images[1];
        if (Seg::isCompatibleLabelMap(*b, *a, false) != Seg::LabelValidity::Valid)
        {
            image = a;
            labelMap = b;
        }
        else if (Seg::isCompatibleLabelMap(*a, *b, false) == Seg::LabelValidity::Valid)
            return false;
        else
        {
            image = b;
            labelMap = a;
        }
    }
    // A null `out` only asks whether the selection fits; otherwise the caller receives the new
    // algorithm as a raw pointer.
    if (out)
        *out = new AddDataToProjectAlgorithm(image, labelMap);
    return true;
}

void AddDataToProjectAlgorithm::compute()
{
    // Error is set up front so that every early return below reports failure; only the complete
    // chain turns it into Success.
    setStatus(Error);
    // A project held since `openProject` is left untouched rather than replaced.
    if (m_wrapper)
        return;
    // Adding the image without the label map it was chosen with would store a dataset without its labels.
    if ((m_imageGiven && !m_image) || (m_labelMapGiven && !m_labelMap))
    {
        Log::error("", "The image or label map to add to the project is no longer loaded; nothing was added");
        return;
    }
    if (!m_image)
        return;
    m_wrapper = std::make_unique<Dadoru::ProjectWrapper>();
    // The order carries meaning: each step runs only if the one before succeeded, and the landmark
    // result is tested last. A dataset whose landmarks could not be written is therefore still
    // saved in the project, but the status stays Error.
    if (m_wrapper->load(projectPath.value()) && addData(*m_image, m_labelMap, tags.value(), comment.value()) && m_wrapper->save() && m_landmarksSaved)
        setStatus(Success);
    // Releases the project, and lets `compute` run again, since a held wrapper makes it return at
    // once.
    m_wrapper.reset();
}

// The wrapper stays held even when loading fails, so `closeProject` has to come before another
// attempt.
bool AddDataToProjectAlgorithm::openProject(std::string const& path)
{
    if (m_wrapper)
        return false;
    m_wrapper = std::make_unique<Dadoru::ProjectWrapper>();
    return m_wrapper->load(path);
}

// Needs a wrapper from `openProject` or `compute`. The result only tells whether the dataset was
// added; trouble with landmarks is kept apart in `m_landmarksSaved`.
bool AddDataToProjectAlgorithm::addData(SharedImageSet& image, SharedImageSet* labelMap, std::vector<bool> tagValues, std::string const& commentText)
{
    if (!m_wrapper)
        return false;
    m_wrapper->copyData = copyImageData;
    m_wrapper->updateExisting = updateIfAlreadyExisting;
    DataDescriptor* descriptor = m_wrapper->addData(image, labelMap, std::move(tagValues), commentText);
    // Reset for each dataset, so that a failure from an earlier call does not stick when this one
    // has no landmarks to write.
    m_landmarksSaved = true;
    if (descriptor && m_wrapper->project() && m_wrapper->project()->geometricAnnotations())
        m_landmarksSaved = saveLandmarks(*m_wrapper->project(), image, *descriptor, appendLandmarkData);
    return descriptor != nullptr;
}

// Collects the host's point annotations per frame, with the project's landmark types, then
// replaces or extends the dataset's annotation file. A dataset without an annotation record has
// nothing to store and counts as success.
bool AddDataToProjectAlgorithm::saveLandmarks(Project& project, SharedImageSet& image, DataDescriptor& descriptor, bool append)
{
    DataDescriptor::GeometricAnnotationData* record = descriptor.geometricAnnotations();
    if (!record)
        return true;
    auto const& types = project.geometricAnnotations()->types();
    std::vector<std::string> typeNames;
    std::vector<bool> isLandmark;
    for (auto const& type : types)
    {
        typeNames.push_back(type.name.toStdString());
        // Other kinds are flagged, not left out, so positions in both lists equal positions in
        // `types`. With a box type first and a landmark type second, the lists hold two entries
        // and the landmark keeps index 1.
        isLandmark.push_back(type.kind == GeometricAnnotationKind::Landmark);
    }

    // At least one frame is kept: an empty set gives 1, a set of 5 gives 5.
    IO::FrameAnnotations collected(std::size_t(std::max(1, image.size())));
    if (MainWindowBase* window = MainWindowBase::find())
    {
        AnnotationModel const& model = window->annotationModel();
        std::vector<AnnotationModel::Annotation const*> annotations = model.getAnnotations(&image, true);
        if (useGlobalAnnotations)
            for (AnnotationModel::Annotation const* global : model.getAnnotations(nullptr, true))
                annotations.push_back(global);
        for (AnnotationModel::Annotation const* annotation : annotations)
        {
            // Only points can become landmarks; other annotation shapes are passed over without a
            // message.
            auto const* point = dynamic_cast<GlPoint const*>(annotation->object.get());
            if (!point)
                continue;
            int const type = Dadoru::matchLandmarkType(annotation->name, typeNames, isLandmark);
            if (type < 0)
            {
                Log::warn("", "Could not find a corresponding landmark type for annotation {}, skipping.", annotation->name);
                continue;
            }
            int frame = model.getAttachedFrame(annotation);
            // -1 means that the annotation is tied to no frame. With a single image only frame 0
            // can be meant; with several the choice would be a guess, so the point is skipped.
            if (frame == -1)
            {
                if (image.size() != 1)
                {
                    Log::warn("", "Annotation does not have an attached frame, skipping");
                    continue;
                }
                frame = 0;
            }
            // Keeps the index below in range: with 5 frames, frame 5 is dropped. The cast turns
            // any other negative number into a huge one, which is dropped as well.
            if (std::size_t(frame) >= collected.size())
                continue;
            collected[std::size_t(frame)].push_back({static_cast<unsigned long>(type), point->position()});
        }
    }
    else
        Log::error("", "No main window base. Where are the landmarks supposed to come from?");

    QString const path = record->dataPath();
    // Without `append` the collected points replace the file's content, also when the list is
    // empty.
    if (!append)
        return IO::saveGeometricAnnotations(collected, path);
    Utils::Expected<IO::FrameAnnotations> stored = IO::loadGeometricAnnotations(path, unsigned(collected.size()), types);
    if (stored)
    {
        // Stored points come first and new ones follow: 2 stored and 1 collected in a frame give
        // 3. Points are not compared, so adding the same one again stores it twice. The double
        // bound covers lists of different length.
        for (std::size_t frame = 0; frame < stored->size() && frame < collected.size(); ++frame)
            (*stored)[frame].insert((*stored)[frame].end(), collected[frame].begin(), collected[frame].end());
        return IO::saveGeometricAnnotations(*stored, path);
    }
    // Loading fails both for a missing file and for an unreadable one; only the missing one may be
    // created below.
    if (QFileInfo::exists(path))
    {
        // Someone's annotations that this program cannot read: never replaced.
        Log::error("", "Cannot read the annotations of {}, kept as they are: {}", descriptor.name.toStdString(), stored.error());
        return false;
    }
    // With no file yet and no points, success is reported without creating an empty file.
    bool const nothing = std::all_of(collected.begin(), collected.end(), [](auto const& frame) { return frame.empty(); });
    return nothing || IO::saveGeometricAnnotations(collected, path);
}

bool AddDataToProjectAlgorithm::saveProject()
{
    return m_wrapper && m_wrapper->save();
}

// Tells whether a project was held. It does not call `save`, so `saveProject` belongs before it
// when changes are to be kept.
bool AddDataToProjectAlgorithm::closeProject()
{
    bool const held = m_wrapper != nullptr;
    m_wrapper.reset();
    return held;
}

// ---- FindLabelDataAlgorithm

FindLabelDataAlgorithm::FindLabelDataAlgorithm()
{
    projectPath.setType(10);
    projectPath.setAttribute("type", "OpenDirectory");
    registerParameter(&projectPath);
    registerParameter(&dataName);
}

bool FindLabelDataAlgorithm::createCompatible(DataList const& data, Algorithm** out)
{
    return createWithoutData<FindLabelDataAlgorithm>(data, out);
}

void FindLabelDataAlgorithm::compute()
{
    // Missing input gets a status of its own, so it can be told from a project that fails to open
    // or a name that yields no data, which both end in Error.
    if (projectPath.value().empty() || dataName.value().empty())
    {
        setStatus(MissingParameter);
        return;
    }
    setStatus(Error);
    Dadoru::ProjectWrapper wrapper;
    // Finding only reads: a project that another program has open may be read, though not upgraded.
    wrapper.openLockedReadOnly = true;
    if (!wrapper.load(projectPath.value()))
        return;
    // The result goes into a member because the wrapper is local and closes the project when
    // `compute` returns.
    m_output = wrapper.loadData(dataName.value(), true, false);
    if (!m_output.empty())
        setStatus(Success);
}

// Moves the data out, so ownership passes to the caller and one call belongs to each successful
// `compute`.
OwningDataList FindLabelDataAlgorithm::takeOutput()
{
    return std::move(m_output);
}

// ---- LoadLabelsAlgorithm

bool LoadLabelsAlgorithm::createCompatible(DataList const& data, Algorithm** out)
{
    return createWithoutData<LoadLabelsAlgorithm>(data, out);
}

// The keys must stay the same as in `configuration`, or stored settings would no longer be found.
// Null properties leave the current settings as they are.
void LoadLabelsAlgorithm::configure(Properties const* properties)
{
    if (!properties)
        return;
    properties->param("name", m_name);
    properties->param("dataPath", m_dataPath);
    if (Properties const* source = properties->subProperties("dataSource"))
        m_dataSource.configure(*source);
    properties->param("pixelwiseProject", m_pixelwiseProject);
    properties->param("dadoruPath", m_labelsPath);
    properties->param("expDadoruPath", m_experimentLabelsPath);
}

void LoadLabelsAlgorithm::configuration(Properties* properties) const
{
    if (!properties)
        return;
    properties->setParam("name", m_name);
    properties->setParam("dataPath", m_dataPath);
    properties->setParamType("dataPath", 10);
    m_dataSource.configuration(*properties->subProperties("dataSource", true));
    properties->setParam("pixelwiseProject", m_pixelwiseProject);
    properties->setParam("dadoruPath", m_labelsPath);
    properties->setParamType("dadoruPath", 10);
    properties->setParam("expDadoruPath", m_experimentLabelsPath);
    properties->setParamType("expDadoruPath", 10);
}

// Works on local pointers and fills the members only after the last check, so a failed run leaves
// them as they were. Label maps are handled only for a pixelwise project.
void LoadLabelsAlgorithm::compute()
{
    Network::StaticAuthorizationProvider authorization;
    Utils::Expected<std::unique_ptr<SharedImageSet>> loaded = IO::loadSharedImageSet(Filesystem::Url(m_dataPath), m_dataSource, authorization, nullptr, nullptr);
    // Two separate failures: loading reported an error, or it succeeded but delivered no image.
    if (!loaded || !*loaded)
    {
        setStatus(Error);
        return;
    }
    std::unique_ptr<SharedImageSet> image = std::move(*loaded);
    std::unique_ptr<SharedImageSet> labelMap;
    std::unique_ptr<SharedImageSet> experiment;
    if (m_pixelwiseProject)
    {
        if (!m_labelsPath.empty())
        {
            labelMap = IO::loadSharedImageSetFromPath(QString::fromStdString(m_labelsPath), {}, nullptr, nullptr);
            // A label map that exists but cannot be read must not be replaced by an empty one that "Save labels"
            // would then write over it.
            if (!labelMap && QFileInfo::exists(QString::fromStdString(m_labelsPath)))
            {
                Log::error("", "Cannot read the label map {}", m_labelsPath);
                setStatus(Error);
                return;
            }
        }
        // Reached with a null map when no path is set or no file exists there yet; the new map
        // then starts with default settings for the labels 0 to 19.
        if (!labelMap)
        {
            labelMap = Seg::createCompatibleLabelMap(*image);
            auto& labels = labelMap->components().getOrCreate<LabelDataComponent>();
            for (int value = 0; value < 20; ++value)
                labels.setDefaultLabelConfig(value);
        }
        // Applies to a loaded map and a new one alike, so the map always passes this step before
        // it is handed out.
        Seg::ensureCompatibleLabelMap(*image, *labelMap);
        // This map is optional: if it cannot be loaded, the run goes on without it, whereas an
        // existing but unreadable main label map stops it above.
        if (!m_experimentLabelsPath.empty())
            experiment = IO::loadSharedImageSetFromPath(QString::fromStdString(m_experimentLabelsPath), {}, nullptr, nullptr);
        if (experiment)
            Seg::ensureCompatibleLabelMap(*image, *experiment);
    }
    m_image = std::move(image);
    if (labelMap)
        m_labelMap = std::move(labelMap);
    if (experiment)
        m_experimentLabelMap = std::move(experiment);
    // The name "scan" gives "scan", "scan labels" and "scan experiment labels"; an empty name
    // leaves the names from loading.
    if (!m_name.empty())
    {
        m_image->setName(m_name);
        if (m_labelMap)
            m_labelMap->setName(m_name + " labels");
        if (m_experimentLabelMap)
            m_experimentLabelMap->setName(m_name + " experiment labels");
    }
    setStatus(Success);
}

// Hands the data over in the order image, labels, experiment labels. Both maps can be null here,
// for instance when the project is not pixelwise, so `add` has to cope with null pointers.
OwningDataList LoadLabelsAlgorithm::takeOutput()
{
    OwningDataList output;
    output.add(std::move(m_image));
    output.add(std::move(m_labelMap));
    output.add(std::move(m_experimentLabelMap));
    return output;
}

// ---- SaveLabelsAlgorithm

bool SaveLabelsAlgorithm::createCompatible(DataList const& data, Algorithm** out)
{
    // Exactly one item is accepted, and it must be an image.
    if (data.size() != 1 || data.getImages().size() != data.size())
        return false;
    if (!out)
        return true;
    auto* algorithm = new SaveLabelsAlgorithm();
    if (auto* set = dynamic_cast<SharedImageSet*>(data[0]))
    {
        algorithm->image = set;
        int const frames = set->size();
        // Without a current image the size is zero, so the filter below rejects candidates whose
        // image has a real extent.
        Eigen::Vector3i const size = set->img() ? set->img()->descriptor().dimensions() : Eigen::Vector3i::Zero();
        // Frame count and size are captured by value, so the filter does not depend on the image
        // set staying alive. For 5 frames of 512 x 512 x 1, a candidate must be a label set of 5
        // frames whose current image has that size, one channel and unsigned bytes; its other
        // frames are not looked at.
        algorithm->labelMapFilter = [frames, size](SharedImageSet const& candidate) {
            Image const* selected = candidate.img();
            return candidate.modality() == Data::Modality::Label && selected && selected->descriptor().pixelType() == PixelType::UByte
                && selected->descriptor().channels() == 1 && candidate.size() == frames && selected->descriptor().dimensions() == size;
        };
    }
    *out = algorithm;
    return true;
}

// Only the path is a stored setting; the image and the filter come from the selection in
// `createCompatible`.
void SaveLabelsAlgorithm::configure(Properties const* properties)
{
    if (properties)
        properties->param("dadoruPath", labelsPath);
}

void SaveLabelsAlgorithm::configuration(Properties* properties) const
{
    if (!properties)
        return;
    properties->setParam("dadoruPath", labelsPath);
    properties->setParamType("dadoruPath", 10);
}

// ---- ImportDialogAlgorithm

bool ImportDialogAlgorithm::createCompatible(DataList const& data, Algorithm** out)
{
    return createWithoutData<ImportDialogAlgorithm>(data, out);
}

}    // namespace Ombrelix
