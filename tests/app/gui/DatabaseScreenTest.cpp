#include "app/LocalProjectOpening.h"
#include "app/MainView.h"
#include "app/ProjectWindowRules.h"
#include "app/RezudediDeruvu.h"
#include "app/UrlHandler.h"
#include "export/ExportOptions.h"
#include "export/ExportRun.h"
#include "sdk/core/PropertiesIO.h"
#include "database/DatabaseView.h"
#include "model/DataDescriptor.h"
#include "model/DataSet.h"
#include "model/Project.h"
#include "model/ProjectHelpers.h"
#include "model/ProjectSortFilter.h"
#include "model/ThumbnailLoader.h"
#include "widgets/FramedIconAndText.h"
#include "widgets/SmallDisplayWidgets.h"
#include "app/StyleSheets.h"
#include "tests/app/gui/WindowTestSupport.h"
#include "tests/support/KeyTyping.h"
#include "tests/support/SystemInput.h"
#include "tests/support/TestSupport.h"
#include "tests/widgets/gui/Rendering.h"
#include "sdk/core/Log.h"
#include "tests/network/NetworkTestSupport.h"
#include "widgets/TagSelector.h"
#include "widgets/UiHelpers.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QThread>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QScrollBar>
#include <QSlider>
#include <QTableWidget>
#include <QToolButton>
#include <QWidgetAction>
#include <QWheelEvent>

#include <algorithm>
#include <set>

namespace Ombrelix::AppTests {
namespace {

using Dadoru::openLocalProject;

class DatabaseScreenTest : public WindowTest
{
protected:
    void open(bool readOnly = false)
    {
        m_opened = openLocalProject(demo(), readOnly);
        ASSERT_TRUE(m_opened.controller);
        m_view = &m_opened.controller->mainView()->databaseView();
    }

    template <class W>
    W* find(char const* name) const
    {
        auto* widget = m_view->findChild<W*>(name);
        EXPECT_TRUE(widget) << name;
        return widget;
    }

    QString counts() const { return find<QLabel>("LabelNbData")->text(); }

    /// Selects the datasets in the gallery as a user would.
    void select(std::vector<DataDescriptor*> const& datasets)
    {
        m_view->gallery().setSelectedElements(datasets);
        m_view->gallery().elementSelectionChanged.emitSignal();
    }

    /// Opens the demo project in a shown window in the application's own style, as the program shows the screen.
    QMainWindow* openStyled()
    {
        qApp->setStyleSheet(Dadoru::loadApplicationStyleSheet());
        open();
        QMainWindow* window = m_opened.controller->window();
        window->showNormal();
        return window;
    }

    void TearDown() override
    {
        qApp->setStyleSheet(QString());
        WindowTest::TearDown();
    }

    void wheel(QPoint pixelDelta, QPoint angleDelta, Qt::KeyboardModifiers modifiers)
    {
        QWheelEvent event(QPointF(10, 10), QPointF(10, 10), pixelDelta, angleDelta, Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
        QApplication::sendEvent(m_view, &event);
    }

    Dadoru::LocalOpening m_opened;
    Database::DatabaseView* m_view = nullptr;
};

TEST_F(DatabaseScreenTest, FilterBarNarrowsTheGalleryAndTheCounts)
{
    open();
    EXPECT_EQ(counts(), "4 datasets");
    EXPECT_FALSE(find<QToolButton>("Reverse")->icon().isNull());
    auto* text = find<QLineEdit>("TextFilter");
    text->setText("abdomen");
    EXPECT_EQ(counts(), "2/4 datasets");
    QString const validBorder = text->styleSheet();
    EXPECT_EQ(validBorder, "border-color: " + UI::resolveStyleSheetVariable("blue"));
    std::size_t shownTiles = 0;
    for (auto* gallery : m_view->gallery().galleries)
        shownTiles += gallery->elements().size();
    EXPECT_EQ(shownTiles, 2u);

    text->setText("(unclosed");
    EXPECT_EQ(counts(), "0/4 datasets");
    EXPECT_EQ(text->styleSheet(), "border-color: " + UI::resolveStyleSheetVariable("red"));
    auto* overlay = m_view->gallery().findChild<QLabel*>();
    ASSERT_TRUE(overlay);
    EXPECT_EQ(overlay->text(), "Current filter does not match any dataset");

    text->clear();
    EXPECT_TRUE(text->styleSheet().isEmpty());
    find<QComboBox>("CommentFilter")->setCurrentText("With comments");
    EXPECT_EQ(counts(), "1/4 datasets");
    find<QComboBox>("CommentFilter")->setCurrentText("Without comments");
    EXPECT_EQ(counts(), "3/4 datasets");
}

TEST_F(DatabaseScreenTest, TheFilterBoxShowsItsHintAndTypingNeitherSqueezesItNorWidensTheWindow)
{
    open();
    QMainWindow* window = m_opened.controller->window();
    window->showNormal();
    window->resize(window->minimumSizeHint().width(), 800);
    QApplication::processEvents();
    auto* text = find<QLineEdit>("TextFilter");
    int const hint = text->fontMetrics().horizontalAdvance(text->placeholderText());
    EXPECT_GE(text->width(), hint) << "the hint is not cut to \"Fil...\"";
    int const windowWidth = window->width();
    int const minimumWidth = window->minimumSizeHint().width();
    int const boxWidth = text->width();
    TestSupport::typeQuickly(text, "abd");
    QApplication::processEvents();
    EXPECT_EQ(text->text(), "abd");
    EXPECT_EQ(window->width(), windowWidth);
    EXPECT_EQ(window->minimumSizeHint().width(), minimumWidth);
    EXPECT_EQ(text->width(), boxWidth);
    TestSupport::saveRendering(*window, "database-filter-typed");
}

TEST_F(DatabaseScreenTest, TheFilterBarTakesASecondLineOnANarrowScreenAndOneLineOnAWideOne)
{
    QMainWindow* window = openStyled();
    EXPECT_LE(window->minimumSizeHint().width(), 1280) << "the window fits a 1280-pixel screen";
    char const* const controls[] = {"Sort", "Reverse", "GroupComboBox", "TextFilter", "AnnotationFilter", "CommentFilter", "LabelNbData"};
    auto const barLines = [&] {
        std::set<int> tops;
        for (char const* name : controls)
        {
            auto* control = find<QWidget>(name);
            QRect const shown(control->mapTo(window, QPoint(0, 0)), control->size());
            EXPECT_TRUE(window->rect().contains(shown)) << name << " lies inside the window";
            tops.insert(control->parentWidget()->mapTo(window, QPoint(0, 0)).y());
        }
        return tops.size();
    };
    window->resize(1280, 800);
    QApplication::processEvents();
    EXPECT_GE(barLines(), 2u);
    TestSupport::saveRendering(*window, "database-narrow");
    window->resize(2200, 800);
    QApplication::processEvents();
    EXPECT_EQ(barLines(), 1u);
}

TEST_F(DatabaseScreenTest, EveryTileOfTheGalleryFitsInItWithItsName)
{
    QMainWindow* window = openStyled();
    auto* slider = find<QSlider>("ThumbnailSize");
    auto& outer = m_view->gallery();
    auto* grouping = find<QComboBox>("GroupComboBox");
    auto const lastTilesFit = [&] {
        for (auto* gallery : m_view->gallery().galleries)
        {
            if (!gallery->isVisible() || gallery->model()->rowCount() == 0)
                continue;
            QModelIndex const last = gallery->model()->index(gallery->model()->rowCount() - 1, 0);
            QRect const tile = gallery->visualRect(last);
            EXPECT_LE(tile.bottom(), gallery->viewport()->height()) << "the last row's names are cut off";
            EXPECT_LE(tile.right(), gallery->viewport()->width());
            // Scrolled to the end, the last tile and its name lie inside the screen's gallery area.
            outer.verticalScrollBar()->setValue(outer.verticalScrollBar()->maximum());
            QApplication::processEvents();
            QRect const shown(gallery->viewport()->mapTo(outer.viewport(), tile.topLeft()), tile.size());
            EXPECT_LE(shown.bottom(), outer.viewport()->height()) << "the last row's names are behind the bar below";
        }
    };
    for (int const group : {0, grouping->count() - 1})
    {
        for (int const width : {900, 1100, 1300, 1500})
        {
            for (int const size : {slider->minimum(), (slider->minimum() + slider->maximum()) / 2, slider->maximum()})
            {
                SCOPED_TRACE(::testing::Message() << "grouping " << group << ", window width " << width << ", tile size " << size);
                grouping->setCurrentIndex(group);
                window->resize(width, 700);
                slider->setValue(size);
                QApplication::processEvents();
                lastTilesFit();
            }
        }
    }
    TestSupport::saveRendering(*window, "database-gallery");
}

TEST_F(DatabaseScreenTest, GroupingByPatientShowsOneGalleryPerPatient)
{
    open();
    // Galleries are made for the groups in sight: a window tall enough for all three.
    m_opened.controller->window()->resize(1400, 900);
    Project& project = m_opened.controller->mainView()->project();
    ASSERT_EQ(project.descriptors.size(), 4u);
    char const* const patients[] = {"p1|||Anna", "p2|||Ben", "p1|||Anna", ""};
    for (std::size_t i = 0; i < 4; ++i)
        ASSERT_TRUE(project.descriptors[i]->requestGroupingChange({patients[i], "study", "series"}));
    auto* group = find<QComboBox>("GroupComboBox");
    ASSERT_GE(group->findText("Patient"), 1);
    group->setCurrentText("Patient");
    GalleryGrouping::Tree<DataDescriptor> const& tree = m_view->gallery().tree();
    std::vector<std::string> titles;
    for (GalleryGrouping::Line const& line : tree.lines)
        if (line.header)
            titles.push_back(std::string(tree.title(line)));
    std::sort(titles.begin(), titles.end());
    EXPECT_EQ(titles, (std::vector<std::string>{"<Unnamed>", "Anna", "Ben"}));
    std::size_t tiles = 0;
    for (auto* gallery : m_view->gallery().galleries)
        tiles += gallery->elements().size();
    EXPECT_EQ(tiles, 4u);
    EXPECT_EQ(m_view->gallery().galleries.size(), titles.size());
    group->setCurrentText("No grouping");
    EXPECT_EQ(m_view->gallery().galleries.size(), 1u);
}

TEST_F(DatabaseScreenTest, AThousandDatasetsAreBrowsedFilteredGroupedAndOpened)
{
    open();
    Project& project = m_opened.controller->mainView()->project();
    // The demo's four datasets, and 996 more of 249 patients (four each) filed from an archive.
    for (int i = 0; i < 996; ++i)
    {
        ImageMetadata metadata;
        metadata.width = metadata.height = 256;
        metadata.slices = 40 + i % 80;
        metadata.images = metadata.channels = 1;
        metadata.spacing = {0.8, 0.8, 2.0};
        std::string const patient = std::to_string(i / 4);
        metadata.patientName = "Patient " + patient;
        metadata.grouping = {"P" + patient + "|||Patient " + patient, "S" + patient + "|||CT", "X" + std::to_string(i) + "|||Series"};
        DataSource source;
        source.path = "/archive/case" + std::to_string(i) + ".nii.gz";
        project.descriptors.push_back(DataDescriptor::create(project, QString("Archive case %1").arg(i), metadata, source));
    }
    project.descriptorsAdded.emitSignal();
    EXPECT_EQ(counts(), "1000 datasets");

    find<QLineEdit>("TextFilter")->setText("case 99");
    EXPECT_EQ(counts(), "7/1000 datasets") << "case 99 and 990 to 995";
    find<QLineEdit>("TextFilter")->clear();
    find<QComboBox>("GroupComboBox")->setCurrentText("Patient");
    GalleryGrouping::Tree<DataDescriptor> const& tree = m_view->gallery().tree();
    std::size_t const patients = std::size_t(std::count_if(tree.lines.begin(), tree.lines.end(), [](auto const& line) { return line.header; }));
    EXPECT_GE(patients, 250u) << "the generated patients and the demo's";
    EXPECT_LE(patients, 253u);
    EXPECT_LT(m_view->gallery().galleries.size(), 60u) << "galleries are built near the visible area only";
    find<QSlider>("ThumbnailSize")->setValue(0);
    // In the application's style, scrolled to the middle of the groups, for a person to look at.
    qApp->setStyleSheet(Dadoru::loadApplicationStyleSheet());
    m_view->window()->resize(1400, 900);
    m_view->window()->show();
    TestSupport::settleEvents();
    m_view->gallery().verticalScrollBar()->setValue(m_view->gallery().verticalScrollBar()->maximum() / 2);
    TestSupport::settleEvents();
    TestSupport::saveRendering(*m_view->window(), "database-grouped-by-patient");
    qApp->setStyleSheet(QString());
    UI::g_uiStyleVariables.clear();

    DataDescriptor* opened = nullptr;
    for (DataDescriptor* dataset : tree.elements)
        if (!opened && dataset->name == "Abdomen 3D A")
            opened = dataset;
    ASSERT_TRUE(opened);
    select({opened});
    m_view->gallery().activationRequested.emitSignal();
    ASSERT_TRUE(project.currentDataSet);
    EXPECT_EQ(&project.currentDataSet->descriptor, opened);
}

TEST_F(DatabaseScreenTest, HeadlessExportOfTheVisibleDatasetsExportsWhatTheScreenShowed)
{
    open();
    find<QLineEdit>("TextFilter")->setText("abdomen");
    std::size_t shown = 0;
    for (auto* gallery : m_view->gallery().galleries)
        shown += gallery->elements().size();
    ASSERT_EQ(shown, 2u);
    ASSERT_TRUE(m_opened.controller->mainView()->saveProject());
    m_opened = {};

    // The Export screen's saved options, with the screen's visible datasets as the selection.
    Properties options;
    {
        ProjectHelpers::ProjectDB const db = ProjectHelpers::readProjectDB(ProjectHelpers::readRootProperties(demo()));
        Export::ExportOptions visible;
        visible.configure(db.uiSettings.subProperties("export"));
        visible.filtering.selection = Export::ExportOptions::FilteringOptions::VisibleDatasets;
        visible.configuration(&options);
    }
    QString const optionsFile = m_dir.path() + "/visible.xml";
    ASSERT_TRUE(PropertiesIO::saveToXML(options, optionsFile.toStdString()));
    Export::ExportDataResult const result =
        Dadoru::RezudediDeruvu::exportData(demo().toStdString(), optionsFile.toStdString(), (m_dir.path() + "/out").toStdString(), false);
    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.exportedCount, 2);
    EXPECT_EQ(result.failedCount, 0);
}

TEST_F(DatabaseScreenTest, CtrlWheelChangesTheTileSize)
{
    open();
    // Wide enough for the largest tile: a narrower gallery shows its tiles smaller.
    QMainWindow* window = m_opened.controller->window();
    window->resize(1900, 1000);
    window->show();
    QApplication::processEvents();
    auto* slider = find<QSlider>("ThumbnailSize");
    EXPECT_EQ(m_view->thumbnailSize(), 350);
    wheel({}, {0, 120}, Qt::ControlModifier);
    EXPECT_EQ(slider->value(), 51);
    wheel({0, 7}, {0, 120}, Qt::ControlModifier);
    EXPECT_EQ(slider->value(), 58);
    wheel({}, {0, 120}, Qt::ControlModifier | Qt::ShiftModifier);
    wheel({}, {0, 120}, Qt::NoModifier);
    EXPECT_EQ(slider->value(), 58);
    wheel({0, 500}, {}, Qt::ControlModifier);
    EXPECT_EQ(m_view->thumbnailSize(), 600);
    EXPECT_EQ(m_view->gallery().galleries.front()->tileWidth, 600);
}

TEST_F(DatabaseScreenTest, DoubleClickOpensTheDatasetOnTheAnnotationScreen)
{
    open();
    Dadoru::MainView& window = *m_opened.controller->mainView();
    window.resize(1600, 1000);
    window.show();
    // Small tiles name their dataset in the tool tip that floats over the tile the pointer rests on.
    find<QSlider>("ThumbnailSize")->setValue(0);
    QApplication::processEvents();
    GalleryWidget<DataDescriptor>& gallery = *m_view->gallery().galleries.front();
    DataDescriptor* const first = gallery.elements().front();
    auto const shownTooltips = [&window, first] {
        int shown = 0;
        for (FramedIconAndText const* tooltip : window.window()->findChildren<FramedIconAndText*>())
            shown += tooltip->isVisible() && tooltip->text().startsWith(first->name);
        return shown;
    };
    QPoint const tile = gallery.visualRect(gallery.model()->index(0, 0)).center();
    QHoverEvent hover(QEvent::HoverMove, tile, QPoint(-1, -1));
    QApplication::sendEvent(gallery.viewport(), &hover);
    QHelpEvent help(QEvent::ToolTip, tile, gallery.viewport()->mapToGlobal(tile));
    QApplication::sendEvent(gallery.viewport(), &help);
    ASSERT_TRUE(TestSupport::eventually([&] { return shownTooltips() == 1; }));
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease})
    {
        QMouseEvent event(type, tile, gallery.viewport()->mapToGlobal(tile), Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(gallery.viewport(), &event);
    }
    Project const& project = window.project();
    ASSERT_TRUE(project.currentDataSet);
    EXPECT_EQ(&project.currentDataSet->descriptor, first);
    EXPECT_EQ(window.currentScreen(), Dadoru::ProjectWindow::Annotation);
    EXPECT_EQ(window.findChild<QLabel*>("ImageName")->text(), first->name);
    QApplication::processEvents();
    EXPECT_EQ(shownTooltips(), 0) << "the tool tip went with the gallery it belongs to";
}

TEST_F(DatabaseScreenTest, SettingsSurviveReopeningAndBadValuesAreIgnored)
{
    open();
    find<QLineEdit>("TextFilter")->setText("abdomen");
    find<QComboBox>("CommentFilter")->setCurrentIndex(1);
    find<QSlider>("ThumbnailSize")->setValue(10);
    ASSERT_TRUE(m_opened.controller->mainView()->saveProject());
    m_opened = {};

    open();
    EXPECT_EQ(find<QLineEdit>("TextFilter")->text(), "abdomen");
    EXPECT_EQ(find<QComboBox>("CommentFilter")->currentIndex(), 1);
    EXPECT_EQ(m_view->thumbnailSize(), 150);

    Properties bad;
    bad.setParam("sortMode", 99);
    bad.setParam("thumbnailSize", 601);
    bad.setParam("commentFilter", 7);
    m_view->configure(&bad);
    EXPECT_EQ(find<QComboBox>("Sort")->currentIndex(), 0);
    EXPECT_EQ(m_view->thumbnailSize(), 150);
    // No current comment choice filters like "All comments".
    EXPECT_EQ(counts(), "2/4 datasets");
    bad.setParam("thumbnailSize", 352);
    m_view->configure(&bad);
    EXPECT_EQ(m_view->thumbnailSize(), 350);
}

TEST_F(DatabaseScreenTest, ContextMenuCommandsFollowTheRules)
{
    open();
    select({m_view->gallery().galleries.front()->elements().front()});
    QMenu* menu = m_view->buildContextMenu();
    auto action = [menu](QString const& text) -> QAction* {
        for (QAction* a : menu->actions())
            if (a->text() == text)
                return a;
        return nullptr;
    };
    ASSERT_TRUE(action("Annotate"));
    EXPECT_TRUE(action("Annotate")->isEnabled());
    ASSERT_TRUE(action("Delete"));
    EXPECT_TRUE(action("Delete")->isVisible());
    // Only remote projects have share links.
    EXPECT_FALSE(action("Copy share link"));
    delete menu;
}

// A click anywhere on a tile of a freshly opened window selects it, through the window system as a user clicks: the
// centre too, where the gallery's message (empty while it has nothing to say) lies.
TEST_F(DatabaseScreenTest, AClickAnywhereOnATileSelectsIt)
{
    QMainWindow* window = openStyled();
    window->resize(1192, 602);
    QApplication::processEvents();
    GalleryWidget<DataDescriptor>& gallery = *m_view->gallery().galleries.front();
    QRect const tile = gallery.visualRect(gallery.model()->index(0, 0));
    for (QPoint const& at : {tile.center(), tile.topLeft() + QPoint(20, 20), tile.bottomRight() - QPoint(20, 40)})
    {
        select({});
        QPoint const inWindow = gallery.viewport()->mapTo(window, at);
        TestSupport::systemMouse(window->windowHandle(), QEvent::MouseButtonPress, inWindow, Qt::LeftButton, Qt::LeftButton);
        TestSupport::systemMouse(window->windowHandle(), QEvent::MouseButtonRelease, inWindow, Qt::LeftButton, Qt::NoButton);
        EXPECT_EQ(m_view->gallery().selection(), std::vector<DataDescriptor*>{gallery.elements().front()})
            << "a click at " << at.x() << ", " << at.y() << " of a tile of " << tile.width() << " x " << tile.height();
    }
}

// Right-clicks as a user makes them: a press on the viewport, then the context-menu event the platform sends.
TEST_F(DatabaseScreenTest, NoMenuOpensWithoutASelection)
{
    open();
    QWidget* window = m_view->window();
    window->resize(1200, 800);
    window->show();
    QApplication::processEvents();
    GalleryWidget<DataDescriptor>& gallery = *m_view->gallery().galleries.front();
    auto rightClick = [&gallery](QPoint const& at) {
        QPoint const global = gallery.viewport()->mapToGlobal(at);
        QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::RightButton, Qt::RightButton, Qt::NoModifier);
        QApplication::sendEvent(gallery.viewport(), &press);
        QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::RightButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(gallery.viewport(), &release);
        QContextMenuEvent menu(QContextMenuEvent::Mouse, at, global);
        QApplication::sendEvent(gallery.viewport(), &menu);
        QApplication::processEvents();
        auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        bool const opened = popup != nullptr;
        if (popup)
            popup->close();
        return opened;
    };
    select({});
    EXPECT_FALSE(rightClick(QPoint(gallery.viewport()->width() - 2, gallery.viewport()->height() - 2))) << "a menu without a selection";
    EXPECT_TRUE(m_view->gallery().selection().empty());

    // On a display shared with other programs a popup may lose its pointer grab to one of them and close at once: the
    // right-click is made again then.
    QPoint const onTile = gallery.visualRect(gallery.model()->index(0, 0)).center();
    bool opened = false;
    for (int attempt = 0; attempt < 3 && !opened; ++attempt)
        opened = rightClick(onTile);
    EXPECT_TRUE(opened) << "a right-click on a tile selects it and opens the menu";
    EXPECT_EQ(m_view->gallery().selection(), std::vector<DataDescriptor*>{gallery.elements().front()});
}

// Adding to or removing from the loaded dataset's related data repaints the tiles of the selection (they show the
// link) and the next menu offers the opposite command.
TEST_F(DatabaseScreenTest, RelatedDataCommandsRepaintTheSelectedTiles)
{
    open();
    Dadoru::MainView& window = *m_opened.controller->mainView();
    m_view->window()->resize(1400, 900);
    m_view->window()->show();
    GalleryWidget<DataDescriptor>& gallery = *m_view->gallery().galleries.front();
    ASSERT_GE(gallery.elements().size(), 2u);
    DataDescriptor* const loaded = gallery.elements()[0];
    DataDescriptor* const other = gallery.elements()[1];
    ASSERT_EQ(loaded->imageMetadata.slices > 1, other->imageMetadata.slices > 1) << "the first two tiles are alike";
    m_view->annotateCallback(*loaded);
    ASSERT_TRUE(window.project().currentDataSet);
    window.switchToGallery();
    select({other});
    TestSupport::settleEvents();

    std::vector<QRect> repainted;
    UI::LambdaFilter recorder(gallery.viewport(), [&](QObject*, QEvent* event) {
        if (event->type() == QEvent::Paint)
            repainted.push_back(static_cast<QPaintEvent*>(event)->rect());
        return false;
    });
    QRect const tile = gallery.visualRect(gallery.model()->index(1, 0));
    for (QString const command : {"Add to Related Data", "Remove from Related Data"})
    {
        std::unique_ptr<QMenu> menu(m_view->buildContextMenu());
        QAction* chosen = nullptr;
        for (QAction* action : menu->actions())
            if (action->text() == command)
                chosen = action;
        ASSERT_TRUE(chosen && chosen->isVisible()) << command.toStdString();
        TestSupport::settleEvents();
        repainted.clear();
        chosen->trigger();
        for (int round = 0; round < 8; ++round)
        {
            QThread::msleep(25);
            QApplication::processEvents();
        }
        EXPECT_TRUE(std::any_of(repainted.begin(), repainted.end(), [&tile](QRect const& r) { return r.contains(tile); }))
            << command.toStdString() << ": the selected tile was not repainted";
    }
    EXPECT_TRUE(loaded->relatedData.empty());
}

// A context-menu event on the screen itself (outside the gallery, which has its own menu) is only logged.
TEST_F(DatabaseScreenTest, ContextMenuEventOfTheScreenIsOnlyLogged)
{
    open();
    Testing::LogCapture log;
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), m_view->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(m_view, &event);
    EXPECT_EQ(log.lines(Log::Info), std::vector<std::string>{"Context Menu"});
    EXPECT_FALSE(QApplication::activePopupWidget()) << "no menu opens";
}

// A tool-tip request over a tile repaints that tile alone (tiles draw their own tool tip); over empty room nothing.
TEST_F(DatabaseScreenTest, ToolTipRequestRepaintsTheTileUnderIt)
{
    open();
    QWidget* window = m_view->window();
    window->resize(1200, 800);
    window->show();
    QApplication::processEvents();
    GalleryWidget<DataDescriptor>* list = m_view->gallery().galleries.front();
    ASSERT_GE(list->elements().size(), 2u);
    QWidget* viewport = list->viewport();
    std::vector<QRect> repainted;
    UI::LambdaFilter recorder(viewport, [&](QObject*, QEvent* event) {
        if (event->type() == QEvent::Paint)
            repainted.push_back(static_cast<QPaintEvent*>(event)->rect());
        return false;
    });
    // Thumbnails arrive from the loader's thread at any time and repaint their tiles, in the same paint as the tool
    // tip's when they come together: a request during which one arrived is made again. Counted through a connection
    // queued like the gallery's own, so that an arrival counts exactly when its repaint can have happened.
    int arrivals = 0;
    QObject::connect(&m_view->thumbnailLoader(), &ThumbnailLoader::thumbnailLoaded, viewport, [&arrivals] { ++arrivals; }, Qt::QueuedConnection);
    auto requestToolTipAt = [&](QPoint const& at) {
        for (int attempt = 0; attempt < 100; ++attempt)
        {
            QApplication::processEvents();
            repainted.clear();
            int const before = arrivals;
            QHelpEvent help(QEvent::ToolTip, at, viewport->mapToGlobal(at));
            QApplication::sendEvent(viewport, &help);
            QApplication::processEvents();
            if (arrivals == before)
                return;
            QThread::msleep(25);
        }
        ADD_FAILURE() << "thumbnails kept arriving";
    };

    // On a display another window uncovering the gallery (the window's own first showing, the last tool tip going,
    // another program's window on a shared display) repaints it now and then, within a request's paint or beside it:
    // a request is made again then. A request that repaints more than it should does so every time.
    QRect const tile = list->visualRect(list->model()->index(1, 0));
    QRect const otherTile = list->visualRect(list->model()->index(0, 0));
    bool onlyTheTile = false;
    for (int attempt = 0; attempt < 3 && !onlyTheTile; ++attempt)
    {
        requestToolTipAt(tile.center());
        // Only the visible part of the tile is painted (on a display, the window may cut the lower row off).
        onlyTheTile = repainted.size() == 1u && repainted.front().contains(tile.intersected(viewport->visibleRegion().boundingRect()))
                      && !repainted.front().contains(otherTile);
    }
    EXPECT_TRUE(onlyTheTile) << "the request did not repaint the tile under the pointer alone";

    bool repaintedEachTime = true;
    for (int attempt = 0; attempt < 3 && repaintedEachTime; ++attempt)
    {
        requestToolTipAt(QPoint(viewport->width() - 2, viewport->height() - 2));
        repaintedEachTime = !repainted.empty();
    }
    EXPECT_FALSE(repaintedEachTime) << "a request where no tile lies repainted the gallery";
}

TEST_F(DatabaseScreenTest, TagEntriesSetEveryKindOfValueOnTheSelectionAndLockedTagsOfferNone)
{
    open();
    GalleryWidget<DataDescriptor>& gallery = *m_view->gallery().galleries.front();
    std::vector<DataDescriptor*> const both{gallery.elements()[0], gallery.elements()[1]};
    select(both);
    std::unique_ptr<QMenu> menu(m_view->buildContextMenu());
    auto submenu = [&menu](QString const& text) -> QMenu* {
        for (QAction* a : menu->actions())
            if (a->text() == text && a->data() == "TAG_ACTION")
                return a->menu();
        return nullptr;
    };
    QMenu* score = submenu("Score");
    ASSERT_TRUE(score);
    EXPECT_FALSE(score->menuAction()->icon().isNull());
    ASSERT_EQ(score->actions().size(), 2);
    auto* field = qobject_cast<QDoubleSpinBox*>(static_cast<QWidgetAction*>(score->actions()[0])->defaultWidget());
    ASSERT_TRUE(field);
    EXPECT_EQ(field->value(), 0.0);
    EXPECT_EQ(field->minimum(), -1000000.0);
    EXPECT_EQ(field->maximum(), 1000000.0);
    field->setValue(2.5);
    EXPECT_EQ(score->actions()[1]->text(), "Apply");
    score->actions()[1]->trigger();
    submenu("Quality")->actions()[2]->trigger();
    for (DataDescriptor const* dataset : both)
    {
        EXPECT_EQ(dataset->tagValues.getFloat(2), 2.5f) << dataset->name.toStdString();
        EXPECT_EQ(dataset->tagValues.getEnum(1), 2u) << dataset->name.toStdString();
    }

    // A locked tag: its entry is there, disabled, with nothing to choose.
    std::vector<TagType> tags = m_opened.controller->mainView()->project().tagSystem().tagTypes();
    tags[0].locked = true;
    ASSERT_TRUE(m_opened.controller->mainView()->project().tagSystem().defineNewTags(tags));
    menu.reset(m_view->buildContextMenu());
    ASSERT_TRUE(submenu("Reviewed"));
    EXPECT_FALSE(submenu("Reviewed")->menuAction()->isEnabled());
    EXPECT_TRUE(submenu("Reviewed")->actions().isEmpty());
}

TEST_F(DatabaseScreenTest, ThePreviewKeepsTheImageWhenTheDatasetsLabelMapThumbnailArrives)
{
    open();
    Project& project = m_opened.controller->mainView()->project();
    ProjectSortFilter sortFilter(project);
    ThumbnailLoader loader(64, false);
    Database::DatabaseView view(project, sortFilter, loader);
    DataDescriptor* dataset = nullptr;
    for (auto const& descriptor : project.descriptors)
        if (descriptor->pixelwise(0) && QFileInfo::exists(descriptor->pixelwise(0)->thumbnailPath()))
            dataset = descriptor.get();
    ASSERT_TRUE(dataset) << "the demo has a dataset with a label map";
    view.gallery().setSelectedElements({dataset});
    view.gallery().elementSelectionChanged.emitSignal();

    auto* preview = static_cast<AutoStretchImage*>(view.findChild<QLabel*>("previewImage"));
    ASSERT_TRUE(preview);
    ASSERT_TRUE(TestSupport::eventually([&] { return !preview->image().isNull(); }));
    QImage const shown = preview->image();
    EXPECT_EQ(shown.size(), QImage(dataset->thumbnailPath()).size());

    // The gallery asks for the label map's thumbnail of the same dataset; its arrival leaves the image in the panel.
    QString const labelMapThumbnail = dataset->pixelwise(0)->thumbnailPath();
    (void)loader.getThumbnail(labelMapThumbnail, dataset->id, true, ThumbnailLoader::LoadNext);
    ASSERT_TRUE(TestSupport::eventually([&] { return preview->image().size() != shown.size() || loader.getThumbnail(labelMapThumbnail, dataset->id, true, ThumbnailLoader::DoNotQueue); }));
    QApplication::processEvents();
    ASSERT_NE(QImage(labelMapThumbnail).size(), shown.size());
    EXPECT_EQ(preview->image().size(), shown.size()) << "the label map's thumbnail took the image's place";
}

TEST_F(DatabaseScreenTest, PreviewOffersTheLicenceByNameAndTheTagEditorWithTheirEditability)
{
    open();
    Project& project = m_opened.controller->mainView()->project();
    GalleryWidget<DataDescriptor>& gallery = *m_view->gallery().galleries.front();
    DataDescriptor* const first = gallery.elements()[0];
    select({first});

    auto* licence = find<QComboBox>("PreviewLicenseBox");
    ASSERT_TRUE(licence);
    EXPECT_EQ(licence->count(), 2);
    EXPECT_EQ(licence->itemText(1), "CC BY 4.0");
    EXPECT_EQ(licence->currentIndex(), first->datasetLicenseId().isEmpty() ? 0 : 1);
    licence->setCurrentIndex(1);
    EXPECT_EQ(first->datasetLicenseId(), project.datasetLicenses.definedLicenses().front().id);
    licence->setCurrentIndex(0);
    EXPECT_TRUE(first->datasetLicenseId().isEmpty()) << "None clears the licence";
    QWheelEvent turn(QPointF(5, 5), licence->mapToGlobal(QPoint(5, 5)), {}, QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(licence, &turn);
    EXPECT_EQ(licence->currentIndex(), 0) << "the wheel never changes the licence";

    auto* tags = find<TagSelector>("PreviewTagSelector");
    ASSERT_TRUE(tags);
    EXPECT_FALSE(tags->isReadOnly());
    emit tags->changed(2, TagType::Float, TagValue::fromFloat(7.25f));
    EXPECT_EQ(first->tagValues.getFloat(2), 7.25f);

    // Two selected: the first is shown, neither its licence nor its tags can be changed.
    select({first, gallery.elements()[1]});
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    licence = find<QComboBox>("PreviewLicenseBox");
    tags = find<TagSelector>("PreviewTagSelector");
    EXPECT_FALSE(licence->isEnabled());
    EXPECT_EQ(licence->toolTip(), "License cannot be changed with a multiple selection");
    EXPECT_TRUE(tags->isReadOnly());
    EXPECT_EQ(tags->toolTip(), "Tags cannot be changed with a multiple selection");
    EXPECT_EQ(find<QTableWidget>("PreviewTable")->item(0, 1)->text(), first->name);
}

TEST_F(DatabaseScreenTest, ReadOnlyProjectTakesNoDropsAndDropsOfWebUrlsImportNothing)
{
    open(true);
    QMimeData data;
    data.setUrls({QUrl("https://example.org/image.nii")});
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(m_view, &enter);
    EXPECT_FALSE(enter.isAccepted());
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(m_view, &drop);
    EXPECT_TRUE(boxes().empty());
    m_opened = {};

    open();
    QApplication::sendEvent(m_view, &enter);
    EXPECT_TRUE(enter.isAccepted());
    std::size_t const before = m_opened.controller->mainView()->project().descriptors.size();
    QApplication::sendEvent(m_view, &drop);
    ASSERT_GE(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].text, "Do you want to make a copy of the data in the project folder?");
    EXPECT_EQ(m_opened.controller->mainView()->project().descriptors.size(), before);
}

TEST_F(DatabaseScreenTest, AddButtonSitsOnTheGalleryOfWritableProjectsAndOpensTheImportDialog)
{
    open(true);
    EXPECT_FALSE(m_view->gallery().findChild<QPushButton*>("AddDataButton"));
    m_opened = {};

    open();
    auto* add = m_view->gallery().findChild<QPushButton*>("AddDataButton");
    ASSERT_TRUE(add);
    EXPECT_TRUE(add->isEnabled());
    std::vector<QString> asked;
    auto const previous = QtHelpers::answerDialogsOfKind(QtHelpers::DialogRequest::Kind::Dialog, [&asked](QtHelpers::DialogRequest const& request) {
        asked.push_back(request.key);
        QtHelpers::DialogAnswer cancelled;
        cancelled.code = QDialog::Rejected;
        return std::optional<QtHelpers::DialogAnswer>(cancelled);
    });
    std::size_t const before = m_opened.controller->mainView()->project().descriptors.size();
    add->click();
    QtHelpers::setDialogAnswerer(previous);
    EXPECT_EQ(asked, std::vector<QString>{"ImportDialog"});
    EXPECT_EQ(m_opened.controller->mainView()->project().descriptors.size(), before);
}

}    // namespace
}    // namespace Ombrelix::AppTests
