#pragma once

#include "sdk/algorithm/Algorithm.h"
#include "sdk/core/Parameter.h"
#include "sdk/image/DataPointer.h"
#include "sdk/image/SharedImageSet.h"

#include <memory>
#include <string>

namespace Ombrelix {

class DataSet;
class LinkSelection;

namespace Dadoru {
class ProjectWrapper;
}

/// The host's segmentation toolbox on one image and, optionally, its label map; without one it makes an empty
/// label map. Computes nothing: its panel does the work.
class SegmentationPanelAlgorithm : public Algorithm
{
public:
    SegmentationPanelAlgorithm(SharedImageSet& image, SharedImageSet* labelMap);
    ~SegmentationPanelAlgorithm() override;

    /// One image (not a label map, with frames), or an image with a fitting 8-bit label map in either order.
    static bool createCompatible(DataList const& data, Algorithm** out);

    void compute() override {}

    SharedImageSet* image() const { return m_image; }
    SharedImageSet* labelMap() const { return m_labelMap; }
    /// Whether the label map was made here; it then stays here until the panel hands it over.
    bool labelMapCreated() const { return m_labelMapCreated; }
    /// Hands over a label map made here (null for one of the host's, or when already handed over).
    std::unique_ptr<SharedImageSet> takeCreatedLabelMap() { return std::move(m_createdLabelMap); }

protected:
    /// No image, no label map: a subclass fills them later.
    SegmentationPanelAlgorithm();
    void setData(SharedImageSet* image, SharedImageSet* labelMap);

private:
    // The toolbox stays open while the project's data sets come and go (and the host's data is deleted): the sets
    // are followed, never kept past their life.
    DataPointer<SharedImageSet> m_image;
    DataPointer<SharedImageSet> m_labelMap;
    bool m_labelMapCreated = false;
    std::unique_ptr<SharedImageSet> m_createdLabelMap;
    std::unique_ptr<LinkSelection> m_linkSelection;
};

/// Opens a data set of a local project in the segmentation toolbox: the project's current data set is edited in
/// place and saved back when it is switched away from or when the toolbox closes.
class SegmentProjectDataAlgorithm : public SegmentationPanelAlgorithm
{
public:
    SegmentProjectDataAlgorithm();
    ~SegmentProjectDataAlgorithm() override;

    /// Fits only when nothing is selected.
    static bool createCompatible(DataList const& data, Algorithm** out);

    /// Opens the project and loads the named data set as its current one; once a project is open it only reports
    /// success.
    void compute() override;

    /// Works on a project that someone else keeps open (the database browser); it must outlive this algorithm.
    void useOpenProject(Dadoru::ProjectWrapper& wrapper);
    Dadoru::ProjectWrapper* openWrapper() const { return m_openWrapper; }
    /// The current data set of the open project, or null.
    DataSet* currentData() const;
    /// Takes the image and label map of the project's current data set (after another one was loaded).
    void followCurrentData();

    Parameter<std::string> projectPath{"Project path", ""};
    Parameter<std::string> dataName{"Data name", ""};
    Parameter<std::string> allowedActions{"allowedActions", ""};
    Parameter<bool> saveUponClose{"Save upon close", false};

private:
    Dadoru::ProjectWrapper* m_openWrapper = nullptr;
    std::unique_ptr<Dadoru::ProjectWrapper> m_ownedWrapper;
};

}    // namespace Ombrelix
