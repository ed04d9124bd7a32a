#include "annotation/AnnotationView.h"
#include "model/ProjectSortFilter.h"
#include "model/ThumbnailLoader.h"
#include "network/ProjectEndpoints.h"
#include "tests/annotation/AnnotationFixtures.h"
#include "tests/network/ServerFixture.h"

#include <QJsonArray>

#include <gtest/gtest.h>

namespace Ombrelix {
namespace {

/// A remote project of the stand-in, seen from the annotation screen: its datasets are shown by handing the screen
/// the project's load and unload signals.
class RemotePresets : public Testing::LabelsServerTest
{
protected:
    void SetUp() override
    {
        LabelsServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        int const id = m_server.createProject("ana", "Lungs").value("project").toInt();
        m_url = Filesystem::Url(m_server.projectUrl(id));
        m_provider = m_server.login("ana", "secret-a");
        ASSERT_TRUE(Network::updateProjectMetaData(m_url, *m_provider,
                                                   {{"description", "kept"}, {"ui_settings", QJsonObject{{"theme", "dark"}}}}, nullptr)
                                    .applied());
        m_data.project = std::make_unique<Project>(false, Project::Remote, m_provider);
        m_data.project->settings.projectType = Project::Pixelwise;
        m_data.project->pixelwiseLayers = TestSupport::organAndVesselLayers();
        m_data.project->activePixelwise = 0;
        m_data.project->settings.path = QString::fromStdString(m_url.string());
        m_data.descriptor = &TestSupport::addDescriptor(*m_data.project, "Scan", TestSupport::imageMetadata(4, 1));
        m_sortFilter = std::make_unique<ProjectSortFilter>(*m_data.project);
        m_view = std::make_unique<AnnotationView>(*m_data.project, *m_sortFilter, m_thumbnails, false);
    }
    void TearDown() override
    {
        m_view.reset();
        LabelsServerTest::TearDown();
    }

    /// Shows the dataset, lets `whileShown` act, and unloads it.
    void showAndUnload(std::function<void()> const& whileShown = {})
    {
        std::unique_ptr<DataSet> set = DataSet::load(*m_data.descriptor, TestSupport::ScreenProject::makeImage({16, 12, 4}, 1), {}, true);
        m_data.project->dataSetLoaded.emitSignal(*set);
        if (whileShown)
            whileShown();
        m_data.project->dataSetAboutToBeUnloaded.emitSignal(*set);
    }
    QJsonObject serverMetaData() const { return Network::getProjectMetaData(m_url, *m_provider, nullptr); }
    QJsonArray serverCtPresets() const
    {
        return serverMetaData().value("ui_settings").toObject().value("windowing_presets").toObject().value("CT").toArray();
    }

    Filesystem::Url m_url;
    std::shared_ptr<Network::StaticAuthorizationProvider> m_provider;
    TestSupport::ScreenProject m_data{{16, 12, 4}, 1};
    ThumbnailLoader m_thumbnails{10, false};
    std::unique_ptr<ProjectSortFilter> m_sortFilter;
    std::unique_ptr<AnnotationView> m_view;
};

TEST_F(RemotePresets, AModalityPresetIsWrittenOnceAndTheOtherMembersStay)
{
    showAndUnload([&] { m_view->addWindowingPreset({"Lung", 1500, -600}, true); });
    QJsonArray presets = serverCtPresets();
    ASSERT_EQ(presets.size(), 1);
    EXPECT_EQ(presets[0].toObject(), (QJsonObject{{"name", "Lung"}, {"window", 1500.0}, {"level", -600.0}}));
    EXPECT_EQ(serverMetaData().value("description").toString(), "kept");
    EXPECT_EQ(serverMetaData().value("ui_settings").toObject().value("theme").toString(), "dark");
    EXPECT_TRUE(m_view->windowingPresets().all().empty()) << "the store is emptied at unload";

    // The next load reads it back; unloading again writes nothing more.
    showAndUnload([&] {
        ASSERT_EQ(m_view->windowingPresets().presets(Data::Modality::CT).size(), 1u);
        EXPECT_FALSE(m_view->windowingPresets().presets(Data::Modality::CT)[0].isNew);
        EXPECT_EQ(m_view->currentDataSet()->image->components().getOrCreate<DisplayOptions2d>().windowLevelPresets().size(), 1u);
    });
    EXPECT_EQ(serverCtPresets().size(), 1);

    // A preset for this dataset alone never reaches the project's metadata.
    showAndUnload([&] { m_view->addWindowingPreset({"Mine", 10, 5}, false); });
    EXPECT_EQ(serverCtPresets().size(), 1);
}

TEST_F(RemotePresets, AFailedReadWritesNothing)
{
    showAndUnload([&] {
        m_view->addWindowingPreset({"Lung", 1500, -600}, true);
        m_server.addFault({{"route", "/meta_data$"}, {"method", "GET"}, {"status", 500}, {"count", 1}});
    });
    EXPECT_TRUE(serverCtPresets().isEmpty());
    EXPECT_EQ(serverMetaData().value("description").toString(), "kept");
}

// The user adds a preset and switches dataset while the server refuses the metadata, or loses the answer to its write
// without storing it, or cannot be read: the user is told why once (not at every switch), the preset is still offered
// with the next dataset, and once the server takes writes again the next switch stores it once, beside the other
// members of the metadata.
TEST_F(RemotePresets, APresetTheServerDidNotStoreIsToldOnceStaysOfferedAndIsStoredAtTheNextSwitch)
{
    struct Case
    {
        char const* what;
        QJsonObject fault;
        char const* why;
    };
    for (Case const& c : {Case{"write refused", {{"route", "/meta_data$"}, {"method", "PUT"}, {"status", 500}}, "Internal Server Error"},
                          Case{"answer lost before it was stored", {{"route", "/meta_data$"}, {"method", "PUT"}, {"reset", "before"}},
                               "the server has not made the change"},
                          Case{"read refused", {{"route", "/meta_data$"}, {"method", "GET"}, {"status", 503}}, "HTTP status 503"}})
    {
        SCOPED_TRACE(c.what);
        m_server.clearFaults();
        ASSERT_TRUE(Network::updateProjectMetaData(m_url, *m_provider, {{"description", "kept"}, {"ui_settings", QJsonObject{{"theme", "dark"}}}}, nullptr)
                        .applied());
        m_view = std::make_unique<AnnotationView>(*m_data.project, *m_sortFilter, m_thumbnails, false);
        std::vector<std::string> told;
        m_view->noticeRaised.connect([&told](std::string const& notice) { told.push_back(notice); });
        auto const shownPresets = [this] {
            std::vector<std::string> names;
            for (DisplayOptions2d::WindowLevelPreset const& preset :
                 m_view->currentDataSet()->image->components().getOrCreate<DisplayOptions2d>().windowLevelPresets())
                names.push_back(preset.name);
            return names;
        };

        showAndUnload([&] {
            m_view->addWindowingPreset({"Lung", 1500, -600}, true);
            m_server.addFault(c.fault);
        });
        ASSERT_EQ(told.size(), 1u);
        EXPECT_NE(told[0].find("The windowing presets you added were not stored on the server"), std::string::npos) << told[0];
        EXPECT_NE(told[0].find(c.why), std::string::npos) << told[0];
        std::vector<std::string> offered;
        showAndUnload([&] { offered = shownPresets(); });
        EXPECT_EQ(offered, std::vector<std::string>{"Lung"}) << "the preset is no longer offered";
        EXPECT_EQ(told.size(), 1u) << "told again at the next switch";

        m_server.clearFaults();
        showAndUnload([&] { offered = shownPresets(); });
        EXPECT_EQ(offered, std::vector<std::string>{"Lung"});
        EXPECT_EQ(told.size(), 1u) << "a stored preset is not spoken of";
        QJsonArray const presets = serverCtPresets();
        ASSERT_EQ(presets.size(), 1);
        EXPECT_EQ(presets[0].toObject(), (QJsonObject{{"name", "Lung"}, {"window", 1500.0}, {"level", -600.0}}));
        EXPECT_EQ(serverMetaData().value("description").toString(), "kept");
        EXPECT_EQ(serverMetaData().value("ui_settings").toObject().value("theme").toString(), "dark");
        EXPECT_TRUE(m_view->windowingPresets().all().empty()) << "nothing is pending once stored";
    }
}

}    // namespace
}    // namespace Ombrelix
