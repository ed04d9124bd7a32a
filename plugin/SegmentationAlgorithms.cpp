/*
 * Decides which selections the segmentation toolbox accepts and prepares the image and label map
 * it works on. The base algorithm gets its pair at construction and makes a label map when none is
 * given. The project variant starts with no pair and fills it through `setData`: `compute` loads a
 * project itself, while `useOpenProject` borrows one that is already open. After another data set
 * becomes current, `followCurrentData` has to run so that the pair matches the project again.
 */
#include "plugin/SegmentationAlgorithms.h"

#include "model/DataSet.h"
#include "model/Project.h"
#include "plugin/AlgorithmCreation.h"
#include "plugin/ProjectWrapper.h"
#include "sdk/core/Log.h"
#include "sdk/image/LabelDataComponent.h"
#include "sdk/image/LinkSelection.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/seg/LabelMap.h"

namespace Ombrelix {

namespace {

bool isLabelMap(SharedImageSet const& set)
{
    return set.modality() == Data::Modality::Label;
}

// A set without an image at that place, or whose image has no memory, counts as not fitting.
bool holdsEightBitLabels(SharedImageSet const& labelMap)
{
    std::shared_ptr<SharedImage> const focused = labelMap.getShared(-1);
    return focused && focused->mem() && focused->mem()->typed<std::uint8_t>();
}

}    // namespace

// ---- SegmentationPanelAlgorithm

SegmentationPanelAlgorithm::SegmentationPanelAlgorithm() = default;

SegmentationPanelAlgorithm::SegmentationPanelAlgorithm(SharedImageSet& image, SharedImageSet* labelMap)
{
    m_image = &image;
    if (!labelMap)
    {
        // `m_createdLabelMap` owns the new map and `m_labelMap` only points at it, so the map
        // stays reachable after `takeCreatedLabelMap` has moved the ownership out.
        m_createdLabelMap = Seg::createCompatibleLabelMap(image);
        labelMap = m_createdLabelMap.get();
        m_labelMapCreated = true;
    }
    m_labelMap = labelMap;
    DataList linked;
    linked.add(m_labelMap);
    linked.add(m_image);
    m_linkSelection = std::make_unique<LinkSelection>(std::move(linked));
    auto& labels = m_labelMap->components().getOrCreate<LabelDataComponent>();
    // Only missing values from 0 to 9 get a default, so labels the host has already configured
    // keep their names and colours.
    for (int value = 0; value <= 9; ++value)
        if (!labels.hasLabel(value))
            labels.setDefaultLabelConfig(value);
    Seg::ensureCompatibleLabelMap(image, *m_labelMap);
}

SegmentationPanelAlgorithm::~SegmentationPanelAlgorithm() = default;

void SegmentationPanelAlgorithm::setData(SharedImageSet* image, SharedImageSet* labelMap)
{
    m_image = image;
    m_labelMap = labelMap;
}

// With a null `out` this only tests the selection; nothing is created.
bool SegmentationPanelAlgorithm::createCompatible(DataList const& data, Algorithm** out)
{
    std::vector<SharedImageSet*> const images = data.getImages();
    // `getImages` returns fewer entries than the selection holds when something else is selected
    // too, and such a mix is refused.
    if (images.size() != data.size())
        return false;
    if (images.size() == 1)
    {
        if (images[0]->size() == 0 || isLabelMap(*images[0]))
            return false;
        if (out)
            *out = new SegmentationPanelAlgorithm(*images[0], nullptr);
        return true;
    }
    // The two answers are equal when both or neither are label maps; exactly one must be.
    if (images.size() != 2 || isLabelMap(*images[0]) == isLabelMap(*images[1]))
        return false;
    SharedImageSet* labelMap = isLabelMap(*images[0]) ? images[0] : images[1];
    SharedImageSet* image = labelMap == images[0] ? images[1] : images[0];
    if (Seg::isCompatibleLabelMap(*image, *labelMap, true) != Seg::LabelValidity::Valid || !holdsEightBitLabels(*labelMap))
        return false;
    if (out)
        *out = new SegmentationPanelAlgorithm(*image, labelMap);
    return true;
}

// ---- SegmentProjectDataAlgorithm

namespace {
constexpr char projectDataCategory[] = "AS.SegmentProjectDataAlgorithm";
}

SegmentProjectDataAlgorithm::SegmentProjectDataAlgorithm()
{
    projectPath.setType(10);
    projectPath.setAttribute("type", "OpenDirectory");
    saveUponClose.setType(2);
    for (ParameterBase* parameter : std::initializer_list<ParameterBase*>{&projectPath, &dataName, &allowedActions, &saveUponClose})
        registerParameter(parameter);
}

// `m_openWrapper` may point into `m_ownedWrapper`, so it is cleared before the owned project goes.
SegmentProjectDataAlgorithm::~SegmentProjectDataAlgorithm()
{
    m_openWrapper = nullptr;
    m_ownedWrapper.reset();
}

bool SegmentProjectDataAlgorithm::createCompatible(DataList const& data, Algorithm** out)
{
    return createWithoutData<SegmentProjectDataAlgorithm>(data, out);
}

// Drops a project opened here before borrowing the other one. A later `compute` then leaves the
// pair alone.
void SegmentProjectDataAlgorithm::useOpenProject(Dadoru::ProjectWrapper& wrapper)
{
    m_ownedWrapper.reset();
    m_openWrapper = &wrapper;
    followCurrentData();
    setStatus(Success);
}

// Without a current data set both become null; without a pixelwise layer only the label map does.
void SegmentProjectDataAlgorithm::followCurrentData()
{
    DataSet* current = currentData();
    DataSet::PixelwiseData* layer = current ? current->pixelwise() : nullptr;
    setData(current ? current->image.get() : nullptr, layer ? layer->labelMap.get() : nullptr);
}

void SegmentProjectDataAlgorithm::compute()
{
    if (m_openWrapper)
    {
        setStatus(Success);
        return;
    }
    // Set first, so that each early return below leaves the status at Error.
    setStatus(Error);
    m_ownedWrapper = std::make_unique<Dadoru::ProjectWrapper>();
    if (!m_ownedWrapper->load(projectPath.value()))
    {
        // A wrapper that failed to load is dropped while `m_openWrapper` is still null, so the
        // next `compute` tries to load again.
        m_ownedWrapper.reset();
        return;
    }
    m_openWrapper = m_ownedWrapper.get();
    DataDescriptor* descriptor = m_openWrapper->findData(dataName.value());
    if (!descriptor)
    {
        Log::error(projectDataCategory, "Could not find data set with the name {}", dataName.value());
        return;
    }
    std::vector<SharedImageSet*> const images = m_openWrapper->loadAsCurrent(descriptor).getImages();
    if (images.empty())
    {
        Log::error(projectDataCategory, "Could not load dataset {}", dataName.value());
        return;
    }
    // The image comes first and its label map second; a single entry means there is no label map.
    setData(images[0], images.size() >= 2 ? images[1] : nullptr);
    setStatus(Success);
}

DataSet* SegmentProjectDataAlgorithm::currentData() const
{
    Project* project = m_openWrapper ? m_openWrapper->project() : nullptr;
    return project ? project->currentDataSet.get() : nullptr;
}

}    // namespace Ombrelix
