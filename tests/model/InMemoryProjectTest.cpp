/*
 * Checks projects that live in memory without a folder, built through the dummyProject overloads
 * from layer lists, from a stored project group or from a server record. The tests look at what is
 * carried over and what is left behind, and at the active layer, which is the first of each kind
 * present. Adding datasets is compared across in-memory, local and remote projects. Failures
 * differ by source: a broken project group throws, while a broken server record gives null and a
 * logged error.
 */
#include "model/DataDescriptor.h"
#include "model/Project.h"

#include "CapturedLog.h"
#include "ProjectFixtures.h"
#include "sdk/core/Properties.h"

#include <gtest/gtest.h>

using namespace Ombrelix;
using namespace Ombrelix::TestSupport;

namespace {

/// A "project" group of the project-file form holding only what the caller adds.
Properties projectGroupWith(bool pixelwise, bool geometric, bool tags)
{
    // Writes one complete project and then cuts out the unwanted groups, so the input has the form
    // that configuration really produces.
    Project source(false, Project::InMemory, nullptr);
    source.settings.projectType = Flags<Project::ProjectType>{Project::Pixelwise, Project::GeometricAnnotations};
    source.pixelwiseLayers = organAndVesselLayers();
    source.geometricAnnotationLayers = pointLayer();
    source.tagSystem().appendNewEnumTag("Quality", Qt::green, {"Good", "Poor"});
    // Present in every group, so that a test can show that datasets are not taken over.
    addDescriptor(source, "Ignored", imageMetadata(1, 1));
    Properties full;
    source.configuration(&full);

    Properties group = full;
    if (!pixelwise)
        group = withoutGroup(group, "pixelwiseLayers");
    if (!geometric)
        group = withoutGroup(group, "geometricAnnotationLayers");
    if (!tags)
        group = withoutGroup(group, "tagTypes");
    return group;
}

}    // namespace

TEST(InMemoryProject, FromLayersTakesOnlyTheFlaggedKinds)
{
    // Both layer lists are passed but only the pixelwise kind is flagged, so the point layer must
    // be dropped.
    auto project = Project::dummyProject(Project::Pixelwise, organAndVesselLayers(), pointLayer());
    EXPECT_EQ(project->type, Project::InMemory);
    EXPECT_FALSE(project->readOnly);
    EXPECT_EQ(project->settings.projectType.toInt(), 0x1);
    EXPECT_EQ(project->settings.dataType.toInt(), 0);
    EXPECT_TRUE(project->settings.path.isEmpty());
    EXPECT_EQ(project->pixelwiseLayers.size(), 2u);
    EXPECT_TRUE(project->geometricAnnotationLayers.empty());
    EXPECT_EQ(project->activePixelwise, std::optional<std::size_t>(0));
    EXPECT_FALSE(project->activeGeometricAnnotations.has_value());
    // Succeeds with an empty path, so callers need no special case for projects without a folder.
    EXPECT_TRUE(project->ensureDirectoriesExist());
}

TEST(InMemoryProject, FromAProjectGroupTakesLayersAndTagsOnly)
{
    auto geometricOnly = Project::dummyProject(projectGroupWith(false, true, false));
    // The source project had both kinds set, yet only 0x10 remains: the type follows from the
    // layers found. With both layer groups it is 0x11, with neither 0.
    EXPECT_EQ(geometricOnly->settings.projectType.toInt(), 0x10);
    EXPECT_EQ(geometricOnly->activeGeometricAnnotations, std::optional<std::size_t>(0));
    EXPECT_TRUE(geometricOnly->tagSystem().tagTypes().empty());

    auto neither = Project::dummyProject(projectGroupWith(false, false, false));
    EXPECT_EQ(neither->settings.projectType.toInt(), 0);
    EXPECT_FALSE(neither->activePixelwise.has_value());
    EXPECT_FALSE(neither->activeGeometricAnnotations.has_value());

    auto everything = Project::dummyProject(projectGroupWith(true, true, true));
    EXPECT_EQ(everything->settings.projectType.toInt(), 0x11);
    EXPECT_EQ(everything->pixelwiseLayers.size(), 2u);
    ASSERT_EQ(everything->tagSystem().tagTypes().size(), 1u);
    EXPECT_EQ(everything->tagSystem().tagTypes()[0].name, "Quality");
    EXPECT_TRUE(everything->descriptors.empty()) << "datasets are not taken";
    EXPECT_TRUE(everything->settings.name.isEmpty());

    Properties broken = projectGroupWith(true, false, false);
    broken.subProperties("pixelwiseLayers")->subProperties()[0]->removeParam("id");
    // The exception reaches the caller here; no null project is returned.
    EXPECT_EQ(runtimeErrorOf([&] { Project::dummyProject(broken); }), "Missing layer ID");
}

TEST(InMemoryProject, AddingDatasetsByProjectKind)
{
    for (Project::Type type : {Project::InMemory, Project::Local, Project::Remote})
    {
        Project project(false, type, nullptr);
        int added = 0;
        project.descriptorsAdded.connect([&] { ++added; });
        auto descriptor = DataDescriptor::create(project, "Scan", imageMetadata(1, 1), fileSource("/data/a.png"));
        // Copied first, because the descriptor is moved into the call below and can no longer be
        // asked for its ID.
        std::string const id = descriptor->id.toStdString();
        // Created anew for each kind, so a warning from one round cannot count for the next.
        CapturedLog log;
        std::string const returned = project.addDummyDescriptor(std::move(descriptor));
        bool const warned = log.contains(Log::Warning, "", "Using addDescriptor without a dummy project. This might lead to invalid projects.");
        // A remote project refuses the dataset: the returned ID is empty, the list stays empty and
        // no signal is sent. A local project accepts it but warns, and an in-memory project
        // accepts it silently.
        if (type == Project::Remote)
        {
            EXPECT_EQ(returned, "");
            EXPECT_TRUE(project.descriptors.empty());
            EXPECT_EQ(added, 0);
            continue;
        }
        EXPECT_EQ(returned, id);
        ASSERT_EQ(project.descriptors.size(), 1u);
        EXPECT_EQ(added, 1);
        EXPECT_EQ(warned, type == Project::Local);
    }
}

TEST(InMemoryProject, FromAServerRecord)
{
    QJsonObject record = serverRecord();

    auto project = Project::dummyProject(record);
    ASSERT_NE(project, nullptr);
    EXPECT_EQ(project->type, Project::InMemory);
    EXPECT_FALSE(project->readOnly);
    EXPECT_EQ(project->settings.name, "Served");
    EXPECT_EQ(project->settings.dataType.toInt(), 15);
    // The name is taken from the record, but the path stays empty, as the project has no folder.
    EXPECT_TRUE(project->settings.path.isEmpty());
    EXPECT_EQ(project->pixelwiseLayers.size(), 1u);
    EXPECT_EQ(project->activePixelwise, std::optional<std::size_t>(0));
    EXPECT_TRUE(project->geometricAnnotationLayers.empty());

    // The name is required. Without it the overload logs the reason and returns null, so callers
    // must check the pointer.
    record.remove("name");
    CapturedLog log;
    EXPECT_EQ(Project::dummyProject(record), nullptr);
    EXPECT_TRUE(log.contains(Log::Error, "", "Could not configure dummy project: Missing project name"));
}
