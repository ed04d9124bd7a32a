/*
 * Keeps a set of SDK controllers in step with the dataset on screen. A load gathers the image and
 * the label map into one data list, asks the registry which controllers fit it, creates those that
 * are permitted and not yet held, then passes the list to every held controller. An unload passes
 * an empty list instead, so a controller made for one dataset is reused for the next.
 */
#include "annotation/DataControllerHandler.h"

#include "model/DataSet.h"
#include "sdk/algorithm/DataController.h"
#include "sdk/image/PointsStorageComponent.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/view/RadiologyDisplay.h"

#include <QLayout>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>

namespace Ombrelix {

std::vector<std::string> const& DataControllerHandler::allowList()
{
    static std::vector<std::string> const names = {"Ultrasound;Ultrasound Raw Data", "Base;ECG Display", "Base;Vitals Signal Display",
                                                   "Base;Laser Projection", "Base;Heart Navigation"};
    return names;
}

DataControllerHandler::DataControllerHandler(GUI::RadiologyDisplay* display, QWidget* placeholder)
    : m_display(display), m_placeholder(placeholder), m_layout(new QVBoxLayout(placeholder))
{
    m_layout->setSpacing(0);
    m_layout->setContentsMargins(0, 0, 0, 0);
}

DataControllerHandler::~DataControllerHandler()
{
    // std::vector leaves the order in which it destroys its elements unspecified, so they are
    // popped from the back to get the reverse of creation.
    while (!m_controllers.empty())
        m_controllers.pop_back();
}

std::vector<DataController*> DataControllerHandler::controllers() const
{
    std::vector<DataController*> held;
    for (auto const& controller : m_controllers)
        held.push_back(controller.get());
    return held;
}

void DataControllerHandler::dataLoaded(DataSet& dataSet)
{
    DataList data;
    if (dataSet.image)
        data.add(dataSet.image.get());
    if (DataSet::PixelwiseData* const layer = dataSet.pixelwise(); layer && layer->labelMap)
        data.add(layer->labelMap.get());

    DataControllerRegistry const& registry = DataControllerRegistry::get();
    for (std::string const& name : registry.compatibleDataControllers(data))
    {
        // Held controllers are compared by factory name, but the registry and the allow-list work
        // with full names, so the name is parsed first. A kind that is already held is only
        // updated below.
        std::string const kind = AlgorithmUtils::parseAlgorithmName(name);
        if (std::any_of(m_controllers.begin(), m_controllers.end(), [&](auto const& held) { return held->factoryName() == kind; }))
            continue;
        if (std::find(allowList().begin(), allowList().end(), name) == allowList().end())
            continue;
        std::unique_ptr<DataController> created = registry.createDataController(name, data);
        // A controller of another kind cannot be given the display through init; it is destroyed
        // at the end of this pass without being held.
        auto* const lightweight = dynamic_cast<LightweightController*>(created.get());
        if (!lightweight)
            continue;
        // A controller need not be a widget: one without a panel skips the layout but is still
        // initialised and held.
        if (auto* const panel = dynamic_cast<QWidget*>(lightweight))
        {
            m_layout->addWidget(panel);
            m_placeholder->setEnabled(true);
            panel->setEnabled(true);
            if (QLayout* const own = panel->layout())
            {
                own->setContentsMargins(0, 0, 0, 0);
                own->setSpacing(0);
            }
        }
        lightweight->init(m_display);
        m_controllers.push_back(std::move(created));
    }

    // Comes before the updates, so that the controllers find the new landmarks in the image when
    // they receive it.
    copyLandmarks(dataSet);

    for (auto const& controller : m_controllers)
        controller->update(data);
    if (!m_controllers.empty() && m_display)
        m_display->update();
}

void DataControllerHandler::dataUnloaded()
{
    for (auto const& controller : m_controllers)
        controller->update(DataList());
}

void copyLandmarks(DataSet& dataSet)
{
    DataSet::GeometricAnnotationData* const layer = dataSet.geometricAnnotations();
    if (!layer || !dataSet.image)
        return;
    auto const annotations = layer->data();
    auto* const landmarks = dataSet.image->components().getOrCreate<PointsStorageComponent>().getOrCreate<PointsOnImage>("Landmarks");
    if (!landmarks)
        return;
    // Loading the same dataset again must not add its landmarks a second time.
    landmarks->clear();
    // The outer index is the frame number: a point in annotations[2] is added on frame 2.
    for (std::size_t frame = 0; frame < annotations.size(); ++frame)
        for (GeometricAnnotation const& annotation : annotations[frame])
            if (auto const* point = std::get_if<Eigen::Vector3d>(&annotation.geometry))
                landmarks->addImagePoint(*point, int(frame));
}

}    // namespace Ombrelix
