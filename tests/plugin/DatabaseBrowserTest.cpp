#include "tests/plugin/HostProjectFixture.h"

#include "database/DatabaseView.h"
#include "model/DataDescriptor.h"
#include "model/DataSet.h"
#include "plugin/AnnotationFactories.h"
#include "plugin/DatabaseBrowserController.h"
#include "plugin/ProjectWrapper.h"
#include "plugin/SegmentationAlgorithms.h"
#include "plugin/SegmentationPanelController.h"
#include "sdk/algorithm/FactoryRegistry.h"
#include "sdk/image/MemImage.h"
#include "sdk/plugin/MainWindowBase.h"
#include "widgets/UiHelpers.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QListWidget>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QToolButton>

namespace Ombrelix::PluginTest {
namespace {

Eigen::Matrix4d shifted(double x, double y)
{
    Eigen::Matrix4d matrix = Eigen::Matrix4d::Identity();
    matrix(0, 3) = x;
    matrix(1, 3) = y;
    return matrix;
}

std::uint8_t firstVoxel(SharedImageSet const& labels)
{
    return labels.mem(0)->typed<std::uint8_t>()->pointer()[0];
}

/// The project "Hearts" with two datasets: "scan" (label value 2 at its first voxel) and "prior", related to "scan"
/// with a stored pose; a host main window; the browser's session over it.
class DatabaseBrowserTest : public HostProjectTest
{
protected:
    static void SetUpTestSuite()
    {
        HostProjectTest::SetUpTestSuite();
        // The toolbox of the segmentation path comes from the registry, as in the host (a second registration is
        // refused by name).
        FactoryRegistry::get().registerAlgorithmFactory(std::make_unique<AnnotationAlgorithmFactory>());
        FactoryRegistry::get().registerAlgorithmControllerFactory(std::make_unique<AnnotationControllerFactory>());
    }

    void SetUp() override
    {
        HostProjectTest::SetUp();
        std::string const priorPath = (m_dir.path() + "/prior.oxf").toStdString();
        ASSERT_TRUE(IO::saveSharedImageSetToOxf(*hostImage("prior"), QString::fromStdString(priorPath), true, nullptr));
        Dadoru::ProjectWrapper wrapper;
        ASSERT_TRUE(wrapper.load(folder()));
        DataDescriptor* scan = wrapper.addData(*m_image, hostLabelMap("l", 2).get(), {}, {});
        ASSERT_NE(scan, nullptr);
        DataDescriptor* prior = wrapper.addData(*hostImage("prior", priorPath), nullptr, {}, {});
        ASSERT_NE(prior, nullptr);
        ASSERT_TRUE(scan->addRelatedData({prior->id, shifted(5, 0)}));
        ASSERT_TRUE(wrapper.save());
    }

    std::vector<std::string> hostNames() { return namesOf(m_host.dataModel()); }

    /// The stored label map of a dataset, read as another program would.
    std::uint8_t storedFirstLabel(std::string const& name)
    {
        Dadoru::ProjectWrapper reader;
        reader.openLockedReadOnly = true;
        EXPECT_TRUE(reader.load(folder()));
        OwningDataList loaded = reader.loadData(name, true, false);
        EXPECT_EQ(loaded.size(), 2u);
        return loaded.size() == 2 ? firstVoxel(*static_cast<SharedImageSet*>(loaded[1])) : 0;
    }

    MainWindowBase m_host;
};

TEST_F(DatabaseBrowserTest, ImportOptionsDecideWhatReachesTheHost)
{
    struct Case
    {
        DatabaseBrowserSession::ImportOptions options;
        std::vector<std::string> expected;
    };
    std::vector<Case> const cases{
        {{false, false, true}, {"scan", "scan_dadoru", "prior"}},
        {{true, false, true}, {"scan", "prior"}},
        {{false, false, false}, {"scan", "scan_dadoru"}},
        {{true, false, false}, {"scan"}},
    };
    for (Case const& c : cases)
    {
        m_host.dataModel().clear();
        DatabaseBrowserSession session(m_host);
        ASSERT_TRUE(session.open(folder(), nullptr));
        ASSERT_TRUE(session.loadByName("scan", false, c.options));
        EXPECT_EQ(hostNames(), c.expected);
        EXPECT_EQ(session.loadedData().size(), c.expected.size());
        EXPECT_TRUE(m_host.selectedData().empty()) << "importing leaves the selection";
    }
}

TEST_F(DatabaseBrowserTest, ReplaceModeRemovesOnlyThePreviousLoad)
{
    m_host.dataModel().add(hostImage("host's own"));
    DatabaseBrowserSession session(m_host);
    ASSERT_TRUE(session.open(folder(), nullptr));
    ASSERT_TRUE(session.loadByName("scan", false, {}));
    DatabaseBrowserSession::ImportOptions replace;
    replace.replaceMode = true;
    replace.relatedData = false;
    ASSERT_TRUE(session.loadByName("prior", false, replace));
    EXPECT_EQ(hostNames(), (std::vector<std::string>{"host's own", "prior"}));
    EXPECT_EQ(session.loadedData().size(), 1u);

    LogLines log;
    EXPECT_FALSE(session.loadByName("nobody", false, {}));
    EXPECT_EQ(log.of(Log::Warning, ""), std::vector<std::string>{"Could not find data set with name nobody"});
}

TEST_F(DatabaseBrowserTest, RelatedPoseIsStoredRelativeToTheMainImage)
{
    {
        DatabaseBrowserSession session(m_host);
        ASSERT_TRUE(session.open(folder(), nullptr));
        int moves = 0;
        session.relatedImageMoved = [&] { ++moves; };
        ASSERT_TRUE(session.loadByName("scan", false, {true, false, true}));
        auto* scan = static_cast<SharedImageSet*>(session.loadedData()[0]);
        auto* prior = static_cast<SharedImageSet*>(session.loadedData()[1]);
        EXPECT_TRUE(scan->matrix(0).isApprox(Eigen::Matrix4d::Identity()));
        EXPECT_TRUE(prior->matrix(0).isApprox(shifted(5, 0))) << "loaded at its stored pose";

        // Unmoved: nothing to store, the record is not written, the info line and the landmarks still come.
        QDateTime const written = QFileInfo(m_folder + "/project.xml").lastModified();
        {
            LogLines log;
            session.updateRelated();
            EXPECT_EQ(log.of(Log::Info, ""), std::vector<std::string>{"Updating related data pose of image 'prior'"});
        }
        EXPECT_EQ(QFileInfo(m_folder + "/project.xml").lastModified(), written);

        // Both moved by the same shift, the related one a little more.
        scan->setMatrix(shifted(0, 10), 0);
        prior->setMatrix(shifted(7, 10), 0);
        EXPECT_EQ(moves, 2);
        session.updateRelated();
    }
    m_host.dataModel().clear();
    DatabaseBrowserSession reopened(m_host);
    ASSERT_TRUE(reopened.open(folder(), nullptr));
    ASSERT_TRUE(reopened.loadByName("scan", false, {true, false, true}));
    auto* scan = static_cast<SharedImageSet*>(reopened.loadedData()[0]);
    auto* prior = static_cast<SharedImageSet*>(reopened.loadedData()[1]);
    EXPECT_TRUE((scan->matrix(0).inverse() * prior->matrix(0)).isApprox(shifted(7, 0))) << "the relative placement is kept";
}

TEST_F(DatabaseBrowserTest, RelatedDataOpensFromEitherSideWithOnePlacement)
{
    struct Side
    {
        std::string opened;
        std::string other;
        Eigen::Matrix4d otherRelativeToOpened;
    };
    // The link is stored once, with its pose, on "scan"; "prior" holds the reverse link without pose.
    for (Side const& side : {Side{"scan", "prior", shifted(5, 0)}, Side{"prior", "scan", shifted(-5, 0)}})
    {
        m_host.dataModel().clear();
        DatabaseBrowserSession session(m_host);
        ASSERT_TRUE(session.open(folder(), nullptr));
        ASSERT_TRUE(session.loadByName(side.opened, false, {true, false, true}));
        ASSERT_EQ(hostNames(), (std::vector<std::string>{side.opened, side.other}));
        auto* opened = static_cast<SharedImageSet*>(session.loadedData()[0]);
        auto* other = static_cast<SharedImageSet*>(session.loadedData()[1]);
        EXPECT_TRUE((opened->matrix(0).inverse() * other->matrix(0)).isApprox(side.otherRelativeToOpened)) << side.opened;
    }
}

TEST_F(DatabaseBrowserTest, SegmentationPathSharesTheDataSetAndSavesWhenSwitching)
{
    DatabaseBrowserSession session(m_host);
    ASSERT_TRUE(session.open(folder(), nullptr));
    ASSERT_TRUE(session.loadByName("scan", true, {}));
    EXPECT_EQ(hostNames(), (std::vector<std::string>{"scan", "scan_dadoru"}));
    EXPECT_EQ(m_host.selectedData().size(), 2u);
    ASSERT_TRUE(session.segmentationActive());
    EXPECT_NE(dynamic_cast<SegmentationPanelController*>(session.segmentationController()), nullptr) << "the host shows the toolbox";
    DataSet* current = session.wrapper()->project()->currentDataSet.get();
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(m_host.dataModel().getAll()[0], current->image.get()) << "the very objects of the data set";

    current->pixelwise()->labelMap->mem(0)->typed<std::uint8_t>()->pointer()[0] = 1;
    current->pixelwise()->incrementDataTimestamp();
    // Once a toolbox exists every dataset goes the segmentation path.
    ASSERT_TRUE(session.loadByName("prior", false, {}));
    EXPECT_EQ(hostNames(), (std::vector<std::string>{"prior", "prior_dadoru"}));
    EXPECT_EQ(storedFirstLabel("scan"), 1) << "the data set left was saved";
}

TEST_F(DatabaseBrowserTest, ToolboxClosesThroughItsFrameSavingTheDataSet)
{
    DatabaseBrowserSession session(m_host);
    ASSERT_TRUE(session.open(folder(), nullptr));
    ASSERT_TRUE(session.loadByName("scan", true, {}));
    auto* frame = dynamic_cast<QWidget*>(session.segmentationController()->getDecorator());
    ASSERT_NE(frame, nullptr) << "the toolbox is shown in a frame of the host";
    auto* close = frame->findChild<QToolButton*>("closePanel");
    ASSERT_TRUE(close && !close->isHidden());
    DataSet* current = session.wrapper()->project()->currentDataSet.get();
    current->pixelwise()->labelMap->mem(0)->typed<std::uint8_t>()->pointer()[0] = 1;
    current->pixelwise()->incrementDataTimestamp();

    close->click();
    QApplication::processEvents();
    EXPECT_FALSE(session.segmentationActive());
    EXPECT_TRUE(hostNames().empty());
    EXPECT_EQ(storedFirstLabel("scan"), 1);
    ASSERT_TRUE(session.loadByName("scan", true, {})) << "the project stays open";
    EXPECT_TRUE(session.segmentationActive());
}

TEST_F(DatabaseBrowserTest, HostDeletingTheLabelMapSavesAndUnloadsOnce)
{
    DatabaseBrowserSession session(m_host);
    ASSERT_TRUE(session.open(folder(), nullptr));
    ASSERT_TRUE(session.loadByName("scan", true, {}));
    Project& project = *session.wrapper()->project();
    int unloads = 0;
    project.dataSetAboutToBeUnloaded.connect([&](DataSet&) { ++unloads; });
    DataSet* current = project.currentDataSet.get();
    SharedImageSet* labels = current->pixelwise()->labelMap.get();
    labels->mem(0)->typed<std::uint8_t>()->pointer()[0] = 1;
    current->pixelwise()->incrementDataTimestamp();
    // The "Vessels" layer's label map is the data set's alone: it must not outlive it.
    ASSERT_EQ(current->pixelwiseLayers.size(), 2u);
    int destroyed = 0;
    current->pixelwiseLayers[1]->labelMap->destroyed.connect([&](Data const*) { ++destroyed; });

    m_host.removeData(labels);
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(unloads, 1);
    EXPECT_EQ(project.currentDataSet, nullptr);
    EXPECT_EQ(hostNames(), std::vector<std::string>{"scan"}) << "the image stays, now the host's alone";
    EXPECT_EQ(storedFirstLabel("scan"), 1) << "saved before the data set forgot its label map";
    m_host.dataModel().clear();
}

TEST_F(DatabaseBrowserTest, SaveFailureGoesToTheMessageSeam)
{
    DatabaseBrowserSession session(m_host);
    ASSERT_TRUE(session.open(folder(), nullptr));
    ASSERT_TRUE(session.loadByName("scan", true, {}));
    DataSet* current = session.wrapper()->project()->currentDataSet.get();
    current->pixelwise()->incrementDataTimestamp();
    // The layer's folder turned into a file: no label map can be written there.
    QString const labelFolder = QFileInfo(current->descriptor.pixelwise()->dataPath()).absolutePath();
    ASSERT_TRUE(QDir(labelFolder).removeRecursively());
    {
        QFile blocker(labelFolder);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    QStringList asked;
    UI::MessageBoxAnswer const previous = UI::setMessageBoxAnswer([&](QMessageBox& box) {
        asked << box.objectName();
        return int(QMessageBox::Discard);
    });
    session.closeProject();
    UI::setMessageBoxAnswer(previous);
    EXPECT_FALSE(asked.isEmpty());
    EXPECT_EQ(asked.value(0), "saveFailureBox");
    EXPECT_TRUE(hostNames().empty()) << "closing takes the data set's data out of the host even when it could not be saved";
}

TEST_F(DatabaseBrowserTest, ClosingWithASegmentationTakesItsDataOutOfTheHost)
{
    auto session = std::make_unique<DatabaseBrowserSession>(m_host);
    ASSERT_TRUE(session->open(folder(), nullptr));
    ASSERT_TRUE(session->loadByName("scan", true, {}));
    m_host.dataModel().add(hostImage("host's own"));
    session.reset();
    EXPECT_EQ(hostNames(), std::vector<std::string>{"host's own"});
    EXPECT_FALSE(QFileInfo::exists(m_folder + "/lock")) << "the project is closed";
}

class DatabaseBrowserControllerTest : public DatabaseBrowserTest
{
protected:
    void SetUp() override
    {
        DatabaseBrowserTest::SetUp();
        m_host.resize(1000, 601);
    }
};

TEST_F(DatabaseBrowserControllerTest, OpenShowsAFreshWindowEachTimeAndANameLoadsWithoutOne)
{
    DatabaseBrowserAlgorithm algorithm;
    algorithm.projectDirectory = folder();
    algorithm.dataName = "scan";
    DatabaseBrowserController controller(&algorithm);
    controller.init();
    EXPECT_EQ(controller.computeButton()->text(), "Open");
    EXPECT_TRUE(controller.updateRelatedButton()->isHidden());

    controller.computeButton()->click();
    EXPECT_EQ(controller.databaseWindow(), nullptr) << "a name loads without a window";
    EXPECT_EQ(hostNames(), (std::vector<std::string>{"scan", "scan_dadoru", "prior"}));
    Project* project = controller.session()->wrapper()->project();
    controller.computeButton()->click();
    EXPECT_EQ(controller.session()->wrapper()->project(), project) << "the same name again keeps the open project";

    static_cast<SharedImageSet*>(m_host.dataModel().getAll()[2])->setMatrix(shifted(1, 1), 0);
    EXPECT_FALSE(controller.updateRelatedButton()->isHidden());

    algorithm.dataName = "";
    controller.showAlgorithmValues();
    controller.computeButton()->click();
    QPointer<QMainWindow> first = controller.databaseWindow();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(first->height(), 481) << "0.8 of the host's height; the width is at least the browser's own minimum";
    controller.computeButton()->click();
    EXPECT_TRUE(first.isNull()) << "reopening replaces the window";
    ASSERT_NE(controller.databaseView(), nullptr);

    m_host.dataModel().clear();
    controller.databaseView()->annotateCallback(*controller.session()->wrapper()->findData("prior"));
    EXPECT_EQ(hostNames(), (std::vector<std::string>{"prior", "scan", "scan_dadoru"})) << "the related link goes both ways";
}

TEST_F(DatabaseBrowserControllerTest, RecentProjectThatIsGoneOpensNothing)
{
    {
        QSettings settings("Ombrelix", "Ombrelix Dadoru");
        settings.beginWriteArray("recentProjects");
        settings.setArrayIndex(0);
        settings.setValue("name", "Gone");
        settings.setValue("path", m_dir.path() + "/gone");
        settings.endArray();
    }
    DatabaseBrowserAlgorithm algorithm;
    DatabaseBrowserController controller(&algorithm);
    controller.init();
    ASSERT_EQ(controller.recentProjects()->count(), 1);
    EXPECT_EQ(controller.recentProjects()->item(0)->text(), "Gone");
    emit controller.recentProjects()->activated(controller.recentProjects()->model()->index(0, 0));
    EXPECT_EQ(algorithm.projectDirectory.value(), (m_dir.path() + "/gone").toStdString());
    EXPECT_FALSE(controller.session()->isOpen());
    EXPECT_EQ(controller.databaseWindow(), nullptr);
    QSettings("Ombrelix", "Ombrelix Dadoru").remove("recentProjects");
}

}    // namespace
}    // namespace Ombrelix::PluginTest
