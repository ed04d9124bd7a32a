#pragma once

#include "model/Project.h"
#include "sdk/algorithm/Algorithm.h"
#include "sdk/core/Parameter.h"
#include "sdk/core/Signal.h"
#include "sdk/image/DataList.h"

#include <Eigen/Core>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Ombrelix {

class AlgorithmController;
class ApplicationController;
class DataDescriptor;
class DataSet;
class Progress;
class SegmentProjectDataAlgorithm;

namespace Dadoru {
class ProjectWrapper;
}

/// The host's way into an annotation project; computes nothing, its panel does the work.
class DatabaseBrowserAlgorithm : public Algorithm
{
public:
    DatabaseBrowserAlgorithm();

    /// Fits only when nothing is selected.
    static bool createCompatible(DataList const& data, Algorithm** out);
    void compute() override {}

    Parameter<std::string> projectDirectory{"projectDirectory", ""};
    Parameter<bool> segmentationMode{"segmentationMode", false};
    Parameter<std::string> dataName{"Name of data", ""};
};

/// What the database browser does with one open project and the host, without widgets: open the project, put a
/// dataset into the host (as copies, or as the project's current data set edited in place by the segmentation
/// toolbox), write moved related poses back, and keep the shared custody of the current data set sound when the
/// host deletes its data or the project unloads it.
class DatabaseBrowserSession : public SignalReceiver
{
public:
    struct ImportOptions
    {
        bool imageDataOnly = false;
        bool replaceMode = false;
        bool relatedData = true;
    };

    explicit DatabaseBrowserSession(ApplicationController& host);
    /// Closes everything in the order `closeProject` gives.
    ~DatabaseBrowserSession() override;

    /// Closes what is open, then opens the project folder; false (nothing open) when it cannot be opened.
    bool open(std::string const& folder, Progress* progress);
    /// The toolbox is taken from the host and destroyed, then the segmentation algorithm; the current data set is
    /// unloaded (saved, its data out of the host) and the project closed.
    void closeProject();
    /// The steps of `closeProject` before the project itself closes (toolbox, segmentation algorithm, current data
    /// set), for a caller that drops its own views of the project in between.
    void closeSegmentation();
    bool isOpen() const;
    Dadoru::ProjectWrapper* wrapper() const { return m_wrapper.get(); }

    /// Looks a dataset up by name and loads it; false (logged) when there is none.
    bool loadByName(std::string const& name, bool segmentationMode, ImportOptions const& options);
    /// Puts the dataset into the host: the segmentation path when asked or once a toolbox exists, else as copies.
    void loadNewDataSet(DataDescriptor& descriptor, bool segmentationMode, ImportOptions const& options);
    /// Writes the poses of moved related images into the project (relative to the image whose record it is).
    void updateRelated();

    void dataDeleting(Data* data);
    void dataUnloading(DataSet& dataSet);

    DataList const& loadedData() const { return m_loadedData; }
    bool segmentationActive() const { return m_segmentationAlgorithm != nullptr; }
    SegmentProjectDataAlgorithm* segmentationAlgorithm() const { return m_segmentationAlgorithm.get(); }
    AlgorithmController* segmentationController() const { return m_segmentationController.get(); }

    /// A loaded image that has a related image beside it was moved in the host.
    std::function<void()> relatedImageMoved;

private:
    void loadForSegmentation(DataDescriptor& descriptor);
    void importData(DataDescriptor& descriptor, ImportOptions const& options);
    void startToolbox();
    void watchMatrices();
    void unloadCurrentDataSet();
    void takeOutOfHost(Data* data);
    std::tuple<Project::FailureAction, std::string> saveFailed(std::string const& message) const;

    ApplicationController& m_host;
    std::unique_ptr<Dadoru::ProjectWrapper> m_wrapper;
    std::unique_ptr<SegmentProjectDataAlgorithm> m_segmentationAlgorithm;
    std::unique_ptr<AlgorithmController> m_segmentationController;
    DataList m_loadedData;
    /// Matrices of the loaded images as they came from the project, to store moves relative to them.
    std::map<Data const*, Eigen::Matrix4d> m_loadedMatrices;
    std::vector<std::shared_ptr<SignalConnection>> m_matrixConnections;
    std::shared_ptr<SignalConnection> m_hostConnection;
    std::shared_ptr<SignalConnection> m_unloadConnection;
    bool m_droppingDeletedData = false;
};

}    // namespace Ombrelix
