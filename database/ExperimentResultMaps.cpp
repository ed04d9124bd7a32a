/*
 * Loads and owns the label maps laid over one dataset's image: an experiment's result, the manual
 * labels and their difference. load() builds them in that order because each depends on the one
 * before: without a result nothing is kept, and without a ground truth there is no difference. The
 * getters hand out plain pointers into this object, which stay valid until the next load() or
 * clear().
 */
#include "database/ExperimentResultMaps.h"
#include "database/ExperimentResults.h"

#include "files/PathLoading.h"
#include "model/DataDescriptor.h"
#include "model/DisplayComponents.h"
#include "model/Project.h"
#include "sdk/core/Log.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/seg/LabelMap.h"

#include <QFileInfo>

namespace Ombrelix::Database {

namespace {

/// A label map read for display: it must fit the image, and shows the layer's label names and colours.
std::unique_ptr<SharedImageSet> preparedLabelMap(std::unique_ptr<SharedImageSet> labelMap, SharedImageSet const& image,
                                                 std::vector<PixelwiseLabelType> const& labels, QString const& path)
{
    // A failed read arrives here as null and is passed on, so callers test one pointer for both an
    // unreadable and an unfitting map.
    if (!labelMap)
        return nullptr;
    labelMap->setModality(Data::Modality::Label);
    if (Seg::LabelValidity const validity = Seg::isCompatibleLabelMap(image, *labelMap, false); validity != Seg::LabelValidity::Valid)
    {
        Log::warn("", "The label map {} does not fit its dataset's image", path.toStdString());
        return nullptr;
    }
    Utils::setLabelDataComponent(*labelMap, labels, true, true, {});
    return labelMap;
}

/// The difference map's own labels: where result and ground truth disagree, and where they carry the same label.
std::vector<PixelwiseLabelType> differenceLabels()
{
    PixelwiseLabelType different;
    different.name = "Different";
    // The values must match those ExperimentResults::differenceMap writes: 1 for different, 2 for
    // the same label.
    different.value = 1;
    different.color = Eigen::Vector4d(0.9, 0.2, 0.2, 1.0);
    PixelwiseLabelType same;
    same.name = "Same";
    same.value = 2;
    same.color = Eigen::Vector4d(0.2, 0.8, 0.3, 1.0);
    return {different, same};
}

}    // namespace

bool ExperimentResultMaps::load(Project const& project, Experiments::Experiment const& experiment, std::size_t layerIndex,
                                DataDescriptor const& dataset, SharedImageSet const& image)
{
    // The old maps go first, so every early return below leaves no map of the previous dataset
    // behind.
    clear();
    if (layerIndex >= project.pixelwiseLayers.size())
        return false;
    std::vector<PixelwiseLabelType> const& labels = project.pixelwiseLayers[layerIndex]->types();
    QString const resultPath = project.experiments->experimentResultPath(experiment, dataset);
    m_result = preparedLabelMap(IO::loadSharedImageSetFromPath(resultPath, {}, nullptr, nullptr), image, labels, resultPath);
    if (!m_result)
        return false;

    DataDescriptor::PixelwiseData const* record = dataset.pixelwise(layerIndex);
    // From here on the result is loaded, so anything wrong with the manual map returns true and
    // merely leaves the other two maps null.
    if (!record || !QFileInfo(record->dataPath()).isFile())
        return true;
    Utils::Expected<std::unique_ptr<SharedImageSet>> manual = record->loadLabelMap(nullptr);
    if (!manual)
        return true;
    m_groundTruth = preparedLabelMap(std::move(*manual), image, labels, record->dataPath());
    if (m_groundTruth)
        m_difference = ExperimentResults::differenceMap(image, *m_result, *m_groundTruth);
    // Null when there is no ground truth, or when differenceMap found frames it could not compare;
    // a ground truth can therefore be shown without a difference.
    if (m_difference)
        Utils::setLabelDataComponent(*m_difference, differenceLabels(), true, true, {});
    return true;
}

void ExperimentResultMaps::clear()
{
    m_result.reset();
    m_groundTruth.reset();
    m_difference.reset();
}

// The caller gets no ownership and must expect null, both for None and for a map that was not
// loaded.
SharedImageSet* ExperimentResultMaps::labelMap(ShownLabelMap which) const
{
    switch (which)
    {
    case ShownLabelMap::Result: return m_result.get();
    case ShownLabelMap::GroundTruth: return m_groundTruth.get();
    case ShownLabelMap::Difference: return m_difference.get();
    case ShownLabelMap::None: break;
    }
    return nullptr;
}

void ExperimentResultMaps::focusFrame(int frame) const
{
    // Maps that were not loaded are null and skipped, so this may be called after any load().
    for (SharedImageSet* map : {m_result.get(), m_groundTruth.get(), m_difference.get()})
        if (map)
            map->setFocus(frame);
}

}    // namespace Ombrelix::Database
