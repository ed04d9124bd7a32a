#pragma once

#include "plugin/ProjectWrapper.h"
#include "sdk/algorithm/Algorithm.h"
#include "sdk/core/Parameter.h"
#include "sdk/image/DataPointer.h"
#include "sdk/image/SharedImageSet.h"
#include "model/DataSource.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Ombrelix {

class DataDescriptor;
class Project;

/// Adds the host's image (with an optional label map, a comment, tag values and the host's landmarks on it) to a
/// local project. Besides `compute()` it can hold a project open for several additions.
class AddDataToProjectAlgorithm : public Algorithm
{
public:
    AddDataToProjectAlgorithm();
    AddDataToProjectAlgorithm(SharedImageSet* image, SharedImageSet* labelMap);
    ~AddDataToProjectAlgorithm() override;

    static bool createCompatible(DataList const& data, Algorithm** out);

    void compute() override;

    bool openProject(std::string const& path);
    bool addData(SharedImageSet& image, SharedImageSet* labelMap, std::vector<bool> tagValues, std::string const& comment);
    /// Turns the host's point annotations on the image into landmarks of the project's active annotation layer;
    /// false when the annotation file could not be read (it is then kept) or written.
    bool saveLandmarks(Project& project, SharedImageSet& image, DataDescriptor& descriptor, bool append);
    bool saveProject();
    bool closeProject();

    Parameter<std::string> projectPath{"Project Path", ""};
    Parameter<bool> copyImageData{"Copy Image Data", false};
    Parameter<bool> updateIfAlreadyExisting{"Update If Already Existing", true};
    Parameter<std::string> comment{"Comment", ""};
    Parameter<std::vector<bool>> tags{"Tags", {}};
    Parameter<bool> appendLandmarkData{"Append Landmark Data", true};
    Parameter<bool> useGlobalAnnotations{"Use Global Annotations", false};

private:
    void registerParameters();

    // The host's data, which it may delete (or the database browser take back with its data set) while the panel
    // waits for "Compute".
    DataPointer<SharedImageSet> m_image;
    DataPointer<SharedImageSet> m_labelMap;
    bool m_imageGiven = false;
    bool m_labelMapGiven = false;
    std::unique_ptr<Dadoru::ProjectWrapper> m_wrapper;
    bool m_landmarksSaved = true;
};

/// Opens a project, finds a dataset by name and hands its image and label map to the host.
class FindLabelDataAlgorithm : public Algorithm
{
public:
    FindLabelDataAlgorithm();
    static bool createCompatible(DataList const& data, Algorithm** out);
    void compute() override;
    OwningDataList takeOutput() override;

    Parameter<std::string> projectPath{"Dadoru project path", ""};
    Parameter<std::string> dataName{"Name of data", ""};

private:
    OwningDataList m_output;
};

/// Loads one dataset of a project from a workspace configuration: the image, its label map (or an empty one) and
/// an experiment label map.
class LoadLabelsAlgorithm : public Algorithm
{
public:
    static bool createCompatible(DataList const& data, Algorithm** out);
    void configure(Properties const* properties) override;
    void configuration(Properties* properties) const override;
    void compute() override;
    OwningDataList takeOutput() override;

private:
    std::string m_name;
    std::string m_dataPath;
    DataSource m_dataSource;
    bool m_pixelwiseProject = false;
    std::string m_labelsPath;
    std::string m_experimentLabelsPath;
    std::unique_ptr<SharedImageSet> m_image;
    std::unique_ptr<SharedImageSet> m_labelMap;
    std::unique_ptr<SharedImageSet> m_experimentLabelMap;
};

/// Writes a label map of the host to an ".oxf" file; its panel chooses which one and where.
class SaveLabelsAlgorithm : public Algorithm
{
public:
    static bool createCompatible(DataList const& data, Algorithm** out);
    void configure(Properties const* properties) override;
    void configuration(Properties* properties) const override;
    void compute() override { setStatus(Success); }
    bool survivesDataDeletion(Data const*) const override { return true; }

    std::string labelsPath;
    /// Accepts the label maps that fit the image the algorithm was made on.
    std::function<bool(SharedImageSet const&)> labelMapFilter;
    /// The image the algorithm was made on; null once it is gone (the algorithm outlives the host's data).
    DataPointer<SharedImageSet> image;
};

/// Does nothing; kept because its panel exists.
class ImportDialogAlgorithm : public Algorithm
{
public:
    static bool createCompatible(DataList const& data, Algorithm** out);
    void compute() override {}
};

}    // namespace Ombrelix
