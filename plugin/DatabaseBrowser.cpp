/*
 * Opens a project folder and brings its data sets into the host, either as plain imports or as the
 * project's current data set for the segmentation toolbox. Imported data belongs to the host
 * alone. A current data set keeps owning its image and label maps while the host holds them too,
 * so unloading takes them out of the host without destroying them, and a removal by the host makes
 * the data set let go of them. Signals from the host and the project drive both paths, so closing
 * has to run while they are connected. Moved images are written back as poses relative to each
 * other.
 */
#include "plugin/DatabaseBrowser.h"

#include "model/DataDescriptor.h"
#include "model/DataSet.h"
#include "plugin/AlgorithmCreation.h"
#include "plugin/HostViews.h"
#include "plugin/ProjectWrapper.h"
#include "plugin/SegmentationAlgorithms.h"
#include "sdk/algorithm/FactoryRegistry.h"
#include "sdk/algorithm/IoAlgorithm.h"
#include "sdk/core/Log.h"
#include "sdk/image/DataSourceComponent.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/plugin/ApplicationController.h"
#include "widgets/UiHelpers.h"

#include <QMessageBox>
#include <QPushButton>

#include <algorithm>

namespace Ombrelix {

// ---- DatabaseBrowserAlgorithm

DatabaseBrowserAlgorithm::DatabaseBrowserAlgorithm()
{
    projectDirectory.setType(10);
    projectDirectory.setAttribute("type", "OpenDirectory");
    segmentationMode.setType(2);
    for (ParameterBase* parameter : std::initializer_list<ParameterBase*>{&projectDirectory, &segmentationMode, &dataName})
        registerParameter(parameter);
}

bool DatabaseBrowserAlgorithm::createCompatible(DataList const& data, Algorithm** out)
{
    return createWithoutData<DatabaseBrowserAlgorithm>(data, out);
}

// ---- DatabaseBrowserSession

namespace {

std::string identifierOf(SharedImageSet const& image)
{
    std::string id;
    image.properties().param("id", id);
    return id;
}

/// Whether two poses differ beyond a relative precision of 1e-12.
bool posesDiffer(Eigen::Matrix4d const& stored, Eigen::Matrix4d const& current)
{
    // Both sides are squared, hence 1e-24 for a relative 1e-12. For two poses near the identity,
    // whose squared norm is 4, the norm of the difference must exceed 2e-12. This keeps rounding
    // in the matrix products of `updateRelated` from counting as a move.
    return (stored - current).squaredNorm() > 1e-24 * std::min(stored.squaredNorm(), current.squaredNorm());
}

}    // namespace

DatabaseBrowserSession::DatabaseBrowserSession(ApplicationController& host) : m_host(host)
{
    // This connection lasts as long as the session, while `m_unloadConnection` belongs to one
    // project and is made anew for the next.
    m_hostConnection = m_host.dataModel().dataAboutToBeRemoved.connect(this, [this](Data* data) { dataDeleting(data); });
}

DatabaseBrowserSession::~DatabaseBrowserSession()
{
    // Closing comes before disconnecting, since unloading the current data set relies on
    // `dataUnloading` to take its objects out of the host.
    closeProject();
    disconnectAll();
}

bool DatabaseBrowserSession::isOpen() const
{
    return m_wrapper && m_wrapper->project();
}

bool DatabaseBrowserSession::open(std::string const& folder, Progress* progress)
{
    // The previous project is closed even if the new folder then fails to load, which leaves the
    // session with no project open.
    closeProject();
    m_wrapper = std::make_unique<Dadoru::ProjectWrapper>();
    m_wrapper->progress = progress;
    if (!m_wrapper->load(folder))
    {
        m_wrapper.reset();
        return false;
    }
    m_wrapper->project()->setFailureCallback([this](std::string message) { return saveFailed(message); });
    return true;
}

std::tuple<Project::FailureAction, std::string> DatabaseBrowserSession::saveFailed(std::string const& message) const
{
    Log::error("", "{}", message);
    QMessageBox box(QMessageBox::Warning, QObject::tr("Could not save"), QString::fromStdString(message), QMessageBox::NoButton);
    box.setObjectName("saveFailureBox");
    box.addButton(QMessageBox::Retry);
    box.addButton(QMessageBox::Discard);
    int const answer = UI::execMessageBox(box);
    return {answer == QMessageBox::Retry ? Project::Retry : Project::Discard, std::string()};
}

void DatabaseBrowserSession::closeSegmentation()
{
    // The controller was created for the algorithm and goes before it. Clearing the algorithm also
    // ends segmentation mode: the next `loadNewDataSet` imports again unless told otherwise.
    if (m_segmentationController)
    {
        m_host.removePanel(*m_segmentationController);
        m_segmentationController.reset();
    }
    m_segmentationAlgorithm.reset();
    unloadCurrentDataSet();
}

void DatabaseBrowserSession::closeProject()
{
    // This has to come first: the toolbox works on the project in `m_wrapper`, and unloading its
    // data set needs both the wrapper and `m_unloadConnection`, which are dropped below. Plainly
    // imported data stays in the host.
    closeSegmentation();
    for (auto const& connection : m_matrixConnections)
        connection->disconnect();
    m_matrixConnections.clear();
    m_loadedMatrices.clear();
    m_loadedData = DataList();
    if (m_unloadConnection)
        m_unloadConnection->disconnect();
    m_unloadConnection.reset();
    m_wrapper.reset();
}

void DatabaseBrowserSession::unloadCurrentDataSet()
{
    Project* project = isOpen() ? m_wrapper->project() : nullptr;
    if (!project || !project->currentDataSet)
        return;
    // A data set whose edits cannot be saved stays current: its data must not stay in the host then either, as
    // the project's destruction takes it along. Take it without a second save.
    if (!project->unloadCurrentDataSet(nullptr))
        project->takeCurrentDataSet().reset();
}

bool DatabaseBrowserSession::loadByName(std::string const& name, bool segmentationMode, ImportOptions const& options)
{
    DataDescriptor* descriptor = m_wrapper ? m_wrapper->findData(name) : nullptr;
    if (!descriptor)
    {
        Log::warn("", "Could not find data set with name {}", name);
        return false;
    }
    // Returning true afterwards says only that the name was found; a load that brings no data is
    // not reported.
    loadNewDataSet(*descriptor, segmentationMode, options);
    return true;
}

void DatabaseBrowserSession::loadNewDataSet(DataDescriptor& descriptor, bool segmentationMode, ImportOptions const& options)
{
    if (!isOpen())
        return;
    // While the toolbox is open, a data set goes to it even without `segmentationMode`, and the
    // import options have no effect.
    if (segmentationMode || m_segmentationAlgorithm)
        loadForSegmentation(descriptor);
    else
        importData(descriptor, options);
}

void DatabaseBrowserSession::loadForSegmentation(DataDescriptor& descriptor)
{
    // The project's before-unload signal takes the previous data set's image and label map out of the host.
    if (!m_unloadConnection)
        m_unloadConnection = m_wrapper->project()->dataSetAboutToBeUnloaded.connect(this, [this](DataSet& dataSet) { dataUnloading(dataSet); });
    DataList const loaded = m_wrapper->loadAsCurrent(&descriptor);
    if (loaded.empty())
        return;
    // The host takes owning pointers, although the current data set goes on owning the same
    // images. Each way out must therefore release one of the two owners: `takeOutOfHost` does so
    // for the host, `dataDeleting` for the data set.
    OwningDataList shared;
    for (SharedImageSet* image : loaded.getImages())
        shared.add(std::unique_ptr<SharedImageSet>(image));
    // Taken before the loop below empties `shared`; the pointers stay good because the host then
    // holds the objects.
    m_loadedData = shared.dataListView();
    while (std::unique_ptr<Data> item = shared.extractFirst())
        m_host.dataModel().add(std::move(item));
    m_host.selectData(m_loadedData);
    // A toolbox that is already open is kept, and just the data under it changes.
    if (!m_segmentationAlgorithm)
        startToolbox();
}

void DatabaseBrowserSession::startToolbox()
{
    m_segmentationAlgorithm = std::make_unique<SegmentProjectDataAlgorithm>();
    // The browser saves every data set it unloads: closing the toolbox has nothing to ask.
    m_segmentationAlgorithm->saveUponClose = true;
    // The toolbox works on this session's project instead of opening it a second time, so it must
    // be closed before the wrapper goes.
    m_segmentationAlgorithm->useOpenProject(*m_wrapper);
    std::unique_ptr<AlgorithmController> controller = FactoryRegistry::get().createAlgorithmController(m_segmentationAlgorithm.get());
    if (!controller)
        return;
    m_segmentationController = std::move(controller);
    // Closing the panel also unloads the current data set, through `closeSegmentation`.
    m_host.showPanel(*m_segmentationController, "Segmentation Toolbox", [this] { closeSegmentation(); });
    m_segmentationController->init();
}

void DatabaseBrowserSession::importData(DataDescriptor& descriptor, ImportOptions const& options)
{
    OwningDataList loaded = m_wrapper->loadData(&descriptor, !options.imageDataOnly, options.relatedData);
    // Loading comes before any removal, so when nothing could be loaded the previous data stays in
    // the host even in replace mode.
    if (loaded.empty())
        return;
    if (options.replaceMode)
    {
        // Every removal reaches `dataDeleting`, which changes `m_loadedData`.
        DataList const previous = m_loadedData;
        for (Data* item : previous.items())
            m_host.dataModel().remove(item).reset();
    }
    // Only the newest import is listed. Without replace mode the earlier one stays in the host,
    // and a later replace does not remove it, though its poses stay in `m_loadedMatrices`.
    m_loadedData = loaded.dataListView();
    for (Data* item : m_loadedData.items())
        if (auto* image = dynamic_cast<SharedImageSet*>(item))
            m_loadedMatrices[item] = image->matrix(0);
    while (std::unique_ptr<Data> item = loaded.extractFirst())
    {
        // The reader is made while `item` still owns the data; after the move into the host, only
        // `added` refers to it.
        std::unique_ptr<IoAlgorithm> reader;
        if (DataSourceComponent const* source = item->components().get<DataSourceComponent>())
            reader = IoAlgorithm::createFromLastDataSource(*source);
        Data* added = m_host.dataModel().add(std::move(item));
        // Noted with the item it read, so that a replay names it as the host does.
        if (reader)
        {
            DataList read;
            read.add(added);
            m_host.recordAlgorithm(*reader, true, read);
        }
    }
    watchMatrices();
}

void DatabaseBrowserSession::watchMatrices()
{
    std::vector<SharedImageSet*> images;
    for (SharedImageSet* image : m_loadedData.getImages())
        if (image->modality() != Data::Modality::Label)
            images.push_back(image);
    // A pose is stored relative to another image, so a single image has nothing to update. Label
    // maps do not count.
    if (images.size() < 2)
        return;
    for (SharedImageSet* image : images)
        m_matrixConnections.push_back(image->matrixChanged.connect(this, [this](Data const*) {
            if (isOpen() && relatedImageMoved)
                relatedImageMoved();
        }));
}

void DatabaseBrowserSession::updateRelated()
{
    if (!isOpen())
        return;
    Project& project = *m_wrapper->project();
    // These are the images in the host, not only those of the last import; the ones the project
    // has no record of are skipped below.
    std::vector<SharedImageSet*> const images = HostViews::imageSets(m_host.dataModel());
    if (images.size() < 2)
        return;
    std::vector<std::string> ids;
    for (SharedImageSet* image : images)
        ids.push_back(identifierOf(*image));

    int changes = 0;
    for (std::size_t a = 0; a < images.size(); ++a)
    {
        DataDescriptor* descriptor = project.findDescriptorFromID(QString::fromStdString(ids[a]));
        if (!descriptor)
            continue;
        // Moves are stored relative to the image whose record it is, as loading reads them back: the related image
        // is placed where it stands to this image now, this image being where the project has it.
        auto const loaded = m_loadedMatrices.find(images[a]);
        // Undoes the main image's own move. Along one axis: loaded at 10 and now at 15 gives -5,
        // so a related image now at 18 is stored at 13, still 3 ahead of 10. Moving both images by
        // the same amount therefore changes nothing. An image without a noted pose gives the
        // identity, and the related pose is taken as it stands.
        Eigen::Matrix4d const mainFrame =
            (loaded != m_loadedMatrices.end() ? loaded->second : images[a]->matrix(0)) * images[a]->matrix(0).inverse();
        for (std::size_t record = 0; record < descriptor->relatedData.size(); ++record)
            for (std::size_t b = 0; b < images.size(); ++b)
            {
                if (b == a || ids[b] != descriptor->relatedData[record].id.toStdString())
                    continue;
                // A record without a pose is not given one, but the landmarks of both images are
                // still saved below.
                if (std::optional<Eigen::Matrix4d> const& pose = descriptor->relatedData[record].toWorld)
                {
                    Eigen::Matrix4d const current = mainFrame * images[b]->matrix(0);
                    if (posesDiffer(*pose, current))
                    {
                        // The pose is written through the selected record, so the selection has to
                        // move to this one first, and it stays there.
                        descriptor->setSelectedRelatedDataIndex(int(record));
                        descriptor->selectedRelatedData()->toWorld = current;
                        ++changes;
                    }
                    Log::info("", "Updating related data pose of image '{}'", images[b]->name());
                }
                m_wrapper->saveLandmarks(images[a]);
                m_wrapper->saveLandmarks(images[b]);
            }
    }
    // Counts changed poses only; the landmarks were saved in the loop and do not need this.
    if (changes > 0)
        m_wrapper->save();
}

void DatabaseBrowserSession::dataDeleting(Data* data)
{
    m_loadedData.remove(data);
    // The map is keyed by address: a later object at the same address would otherwise inherit this
    // one's pose as its own.
    m_loadedMatrices.erase(data);
    Project* project = isOpen() ? m_wrapper->project() : nullptr;
    DataSet* current = project ? project->currentDataSet.get() : nullptr;
    if (!current)
        return;
    DataSet::PixelwiseData* layer = current->pixelwise();
    // Only the current data set's image or the label map of its `pixelwise` layer matters here;
    // other objects leave the host without touching the project.
    if (data != current->image.get() && !(layer && data == layer->labelMap.get()))
        return;
    // Saved while the data set still holds its data; then it forgets the host's objects and goes unsaved. The label
    // maps of its other layers never were the host's: they go with it.
    (void)current->save(nullptr);
    // Gathered before `release`, after which the data set no longer knows them and nothing would
    // destroy them. They are destroyed when this function ends. Label maps the host contains are
    // left out, as the host owns those.
    std::vector<std::unique_ptr<SharedImageSet>> ownLabelMaps;
    for (auto const& each : current->pixelwiseLayers)
        if (each->labelMap && !m_host.dataModel().contains(each->labelMap.get()))
            ownLabelMaps.emplace_back(each->labelMap.get());
    current->release();
    // The data set is empty by now, so `dataUnloading` must not save it again over what was just
    // saved.
    m_droppingDeletedData = true;
    project->takeCurrentDataSet().reset();
    m_droppingDeletedData = false;
}

void DatabaseBrowserSession::dataUnloading(DataSet& dataSet)
{
    // Saving comes before the objects are taken out of the host. After `release` both pointers
    // below are null, and `takeOutOfHost` does nothing.
    if (!m_droppingDeletedData)
        (void)dataSet.save(nullptr);
    takeOutOfHost(dataSet.image.get());
    if (DataSet::PixelwiseData* layer = dataSet.pixelwise())
        takeOutOfHost(layer->labelMap.get());
}

void DatabaseBrowserSession::takeOutOfHost(Data* data)
{
    // The data set owns it: the host gives up its ownership without destroying it.
    if (data)
        (void)m_host.dataModel().remove(data).release();
}

}    // namespace Ombrelix
