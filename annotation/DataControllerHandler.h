#pragma once

#include <memory>
#include <string>
#include <vector>

class QVBoxLayout;
class QWidget;

namespace Ombrelix {

class DataController;
class DataSet;

namespace GUI {
class RadiologyDisplay;
}

/// The data controllers of the annotation screen: on every dataset load it creates, once per kind, the compatible
/// controllers of a fixed allow-list (their panels go into the screen's placeholder), hands every held controller
/// the new data and copies the dataset's landmarks into the image's point set "Landmarks".
class DataControllerHandler
{
public:
    /// The full names of the controllers the screen may create.
    static std::vector<std::string> const& allowList();

    DataControllerHandler(GUI::RadiologyDisplay* display, QWidget* placeholder);
    /// Destroys the controllers, last created first.
    ~DataControllerHandler();
    DataControllerHandler(DataControllerHandler const&) = delete;
    DataControllerHandler& operator=(DataControllerHandler const&) = delete;

    void dataLoaded(DataSet& dataSet);
    /// Detaches every controller from the data; controllers and panels stay.
    void dataUnloaded();

    std::vector<DataController*> controllers() const;

private:
    GUI::RadiologyDisplay* m_display;
    QWidget* m_placeholder;
    QVBoxLayout* m_layout;
    std::vector<std::unique_ptr<DataController>> m_controllers;
};

/// Replaces the image's point set "Landmarks" with the landmarks of the dataset's active geometric-annotation layer,
/// each on its frame; bounding boxes and lines are not points. Nothing without that layer or when a set of that name
/// has another kind.
void copyLandmarks(DataSet& dataSet);

}    // namespace Ombrelix
