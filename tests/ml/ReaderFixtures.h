#pragma once

#include "app/DemoProject.h"
#include "ml/DadoruProjectDataReader.h"
#include "model/DataDescriptor.h"
#include "model/Project.h"
#include "model/ProjectHelpers.h"
#include "sdk/core/Properties.h"
#include "sdk/io/IoAlgorithmRegistration.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Ombrelix::Testing {

/// A configuration record of the project reader, built up entry by entry.
class ReaderConfig
{
public:
    using Values = std::vector<std::pair<std::string, std::string>>;

    explicit ReaderConfig(std::string const& path) { m_record.setParam("path", path); }
    ReaderConfig() = default;

    ReaderConfig& param(std::string const& name, std::string const& value)
    {
        m_record.setParam(name, value);
        return *this;
    }
    /// A group named `name` in `section` ("layers" or "tags") with its parameters in order.
    ReaderConfig& entry(std::string const& name, Values const& values = {}, std::string const& section = "layers")
    {
        Properties* group = m_record.subProperties(section, true)->addSubProperties(name);
        for (auto const& [key, value] : values)
            group->setParam(key, value);
        return *this;
    }
    ReaderConfig& emptySection(std::string const& section)
    {
        m_record.subProperties(section, true);
        return *this;
    }
    ReaderConfig& filter(std::string const& key, std::string const& value)
    {
        m_record.subProperties("filter", true)->setParam(key, value);
        return *this;
    }

    Properties const& record() const { return m_record; }
    operator Properties const&() const { return m_record; }

private:
    Properties m_record;
};

/// The demo project ("Organs": Background, Liver 1, Kidney 2; "Lesions": Background, Tumour 1; "Findings": "Lesion
/// centre" landmarks and "Lesion box" boxes; tags "Reviewed", "Quality" (Good, Fair, Poor), "Score") in a fresh
/// folder. Datasets in order: "Chest 2D A" (lesion, reviewed, Good), "Chest 2D B" (Fair), "Abdomen 3D A" (lesion,
/// reviewed, Poor), "Abdomen 3D B" (Good).
class DemoProjectTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        makeDemoProject("demo");
    }

    /// Writes a new demo project into the subfolder `name` and makes it the one the test reads.
    void makeDemoProject(QString const& name)
    {
        m_path = m_folder.path() + "/" + name;
        auto const created = Dadoru::createDemoProject(m_path);
        ASSERT_TRUE(created) << created.error();
    }

    std::string path() const { return m_path.toStdString(); }
    ReaderConfig config() const { return ReaderConfig(path()); }

    /// Opens the project, lets `edit` change it and writes its file again.
    void editProject(std::function<void(Project&)> const& edit) const
    {
        ProjectHelpers::ProjectDB db = ProjectHelpers::readProjectDB(ProjectHelpers::readRootProperties(m_path));
        std::unique_ptr<Project> project = Project::loadLocalProject(m_path, db.project, false);
        ASSERT_TRUE(project);
        edit(*project);
        db.project = Properties("project");
        project->configuration(&db.project);
        ASSERT_TRUE(ProjectHelpers::writeProjectDB(m_path, db));
    }

    /// Regions of interest on "Chest 2D A" (x and y margins) and "Abdomen 3D A" (all three axes).
    void setRegionsOfInterest() const
    {
        editProject([](Project& project) {
            project.descriptors[0]->viewerMetadata.roiLower = Eigen::Vector3i(5, 3, 0);
            project.descriptors[0]->viewerMetadata.roiUpper = Eigen::Vector3i(7, 2, 0);
            project.descriptors[2]->viewerMetadata.roiLower = Eigen::Vector3i(4, 6, 2);
            project.descriptors[2]->viewerMetadata.roiUpper = Eigen::Vector3i(3, 5, 4);
        });
    }

    QTemporaryDir m_folder;
    QString m_path;
};

}    // namespace Ombrelix::Testing
