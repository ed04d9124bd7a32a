// The panels of the project window as a user meets them on the demo project: the wheel passing over the tool pages,
// the settings dialog and the Export screen, and the display state a tool borrows while it is chosen.
#include "annotation/AnnotationForm.h"
#include "annotation/AnnotationView.h"
#include "annotation/ImportAction.h"
#include "app/LocalProjectOpening.h"
#include "app/MainView.h"
#include "app/StyleSheets.h"
#include "database/DatabaseView.h"
#include "model/DataDescriptor.h"
#include "model/Project.h"
#include "segmentation/ConnectedComponentsAction.h"
#include "export/gui/ExportView.h"
#include "sdk/gl/TextRenderer.h"
#include "sdk/qt/DialogSeam.h"
#include "sdk/view/QtDisplayWidget.h"
#include "sdk/view/RadiologyDisplay.h"
#include "tests/app/gui/WindowTestSupport.h"
#include "tests/support/KeyTyping.h"
#include "tests/support/SystemInput.h"
#include "tests/support/TestSupport.h"
#include "tests/widgets/gui/Rendering.h"
#include "tools/AnnotationAction.h"
#include "tools/AnnotationPanel.h"
#include "tools/GeometricAnnotationsAction.h"
#include "tools/LabelStatisticsWidget.h"
#include "tools/ToolListWidgets.h"
#include "widgets/ElidedLabel.h"
#include "widgets/LabelSelector.h"
#include "widgets/UiHelpers.h"
#include "widgets/WheelGuard.h"

#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPointer>
#include <QProgressBar>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QSplitter>
#include <QStackedWidget>

#include <algorithm>
#include <memory>

namespace Ombrelix::AppTests {
namespace {

using Dadoru::openLocalProject;

/// What a control shows: the wheel must leave it as it is.
QString shownValue(QWidget const& control)
{
    if (auto const* spinBox = qobject_cast<QAbstractSpinBox const*>(&control))
        return spinBox->text();
    if (auto const* slider = qobject_cast<QAbstractSlider const*>(&control))
        return QString::number(slider->value());
    if (auto const* comboBox = qobject_cast<QComboBox const*>(&control))
        return comboBox->currentText();
    return {};
}

/// A click of the left button in the middle of the widget.
void click(QWidget& widget)
{
    QPointF const centre = QRectF(widget.rect()).center();
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease})
    {
        QMouseEvent event(type, centre, widget.mapToGlobal(centre.toPoint()), Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&widget, &event);
    }
}

/// One notch of the wheel over the middle of the widget, down or up, through its window as the mouse turns it.
void turnWheel(QWidget& widget, bool down)
{
    TestSupport::systemWheel(&widget, widget.rect().center(), down ? -1 : 1);
}

/// Scrolls the panels around the control until the pointer can be over it.
void bringIntoSight(QWidget& control)
{
    for (QWidget* parent = control.parentWidget(); parent; parent = parent->parentWidget())
        if (auto* area = qobject_cast<QScrollArea*>(parent))
            area->ensureWidgetVisible(&control);
}

/// The shown spin boxes, sliders and combo boxes under `root` whose value the wheel changed although none of them
/// had the focus, each with its value before and after.
QStringList controlsTheWheelChanged(QWidget& root, QString const& where)
{
    QStringList changed;
    // The window under the mouse is the active one: a control given the focus there has it.
    QApplication::setActiveWindow(root.window());
    // A change the wheel makes may rebuild part of the page: the controls are followed by guarded pointers.
    QList<QPointer<QWidget>> controls;
    for (QWidget* control : root.findChildren<QWidget*>())
        controls << control;
    for (QPointer<QWidget> const& control : controls)
    {
        if (!control)
            continue;
        bool const valued = qobject_cast<QAbstractSpinBox*>(control) || qobject_cast<QComboBox*>(control) ||
                            (qobject_cast<QAbstractSlider*>(control) && !qobject_cast<QScrollBar*>(control));
        if (!valued || !control->isVisible() || !control->isEnabled())
            continue;
        if (QWidget* focused = QApplication::focusWidget())
            focused->clearFocus();
        bringIntoSight(*control);
        QString const className = control->metaObject()->className();
        QString const before = shownValue(*control);
        for (bool const down : {true, true, false})
            if (control)
                turnWheel(*control, down);
        if (!control)
            changed << QString("%1: a %2 was replaced under the wheel").arg(where, className);
        else if (shownValue(*control) != before)
            changed << QString("%1: %2 %3 (%4 -> %5)").arg(where, className, control->objectName(), before, shownValue(*control));
    }
    return changed;
}

/// The rows of the table from `first` on that are wholly in sight, and those it shows at all (not hidden).
std::pair<int, int> rowsInSight(QTableView const& table, int first)
{
    int inSight = 0;
    int shown = 0;
    for (int row = first; row < table.model()->rowCount(); ++row)
    {
        if (table.isRowHidden(row))
            continue;
        ++shown;
        int const top = table.rowViewportPosition(row);
        inSight += top >= 0 && top + table.rowHeight(row) <= table.viewport()->height();
    }
    return {inSight, shown};
}

/// The label lists and statistics tables of the page that show fewer than five rows (or fewer than all they have).
QStringList squeezedLists(QWidget& page, QString const& where)
{
    QStringList squeezed;
    for (QTableView* table : page.findChildren<QTableView*>())
    {
        bool const statistics = dynamic_cast<LabelStatisticsWidget*>(table->parentWidget());
        if (!(statistics || qobject_cast<LabelSelector*>(table)) || !table->isVisible())
            continue;
        // A statistics table's first row is its heading: the labels are below it.
        auto const [inSight, shown] = rowsInSight(*table, statistics ? 1 : 0);
        if (inSight < std::min(shown, UI::rowsKeptInSight))
            squeezed << QString("%1: %2 of %3 rows in sight").arg(where).arg(inSight).arg(shown);
    }
    return squeezed;
}

/// Where `control` lies and what the window and the scroll areas around it show, when it is not wholly in sight;
/// empty when it is.
QString outOfSight(QWidget& window, QWidget& control)
{
    QRect const onWindow(control.mapTo(&window, QPoint(0, 0)), control.size());
    QRect shown = window.rect();
    for (QWidget* parent = control.parentWidget(); parent; parent = parent->parentWidget())
        if (auto* area = qobject_cast<QScrollArea*>(parent))
            shown &= QRect(area->viewport()->mapTo(&window, QPoint(0, 0)), area->viewport()->size());
    if (shown.contains(onWindow))
        return {};
    return QString("at %1..%2, the page shows %3..%4").arg(onWindow.top()).arg(onWindow.bottom()).arg(shown.top()).arg(shown.bottom());
}

/// The project window's Export screen. Its class has no meta-object of its own, so `findChild` would take any widget.
Export::ExportView& exportScreen(Dadoru::MainView& view)
{
    for (QWidget* widget : view.findChildren<QWidget*>())
        if (auto* screen = dynamic_cast<Export::ExportView*>(widget))
            return *screen;
    throw std::runtime_error("the project window has no Export screen");
}

class ToolPagesTest : public WindowTest
{
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        m_guard = UI::WheelGuard::install(*qApp);
    }
    void TearDown() override
    {
        delete m_guard;
        WindowTest::TearDown();
    }

    /// The demo project's window, 1366 x 768 as on a laptop, on the Annotation screen with its first dataset; a
    /// window opened before is closed first.
    Dadoru::MainView& openFirstDataset()
    {
        m_opened.controller.reset();
        m_opened.lock.reset();
        m_opened = openLocalProject(demo(), false);
        EXPECT_TRUE(m_opened.controller);
        Dadoru::MainView& view = *m_opened.controller->mainView();
        QMainWindow& window = *m_opened.controller->window();
        window.resize(1366, 768);
        window.show();
        QApplication::setActiveWindow(&window);
        view.databaseView().annotateCallback(*view.project().descriptors.front());
        QCoreApplication::processEvents();
        return view;
    }

    /// Chooses the tool in the tool list as the user does: a click opens the list, the arrow keys go to the tool's
    /// row, Return takes it.
    static void chooseTool(Dadoru::MainView& view, QString const& text)
    {
        FatDropdown& dropdown = *view.annotationView().panel().dropdown();
        int const row = dropdown.findText(text);
        ASSERT_GE(row, 0) << text.toStdString();
        click(dropdown);
        QAbstractItemView& list = *dropdown.view();
        ASSERT_TRUE(list.isVisible());
        for (int step = 0; step < dropdown.count() && list.currentIndex().row() != row; ++step)
            TestSupport::pressKeyOn(&list, list.currentIndex().row() < row ? Qt::Key_Down : Qt::Key_Up);
        TestSupport::pressKeyOn(&list, Qt::Key_Return);
        QCoreApplication::processEvents();
    }
    static QString currentTool(Dadoru::MainView const& view)
    {
        AnnotationPanel const& panel = view.annotationView().panel();
        return panel.actions()[std::size_t(panel.currentAction())].text;
    }
    /// The label map's opacities on the screen, 2D and 3D, in percent.
    static std::pair<int, int> opacities(Dadoru::MainView const& view)
    {
        Ui_Annotation const& form = view.annotationView().form();
        return {form.LabelOpacitySlider2D->value(), form.LabelOpacitySlider3D->value()};
    }

    UI::WheelGuard* m_guard = nullptr;
    Dadoru::LocalOpening m_opened;
};

// The Import tool hides the label map behind its preview while it is chosen; leaving it gives the opacities back,
// and a project saved meanwhile keeps the user's opacities, not the hidden ones.
TEST_F(ToolPagesTest, LeavingImportGivesTheLabelOpacityBack)
{
    Dadoru::MainView& view = openFirstDataset();
    std::pair<int, int> const chosen = opacities(view);
    ASSERT_GT(chosen.first, 0);
    ASSERT_GT(chosen.second, 0);
    chooseTool(view, "Import");
    ASSERT_EQ(currentTool(view), "Import");
    EXPECT_EQ(opacities(view), std::make_pair(0, 0)) << "only the preview shows labels";
    click(*view.findChild<QPushButton*>("SaveProject"));
    chooseTool(view, "Brush");
    EXPECT_EQ(opacities(view), chosen);

    chooseTool(view, "Import");
    ASSERT_EQ(currentTool(view), "Import");
    click(*view.findChild<QPushButton*>("CloseProject"));
    ASSERT_TRUE(m_opened.controller->returnToSelection());
    Dadoru::MainView& reopened = openFirstDataset();
    EXPECT_NE(currentTool(reopened), "Import");
    EXPECT_EQ(opacities(reopened), chosen) << "after the project was closed with Import chosen";
}

// Scrolling a panel with the wheel passes over its controls: none of them may change unless the user chose it.
TEST_F(ToolPagesTest, TheWheelChangesOnlyTheControlWithTheFocus)
{
    Dadoru::MainView& view = openFirstDataset();
    AnnotationPanel& panel = view.annotationView().panel();
    QStringList changed;
    for (int row = 0; row < panel.dropdown()->count(); ++row)
    {
        panel.dropdown()->setCurrentIndex(row);
        QCoreApplication::processEvents();
        changed << controlsTheWheelChanged(*panel.stack()->currentWidget(), panel.dropdown()->itemText(row));
    }

    // The page goes on scrolling under the pointer; the control the user clicked takes the wheel.
    chooseTool(view, "Refine");
    auto* page = qobject_cast<QScrollArea*>(panel.stack()->currentWidget());
    ASSERT_TRUE(page);
    auto* filterSize = page->findChild<QSpinBox*>("KernelSizeSpinBox");
    ASSERT_TRUE(filterSize && filterSize->isEnabled());
    page->widget()->setMinimumHeight(page->viewport()->height() + 400);
    QCoreApplication::processEvents();
    int const scrolled = page->verticalScrollBar()->value();
    turnWheel(*filterSize, true);
    EXPECT_GT(page->verticalScrollBar()->value(), scrolled) << "the page scrolls when the wheel passes over a control";
    // A click gives the focus on a real display; a sent one does not move it.
    QApplication::setActiveWindow(filterSize->window());
    filterSize->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(filterSize->hasFocus());
    int const chosen = filterSize->value();
    turnWheel(*filterSize, false);
    EXPECT_EQ(filterSize->value(), chosen + 1) << "the focused control takes the wheel";

    view.switchToExport();
    QCoreApplication::processEvents();
    changed << controlsTheWheelChanged(exportScreen(view), "Export");

    m_boxAnswer = nullptr;
    QtHelpers::setDialogAnswerer([&changed](QtHelpers::DialogRequest const& request) -> std::optional<QtHelpers::DialogAnswer> {
        if (request.kind != QtHelpers::DialogRequest::Kind::Dialog)
            return QtHelpers::DialogAnswer{};
        request.widget->resize(1000, 700);
        request.widget->show();
        auto* pages = request.widget->findChild<QStackedWidget*>("ProjectOrApplication");
        for (int index = 0; pages && index < pages->count(); ++index)
        {
            pages->setCurrentIndex(index);
            QCoreApplication::processEvents();
            changed << controlsTheWheelChanged(*pages->currentWidget(), "Settings page " + QString::number(index));
        }
        request.widget->hide();
        QtHelpers::DialogAnswer answer;
        answer.code = QDialog::Rejected;
        return answer;
    });
    view.findChild<QPushButton*>("Settings")->click();
    EXPECT_TRUE(changed.isEmpty()) << changed.join("\n").toStdString();
}

// On a laptop screen every tool page keeps its label lists readable, scrolling the page instead of squeezing them,
// and at the panel's smallest width no text on a page is cut. The pages are saved as "tool-page-<tool>.png" in
// $OMBRELIX_RENDER_DIR for a person to look at.
TEST_F(ToolPagesTest, PagesAtTheirSmallestKeepListsAndTextsWhole)
{
    qApp->setStyleSheet(Dadoru::loadApplicationStyleSheet());
    Dadoru::MainView& view = openFirstDataset();
    auto* splitter = view.annotationView().findChild<QSplitter*>("AnnotationPanelSplitter");
    ASSERT_TRUE(splitter);
    splitter->setSizes({100000, 1});
    AnnotationPanel& panel = view.annotationView().panel();
    QStringList squeezed;
    QStringList clipped;
    for (int row = 0; row < panel.dropdown()->count(); ++row)
    {
        panel.dropdown()->setCurrentIndex(row);
        QCoreApplication::processEvents();
        QString const tool = panel.dropdown()->itemText(row);
        QWidget& page = *panel.stack()->currentWidget();
        TestSupport::saveRendering(page, "tool-page-" + tool.toLower().replace(' ', '-'));
        squeezed << squeezedLists(page, tool);
        clipped << TestSupport::clippedTexts(page, tool);
    }
    EXPECT_TRUE(squeezed.isEmpty()) << squeezed.join("\n").toStdString();
    EXPECT_TRUE(clipped.isEmpty()) << clipped.join("\n").toStdString();
    qApp->setStyleSheet(QString());
    UI::g_uiStyleVariables.clear();
}

// On a laptop screen the Export screen shows its texts whole, the project summary's keys among them. The screen is
// saved as "export-1366x768.png" in $OMBRELIX_RENDER_DIR.
TEST_F(ToolPagesTest, TheExportScreenOnALaptopScreenShowsItsTextsWhole)
{
    qApp->setStyleSheet(Dadoru::loadApplicationStyleSheet());
    Dadoru::MainView& view = openFirstDataset();
    view.switchToExport();
    QCoreApplication::processEvents();
    Export::ExportView& screen = exportScreen(view);
    TestSupport::saveRendering(*view.window(), "export-1366x768");
    QStringList const clipped = TestSupport::clippedTexts(screen, "Export");
    EXPECT_TRUE(clipped.isEmpty()) << clipped.join("\n").toStdString();
    qApp->setStyleSheet(QString());
    UI::g_uiStyleVariables.clear();
}

// On a laptop screen (1366 x 768, about 720 pixels of it for the window) each page's main action is in sight as the
// page opens, without scrolling, and its label lists and statistics show their rows. The window is saved as
// "laptop-<tool>.png" in $OMBRELIX_RENDER_DIR.
TEST_F(ToolPagesTest, EveryPagesMainActionIsInSightOnALaptopScreen)
{
    qApp->setStyleSheet(Dadoru::loadApplicationStyleSheet());
    Dadoru::MainView& view = openFirstDataset();
    QMainWindow& window = *m_opened.controller->window();
    window.resize(1366, 720);
    QCoreApplication::processEvents();
    struct Case
    {
        char const* tool;
        std::vector<char const*> actions;
    };
    QStringList hidden;
    for (Case const& c : {Case{"Erase", {"Clear Ac&tive Label", "Clear &All Labels"}},
                          Case{"Interactive Segmentation", {"Run Segmentation", "Accept Result"}},
                          Case{"Slice Interpolation", {"Run 3D Slice Interpolation"}},
                          Case{"Connected Components", {"S&tart", "Acc&ept"}},
                          Case{"Label Propagation", {"Run Propagation"}},
                          Case{"Draw Contour", {"Accept"}},
                          Case{"Thresholding", {"Apply"}},
                          Case{"Replace Values", {"Replace Labels"}},
                          Case{"Import", {"Import from File..."}},
                          // The copy button, so named while no related dataset is chosen.
                          Case{"Related Data", {"No label data"}},
                          Case{"Run Algorithm", {"Run Script"}}})
    {
        chooseTool(view, c.tool);
        EXPECT_EQ(currentTool(view), c.tool);
        QCoreApplication::processEvents();
        QWidget& page = *view.annotationView().panel().stack()->currentWidget();
        TestSupport::saveRendering(window, QString("laptop-") + QString(c.tool).toLower().replace(' ', '-'));
        for (char const* text : c.actions)
        {
            QPushButton* action = nullptr;
            for (QPushButton* button : page.findChildren<QPushButton*>())
                if (button->text() == text && button->isVisible())
                    action = button;
            if (!action)
            {
                hidden << QString("%1: no button %2").arg(c.tool, text);
                continue;
            }
            if (QString const where = outOfSight(window, *action); !where.isEmpty())
                hidden << QString("%1: %2 %3").arg(c.tool, text, where);
        }
        hidden << squeezedLists(page, c.tool);
    }
    EXPECT_TRUE(hidden.isEmpty()) << hidden.join("\n").toStdString();
    qApp->setStyleSheet(QString());
    UI::g_uiStyleVariables.clear();
}

// A box drawn in one slice waits for its depth with a hint in the slice views: on a laptop screen, with the four views
// of a volume, each line of it is narrower than the views in their overlay font (in one line it was cut, "...or pres").
TEST_F(ToolPagesTest, TheBoxDepthHintFitsTheSliceViewsOnALaptopScreen)
{
    Dadoru::MainView& view = openFirstDataset();
    for (auto const& descriptor : view.project().descriptors)
        if (descriptor->imageMetadata.slices > 1)
        {
            view.databaseView().annotateCallback(*descriptor);
            break;
        }
    QCoreApplication::processEvents();
    GUI::RadiologyDisplay& display = view.annotationView().display();
    GL::Font const font = GUI::View::overlayFont();
    // The text renderer measures with this font on an image.
    QImage const surface(1, 1, QImage::Format_ARGB32_Premultiplied);
    QFontMetricsF const metrics(QFont(QString::fromStdString(font.family), font.size), &surface);
    double const margins = 2 * 4.0;
    for (int index = 0; index < 3; ++index)
    {
        ImageView2D& slices = display.sliceView(index);
        int const width = slices.glView().viewport()[2];
        ASSERT_GT(width, 0) << slices.name();
        for (QString const& line : QString(GeometricAnnotationsAction::depthHintText).split('\n'))
            EXPECT_LE(metrics.horizontalAdvance(line) + margins, width) << line.toStdString() << " in " << slices.name();
    }
}

// With a label map loaded, the Import page shows its mappings and Apply: in a window as high as a laptop screen
// (768) leaves under a desktop's panel and a title bar, or as the whole screen, Apply is whole in sight at once.
TEST_F(ToolPagesTest, ImportsApplyIsInSightWithALabelMapLoaded)
{
    qApp->setStyleSheet(Dadoru::loadApplicationStyleSheet());
    for (int const height : {700, 768})
    {
        SCOPED_TRACE(height);
        Dadoru::MainView& view = openFirstDataset();
        QMainWindow& window = *m_opened.controller->window();
        window.resize(1366, height);
        QCoreApplication::processEvents();
        chooseTool(view, "Import");
        AnnotationPanel& panel = view.annotationView().panel();
        auto* import = dynamic_cast<ImportAction*>(panel.actions()[std::size_t(panel.currentAction())].action.get());
        ASSERT_TRUE(import);
        QString const file = m_dir.path() + "/labels.oxf";
        ASSERT_TRUE(view.project().currentDataSet->saveLayersToOmbrelixFile(file.toStdString()));
        import->selectLabelMap(file, false);
        QCoreApplication::processEvents();
        ASSERT_TRUE(import->importButton()->isVisible());
        ASSERT_EQ(window.size(), QSize(1366, height));
        TestSupport::saveRendering(window, QString("laptop-import-loaded-%1").arg(height));
        EXPECT_EQ(outOfSight(window, *import->importButton()), "");
    }
    qApp->setStyleSheet(QString());
    UI::g_uiStyleVariables.clear();
}

// Chosen with Auto-Start ticked, Connected Components analyses the label map at once: its components are there to
// assign without a click on Start.
TEST_F(ToolPagesTest, ConnectedComponentsWithAutoStartAnalysesWhenChosen)
{
    Dadoru::MainView& view = openFirstDataset();
    chooseTool(view, "Connected Components");
    AnnotationPanel& panel = view.annotationView().panel();
    auto* tool = dynamic_cast<ConnectedComponentsAction*>(panel.actions()[std::size_t(panel.currentAction())].action.get());
    ASSERT_TRUE(tool);
    ASSERT_TRUE(tool->form().AutoStartAnalysis->isChecked());
    EXPECT_TRUE(TestSupport::eventually([&] {
        QCoreApplication::processEvents();
        return tool->stage() == ConnectedComponentsAction::Stage::Assigning;
    })) << "no analysis ran";
    EXPECT_GT(tool->componentCount(), 1) << "the demo dataset's labels are components";
    EXPECT_EQ(tool->form().AnalysisProgress->value(), 100);
}

// On a laptop screen the top bar shows the dataset's name whole, on a second line where one is not enough, broken
// between words. The window is saved as "top-bar-1366x768.png" in $OMBRELIX_RENDER_DIR.
TEST_F(ToolPagesTest, TheTopBarShowsTheDatasetNameWholeOnALaptopScreen)
{
    qApp->setStyleSheet(Dadoru::loadApplicationStyleSheet());
    m_opened = openLocalProject(demo(), false);
    ASSERT_TRUE(m_opened.controller);
    Dadoru::MainView& view = *m_opened.controller->mainView();
    QString const name = "sub-01_ses-baseline_acq-highres_run-1_T1w";
    view.project().descriptors.front()->name = name;
    QMainWindow& window = *m_opened.controller->window();
    window.resize(1366, 720);
    window.show();
    view.databaseView().annotateCallback(*view.project().descriptors.front());
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    TestSupport::saveRendering(window, "top-bar-1366x768");
    auto* shown = dynamic_cast<ElidedLabel*>(view.findChild<QLabel*>("ImageName"));
    ASSERT_TRUE(shown);
    ASSERT_TRUE(shown->isVisible());
    QString const text = shown->elidedText();
    EXPECT_TRUE(readsWholeBrokenBetweenWords(text, name)) << "shown as " << text.toStdString();
    qApp->setStyleSheet(QString());
    UI::g_uiStyleVariables.clear();
}


// The views keep their size while the user moves between datasets and screens: each new size makes their pictures
// again, which on a software renderer stills the window. The top bar shows the dataset's name on the Annotation screen
// only, in up to two lines.
TEST_F(ToolPagesTest, TheViewsKeepTheirSizeAcrossDatasetsAndScreens)
{
    qApp->setStyleSheet(Dadoru::loadApplicationStyleSheet());
    m_opened = openLocalProject(demo(), false);
    ASSERT_TRUE(m_opened.controller);
    Dadoru::MainView& view = *m_opened.controller->mainView();
    ASSERT_GE(view.project().descriptors.size(), 2u);
    QMainWindow& window = *m_opened.controller->window();
    window.resize(1366, 720);
    window.show();
    QCoreApplication::processEvents();
    auto* const topBar = view.findChild<QWidget*>("TopBar");
    int const barHeight = topBar->height();
    view.databaseView().annotateCallback(*view.project().descriptors.front());
    QCoreApplication::processEvents();
    EXPECT_EQ(topBar->height(), barHeight) << "the dataset's name came";
    auto* const display = view.findChild<QWidget*>("DisplayWidget");
    ASSERT_TRUE(display && display->isVisible());
    QSize const size = display->size();
    auto const resizes = std::make_shared<int>(0);
    new UI::LambdaFilter(display, [resizes](QObject*, QEvent* event) {
        *resizes += event->type() == QEvent::Resize;
        return false;
    });

    view.switchToGallery();
    QCoreApplication::processEvents();
    view.databaseView().annotateCallback(*view.project().descriptors.at(1));
    QCoreApplication::processEvents();
    ASSERT_TRUE(view.project().unloadCurrentDataSet(nullptr));
    QCoreApplication::processEvents();
    view.switchToEditor();
    QCoreApplication::processEvents();
    EXPECT_EQ(display->size(), size);
    EXPECT_EQ(*resizes, 0);
    qApp->setStyleSheet(QString());
    UI::g_uiStyleVariables.clear();
}

}    // namespace
}    // namespace Ombrelix::AppTests

