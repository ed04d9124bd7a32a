#include "annotation/AnnotationView.h"
#include "app/AboutDialog.h"
#include "app/Args.h"
#include "app/LocalProjectOpening.h"
#include "app/RezudediDeruvu.h"
#include "database/DatabaseView.h"
#include "io/OutputFormats.h"
#include "model/DataDescriptor.h"
#include "model/DataSet.h"
#include "model/Project.h"
#include "sdk/image/DataComponent.h"
#include "sdk/image/DisplayOptions.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/view/QtDisplayWidget.h"
#include "sdk/view/RadiologyDisplay.h"
#include "tests/app/gui/WindowTestSupport.h"
#include "tests/support/KeyTyping.h"
#include "tests/support/SystemInput.h"
#include "tools/AnnotationPanel.h"
#include "tools/ToolListWidgets.h"
#include "sdk/qt/DialogSeam.h"
#include "tests/support/TestSupport.h"
#include "tools/AnnotationAction.h"
#include "tools/AnnotationActionHelpers.h"
#include "utils/DadoruSettings.h"
#include "widgets/Documentation.h"
#include "widgets/UiHelpers.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QSet>
#include <QTabWidget>
#include <QTableWidget>
#include <QWindow>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QTextBrowser>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <vector>

namespace Ombrelix::Testing {
namespace {

QString pageText(QString const& target)
{
    QFile page(UI::documentationUrl(target).toLocalFile());
    return page.open(QIODevice::ReadOnly) ? QString::fromUtf8(page.readAll()) : QString();
}

TEST(Documentation, EveryHelpTargetIsAShippedPageWithItsAnchorAndPictures)
{
    Dadoru::RezudediDeruvu::registerGlobals();
    QStringList targets{"index.html", "changelog.html", "project-wizard.html", "database.html", "export.html", "experiments.html"};
    // The remote help, where the start window's server dialog and the project window open it, and its sections.
    for (char const* section : {"", "#connect", "#sign-in", "#share-links", "#locks", "#read-only", "#live-updates", "#server-down", "#cache",
                                "#plain-http", "#certificate"})
        targets << QString("remote-projects.html") + section;
    for (auto const& tool : AnnotationActionHelpers::instantiateActions(false))
        if (!tool->docPath().isEmpty())
            targets << tool->docPath();
    ASSERT_TRUE(targets.contains("annotation.html#brush"));

    for (QString const& target : targets)
    {
        QString const html = pageText(target);
        ASSERT_FALSE(html.isEmpty()) << "no page for " << target.toStdString();
        QString const anchor = target.section('#', 1);
        if (!anchor.isEmpty())
        {
            EXPECT_TRUE(html.contains("id=\"" + anchor + "\"")) << target.toStdString();
        }
        QRegularExpressionMatchIterator pictures = QRegularExpression(R"re(<img src="([^"]+)")re").globalMatch(html);
        while (pictures.hasNext())
        {
            QString const picture = pictures.next().captured(1);
            EXPECT_TRUE(QFile::exists(UI::getDocumentationDir() + "/" + picture)) << picture.toStdString();
        }
    }
    // The views' controls are written down where the tools' page starts.
    QString const annotation = pageText("annotation.html");
    for (char const* control : {"Left-button drag", "Middle-button drag", "Wheel", "Double click", "Ctrl</kbd>+<kbd>Z"})
        EXPECT_TRUE(annotation.contains(control)) << control;
}

// What the help and the README say of Page Up/Page Down, Ctrl+wheel and the seeds of Interactive Segmentation is what
// the program does: pages of the settings' step, not single frames; zoom, or the brush radius with a brush tool;
// labels already in the map take part as seeds.
TEST(Documentation, KeysAndSeedsAreDescribedAsTheyWork)
{
    QString const help = pageText("annotation.html").simplified();
    QFile readmeFile(TestSupport::sourceDir() + "/README.md");
    ASSERT_TRUE(readmeFile.open(QIODevice::ReadOnly));
    QString const readme = QString::fromUtf8(readmeFile.readAll()).simplified();
    QString const step = QString::number(DadoruSettings().m_pageStep.defaultValue().value_or(0));
    for (QString const& text : {help, readme})
    {
        EXPECT_FALSE(text.contains("next / previous frame"));
        EXPECT_TRUE(text.contains("Image Set Page Step")) << "where the frames' step is set";
        EXPECT_TRUE(text.contains(step + " frames"));
        EXPECT_TRUE(text.contains("about the centre of the view") || text.contains("about the view's centre"));
        EXPECT_TRUE(text.contains("brush radius"));
    }
    EXPECT_TRUE(help.contains("The labels the label map already holds are seeds too"));
}

TEST(Documentation, WithoutABrowserThePageOpensInTheProgramAtItsAnchor)
{
    std::vector<QUrl> offered;
    UI::DesktopOpener const previous = UI::setDesktopOpener([&](QUrl const& url) {
        offered.push_back(url);
        return false;
    });
    UI::openDocumentation("annotation.html#slice-interpolation");
    ASSERT_EQ(offered.size(), 1u);
    EXPECT_EQ(offered[0], QUrl::fromLocalFile(QDir::cleanPath(UI::getDocumentationDir() + "/annotation.html")));

    QTextBrowser* window = UI::helpWindow();
    ASSERT_NE(window, nullptr);
    QApplication::processEvents();
    EXPECT_TRUE(window->isVisible());
    QRect const room = window->screen()->availableGeometry();
    QRect const frame = window->frameGeometry();
    EXPECT_TRUE(room.contains(frame)) << "the window's bottom must be reachable: " << frame.width() << "x" << frame.height() << " at "
                                      << frame.x() << "," << frame.y() << " on a screen of " << room.width() << "x" << room.height();
    EXPECT_EQ(window->source().fragment(), "slice-interpolation");
    EXPECT_TRUE(window->toPlainText().contains("Slice Interpolation"));
    EXPECT_GT(window->verticalScrollBar()->value(), 0) << "the window shows the tool's section, not the top of the page";

    UI::openDocumentation("export.html");
    EXPECT_EQ(UI::helpWindow(), window);
    EXPECT_TRUE(window->toPlainText().contains("The Export screen"));
    window->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(UI::helpWindow(), nullptr) << "a closed help window goes";
    UI::setDesktopOpener(previous);
}

TEST(Documentation, AboutOpensItsPagesInTheProgramWithoutABrowser)
{
    UI::DesktopOpener const previous = UI::setDesktopOpener([](QUrl const&) { return false; });
    struct Case
    {
        char const* button;
        char const* page;
    };
    for (Case const& c : {Case{"Documentation", "index.html"}, Case{"ChangeLog", "changelog.html"}})
    {
        SCOPED_TRACE(c.button);
        QtHelpers::DialogAnswerer const before = QtHelpers::setDialogAnswerer([&](QtHelpers::DialogRequest const& request) {
            if (request.key == "AboutDialog")
                request.widget->findChild<QPushButton*>(c.button)->click();
            return std::optional<QtHelpers::DialogAnswer>(QtHelpers::DialogAnswer{});
        });
        UI::showAboutDialog(nullptr);
        QtHelpers::setDialogAnswerer(before);
        ASSERT_NE(UI::helpWindow(), nullptr) << "the click did something";
        EXPECT_EQ(UI::helpWindow()->source().fileName(), c.page);
        EXPECT_TRUE(UI::helpWindow()->isVisible());
    }
    UI::helpWindow()->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    UI::setDesktopOpener(previous);
}

TEST(Documentation, ABrowserGetsThePageAndNoWindowOpens)
{
    std::vector<QUrl> offered;
    UI::DesktopOpener const previous = UI::setDesktopOpener([&](QUrl const& url) {
        offered.push_back(url);
        return true;
    });
    UI::openDocumentation("database.html#commands");
    UI::setDesktopOpener(previous);
    ASSERT_EQ(offered.size(), 1u);
    EXPECT_EQ(offered[0].fileName(), "database.html");
    EXPECT_TRUE(!UI::helpWindow() || !UI::helpWindow()->isVisible());
}

}    // namespace

namespace {

QString readmeText()
{
    QFile readme(TestSupport::sourceDir() + "/README.md");
    return readme.open(QIODevice::ReadOnly) ? QString::fromUtf8(readme.readAll()) : QString();
}

QString plainText(QString html)
{
    return html.remove(QRegularExpression("<[^>]+>")).replace("&lt;", "<").replace("&gt;", ">").replace("&amp;", "&").simplified();
}

/// The first cells of the rows of the table that follows the heading `id` of a page, as plain text.
QStringList firstCellsOfTable(QString const& html, QString const& id)
{
    int const start = html.indexOf("id=\"" + id + "\"");
    int const end = html.indexOf("</table>", start);
    QStringList cells;
    QRegularExpressionMatchIterator rows = QRegularExpression("<tr><td>(.*?)</td>", QRegularExpression::DotMatchesEverythingOption)
                                               .globalMatch(html.mid(start, end - start));
    while (rows.hasNext())
        cells << plainText(rows.next().captured(1));
    return cells;
}

/// The texts the help quotes ("Accept Result"), outside the page's markup.
QStringList quotedTexts(QString const& html)
{
    QStringList quoted;
    QRegularExpressionMatchIterator found = QRegularExpression("\"([^\"]+)\"").globalMatch(plainText(html));
    while (found.hasNext())
        quoted << found.next().captured(1);
    return quoted;
}

/// Every text the widgets below `root` show: buttons, group titles, labels, list entries, tabs and headers, without
/// mnemonic marks.
QSet<QString> shownTexts(QWidget const& root)
{
    QSet<QString> texts;
    auto const add = [&texts](QString text) {
        text.remove('&');
        texts.insert(text.simplified());
    };
    for (QWidget const* widget : root.findChildren<QWidget const*>())
    {
        if (auto const* button = qobject_cast<QAbstractButton const*>(widget))
            add(button->text());
        else if (auto const* group = qobject_cast<QGroupBox const*>(widget))
            add(group->title());
        else if (auto const* label = qobject_cast<QLabel const*>(widget))
            add(label->text());
        else if (auto const* combo = qobject_cast<QComboBox const*>(widget))
            for (int i = 0; i < combo->count(); ++i)
                add(combo->itemText(i));
        else if (auto const* tabs = qobject_cast<QTabWidget const*>(widget))
            for (int i = 0; i < tabs->count(); ++i)
                add(tabs->tabText(i));
        else if (auto const* table = qobject_cast<QTableWidget const*>(widget))
            for (int i = 0; i < table->columnCount(); ++i)
                if (table->horizontalHeaderItem(i))
                    add(table->horizontalHeaderItem(i)->text());
    }
    return texts;
}

std::size_t labelledVoxelsOf(DataSet const& dataSet)
{
    SharedImageSet const& labels = *dataSet.pixelwise()->labelMap;
    auto const* values = static_cast<std::uint8_t const*>(labels.mem(0)->data());
    return std::size_t(std::count_if(values, values + labels.mem(0)->descriptor().voxelCount(), [](std::uint8_t v) { return v != 0; }));
}

/// The project window of the demo project on a 1366 x 768 screen, its Annotation screen showing the first volume.
class HelpOfTheProjectWindow : public AppTests::WindowTest
{
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        m_opened = Dadoru::openLocalProject(demo(), false);
        ASSERT_TRUE(m_opened.controller);
        AppTests::showAnnotationScreenOnALaptop(m_opened);
        QApplication::setActiveWindow(&window());
        QCoreApplication::processEvents();
        ASSERT_TRUE(screen().currentDataSet());
    }

    QMainWindow& window() const { return *m_opened.controller->window(); }
    AnnotationView& screen() const { return m_opened.controller->mainView()->annotationView(); }

    /// A key as the keyboard gives it to the views (with the X11 key code of the digits 1 to 9): a shortcut of the
    /// window takes it first. Whether anything used it.
    bool press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QWidget* const target = screen().displayWidget();
        target->setFocus();
        if (qt_sendShortcutOverrideEvent(target, 0, key, modifiers))
            return true;
        quint32 const scanCode = key >= Qt::Key_1 && key <= Qt::Key_9 ? quint32(key - Qt::Key_1 + 10) : 0;
        QKeyEvent pressed(QEvent::KeyPress, key, modifiers, scanCode, 0, 0);
        QApplication::sendEvent(target, &pressed);
        QKeyEvent released(QEvent::KeyRelease, key, modifiers, scanCode, 0, 0);
        QApplication::sendEvent(target, &released);
        QCoreApplication::processEvents();
        return pressed.isAccepted();
    }

    /// The centre of the axial slice, in window coordinates.
    QPoint axialViewCentre() const
    {
        QWidget* const widget = screen().displayWidget();
        double const ratio = widget->devicePixelRatioF();
        screen().display().layout(QSize(int(widget->width() * ratio), int(widget->height() * ratio)));
        ImageView2D& axial = screen().display().sliceView(0);
        Eigen::Vector3d const surface = axial.glView().viewState().project(axial.sliceView().glSlice().slice().center());
        return widget->mapTo(&window(), QPointF(surface.x() / ratio, surface.y() / ratio).toPoint());
    }

    /// A drag of the left button across the middle of the axial view, `below` pixels lower, as the window system
    /// delivers it.
    void strokeAcrossAxialView(int below)
    {
        QPoint const centre = axialViewCentre() + QPoint(0, below);
        QPoint const step(12, 0);
        QWindow* const system = window().windowHandle();
        TestSupport::systemMouse(system, QEvent::MouseMove, centre - step, Qt::NoButton, Qt::NoButton);
        TestSupport::systemMouse(system, QEvent::MouseButtonPress, centre - step, Qt::LeftButton, Qt::LeftButton);
        for (int i = -2; i <= 2; ++i)
            TestSupport::systemMouse(system, QEvent::MouseMove, centre + step * i / 2, Qt::NoButton, Qt::LeftButton);
        TestSupport::systemMouse(system, QEvent::MouseButtonRelease, centre + step, Qt::LeftButton, Qt::NoButton);
    }

    Dadoru::LocalOpening m_opened;
};

}    // namespace

// Every key of the Annotation screen's key table does what the table says. A row no check here knows fails, so the
// table and the keys cannot part.
TEST_F(HelpOfTheProjectWindow, EveryKeyOfTheAnnotationScreenDoesWhatTheHelpSays)
{
    AnnotationView& view = screen();
    AnnotationPanel& panel = view.panel();
    GUI::RadiologyDisplay& display = view.display();
    auto const brushStroke = [&](int below) {
        panel.dropdown()->setCurrentIndex(panel.dropdown()->findText("Brush"));
        std::size_t const before = labelledVoxelsOf(*view.currentDataSet());
        strokeAcrossAxialView(below);
        std::size_t const after = labelledVoxelsOf(*view.currentDataSet());
        EXPECT_GT(after, before) << "the stroke painted nothing";
        return std::pair(before, after);
    };
    std::map<QString, std::function<void()>> const checks{
        {"F1 … F10",
         [&] {
             for (int row : {1, 9, 0})
             {
                 press(Qt::Key_F1 + row);
                 EXPECT_EQ(panel.dropdown()->currentIndex(), row) << "F" << row + 1;
             }
         }},
        {"Ctrl+Z",
         [&] {
             auto const [before, after] = brushStroke(0);
             press(Qt::Key_Z, Qt::ControlModifier);
             EXPECT_EQ(labelledVoxelsOf(*view.currentDataSet()), before);
         }},
        {"Ctrl+Y (or Ctrl+Shift+Z, as the settings choose)",
         [&] {
             auto const [before, after] = brushStroke(0);
             press(Qt::Key_Z, Qt::ControlModifier);
             press(Qt::Key_Y, Qt::ControlModifier);
             EXPECT_EQ(labelledVoxelsOf(*view.currentDataSet()), after);
         }},
        {"Ctrl+S",
         [&] {
             brushStroke(20);
             ASSERT_TRUE(view.currentDataSet()->hasUnsavedLayerEdits());
             TestSupport::pressShortcut(view.displayWidget(), Qt::Key_S, Qt::ControlModifier);
             EXPECT_TRUE(TestSupport::waitUntil([&] { return !view.currentDataSet()->hasUnsavedLayerEdits(); })) << "Ctrl+S saved nothing";
         }},
        {"Page Up / Page Down",
         [&] {
             // One frame: the step stops at the first and the last frame.
             EXPECT_TRUE(press(Qt::Key_PageUp));
             EXPECT_TRUE(press(Qt::Key_PageDown));
             EXPECT_EQ(view.currentDataSet()->image->focus(), 0);
         }},
        {"Alt+1 … 9",
         [&] {
             DisplayOptions2d& options = *LazyInstantiatedDataComponent<DisplayOptions2d, Data>::get(*view.currentDataSet()->image);
             options.removeAllWindowLevelPresets();
             options.addWindowLevelPreset({"Soft tissue", 400, 40});
             options.addWindowLevelPreset({"Bone", 1800, 400});
             for (int preset : {1, 0})
             {
                 press(Qt::Key_1 + preset, Qt::AltModifier);
                 EXPECT_EQ(options.window(), options.windowLevelPresets()[std::size_t(preset)].window);
                 EXPECT_EQ(options.level(), options.windowLevelPresets()[std::size_t(preset)].level);
             }
         }},
        {"Ctrl+1 … 9",
         [&] {
             panel.dropdown()->setCurrentIndex(panel.dropdown()->findText("Pointer"));
             std::vector<std::pair<int, GUI::View const*>> const counted{
                 {1, &display.sliceView(0)}, {2, &display.sliceView(1)}, {3, &display.sliceView(2)}, {4, &display.volumeView()}};
             for (auto const& [digit, shown] : counted)
             {
                 press(Qt::Key_0 + digit, Qt::ControlModifier);
                 EXPECT_EQ(display.autoLayouter().maximizedView(), shown) << "Ctrl+" << digit;
                 press(Qt::Key_0 + digit, Qt::ControlModifier);
                 EXPECT_EQ(display.autoLayouter().maximizedView(), nullptr) << "Ctrl+" << digit << " twice";
             }
             press(Qt::Key_9, Qt::ControlModifier);
             EXPECT_EQ(display.autoLayouter().maximizedView(), nullptr);
         }},
        {"R", [&] { EXPECT_TRUE(press(Qt::Key_R)); }},
        {"C", [&] { EXPECT_TRUE(press(Qt::Key_C)); }},
        {"L",
         [&] {
             auto* shown = view.findChild<QCheckBox*>("DadoruVisible2D");
             bool const before = shown->isChecked();
             press(Qt::Key_L);
             EXPECT_NE(shown->isChecked(), before);
             press(Qt::Key_L);
             EXPECT_EQ(shown->isChecked(), before);
         }},
        {"W", [&] { EXPECT_TRUE(press(Qt::Key_W)); }},
        {"Left / Right",
         [&] {
             DataSet const* const before = view.currentDataSet();
             QString const name = before->descriptor.name;
             press(Qt::Key_Right);
             TestSupport::waitUntil([&] { return view.currentDataSet() && view.currentDataSet()->descriptor.name != name; });
             ASSERT_TRUE(view.currentDataSet());
             EXPECT_NE(view.currentDataSet()->descriptor.name, name) << "Right did not open the next dataset";
         }},
    };
    QStringList const keys = firstCellsOfTable(pageText("annotation.html"), "keys");
    ASSERT_GE(keys.size(), 10);
    for (QString const& key : keys)
    {
        auto const check = checks.find(key);
        if (check == checks.end())
        {
            ADD_FAILURE() << "the help names a key no check here knows: " << key.toStdString();
            continue;
        }
        SCOPED_TRACE(key.toStdString());
        check->second();
    }
}

// Every control the help of the Annotation screen and its tools names in quotes is on the screen under that name, with
// the settings it names in the settings dialog.
TEST_F(HelpOfTheProjectWindow, EveryQuotedControlOfTheAnnotationHelpIsShown)
{
    QSet<QString> shown = shownTexts(window());
    for (QAction const* action : window().findChildren<QAction const*>())
        shown.insert(action->text().remove('&'));
    // Texts that name no control here: settings of the application dialog, a row of a list, the tile's "?" and an
    // entry of the Database screen's context menu.
    for (char const* other : {"Volume renderer interaction LOD size threshold", "Volume renderer interaction LOD", "Image Set Page Step",
                              "Background", "?", "Display Options", "Add to Related Data"})
        shown.insert(other);
    for (QString const& quoted : quotedTexts(pageText("annotation.html")))
        EXPECT_TRUE(shown.contains(quoted)) << "the help names \"" << quoted.toStdString() << "\", which the screen does not show";
}

// A landmark is placed as the help says: a plain click in a slice view places none; "Add Landmark" (A), then a click,
// places one.
TEST_F(HelpOfTheProjectWindow, ALandmarkIsPlacedAsTheHelpSays)
{
    QString const help = plainText(pageText("annotation.html"));
    EXPECT_TRUE(help.contains("A plain click places nothing: press \"Add Landmark\" (A with a landmark type chosen), then click in a slice view"))
        << "the help says a plain click places a landmark";

    AnnotationPanel& panel = screen().panel();
    panel.dropdown()->setCurrentIndex(panel.dropdown()->findText("Geometric Annotations"));
    DataSet::GeometricAnnotationData* const annotations = screen().currentDataSet()->geometricAnnotations();
    ASSERT_TRUE(annotations);
    int added = 0;
    annotations->annotationAdded.connect([&added](GeometricAnnotation const&, unsigned long, unsigned long) { ++added; });
    QPoint const centre = axialViewCentre();
    auto const click = [&] {
        QWindow* const system = window().windowHandle();
        TestSupport::systemMouse(system, QEvent::MouseMove, centre, Qt::NoButton, Qt::NoButton);
        TestSupport::systemMouse(system, QEvent::MouseButtonPress, centre, Qt::LeftButton, Qt::LeftButton);
        TestSupport::systemMouse(system, QEvent::MouseButtonRelease, centre, Qt::LeftButton, Qt::NoButton);
    };
    click();
    EXPECT_EQ(added, 0) << "a plain click placed a landmark";
    press(Qt::Key_A);
    ASSERT_TRUE(window().findChild<QPushButton*>("AddLandmark")->isChecked());
    click();
    EXPECT_EQ(added, 1);
}

// The export formats the help names are those the program writes, by the names its lists show.
TEST(Documentation, TheExportFormatsOfTheHelpAreThoseThatAreWritten)
{
    Dadoru::RezudediDeruvu::registerGlobals();
    QString const help = plainText(pageText("export.html"));
    QStringList written;
    for (IO::OutputFormat const& format : IO::outputFormats())
    {
        written << format.name;
        EXPECT_TRUE(help.contains("\"" + format.name + "\"")) << format.name.toStdString();
    }
    for (QString const format : {"TIFF", "JPEG", "BMP"})
        EXPECT_FALSE(help.contains(format)) << "the help offers " << format.toStdString() << ", which no writer writes";
    EXPECT_FALSE(readmeText().isEmpty());
}

// What the help and the README say of a failed save, of rights changed on the server and of a lock left behind is
// what the program does: exported changes stay on screen unsaved (the box's own words); rights take effect without
// reopening, both ways; opening a locked project asks first, whoever left the lock.
TEST(Documentation, SavingRightsAndLocksAreDescribedAsTheyWork)
{
    QString const project = plainText(pageText("index.html"));
    EXPECT_TRUE(project.contains("They stay on screen but are not saved in the project.")) << "the box's text";
    EXPECT_TRUE(project.contains("The changes are not discarded: they stay on screen, unsaved"));

    QString const remote = plainText(pageText("remote-projects.html"));
    EXPECT_TRUE(remote.contains("take effect as soon as the server announces them, without reopening the project"));
    EXPECT_TRUE(remote.contains("Changes of your own rights need no reopening"));
    EXPECT_FALSE(remote.contains("of your own rights are announced in a message; close and open"));

    QString const readme = readmeText().simplified();
    EXPECT_FALSE(readme.contains("ended is replaced")) << "the window asks first";
    EXPECT_TRUE(readme.contains("asks whether to cancel, to open it read-only or to force loading, and says when that process is no longer running"));
    EXPECT_TRUE(Dadoru::lockBoxText("/p", std::nullopt).contains("<b>Force loading</b>"));
}

// The command lines of the README and the top bar of the help parse and name what the program has.
TEST(Documentation, TheCommandLinesOfTheReadmeAreAccepted)
{
    QString const readme = readmeText();
    int const start = readme.indexOf("## Command line");
    ASSERT_GE(start, 0);
    QString const block = readme.mid(start).section("```", 1, 1);
    int lines = 0;
    for (QString line : block.split('\n'))
    {
        line = line.section('#', 0, 0).simplified();
        if (!line.startsWith("ombrelix-dadoru"))
            continue;
        ++lines;
        // Placeholders become values; optional parts are given.
        line.replace("[FOLDER|URL]", "folder").replace("TAB", "annotation").remove('[').remove(']');
        for (QString command : (line.contains("COMMAND") ? QStringList{"open-project", "annotate", "export"} : QStringList{""}))
        {
            QStringList words = QString(line).replace("COMMAND", command).split(' ', Qt::SkipEmptyParts);
            std::vector<std::string> arguments;
            for (QString const& word : words)
                arguments.push_back(word.toStdString());
            std::vector<char*> argv;
            for (std::string& argument : arguments)
                argv.push_back(argument.data());
            testing::internal::CaptureStdout();
            testing::internal::CaptureStderr();
            Utils::Expected<Dadoru::Args::ParsedArgs, int> const parsed = Dadoru::Args::parse(int(argv.size()), argv.data());
            std::string const out = testing::internal::GetCapturedStdout();
            std::string const err = testing::internal::GetCapturedStderr();
            EXPECT_TRUE(parsed || parsed.error() == 0) << words.join(' ').toStdString() << ": " << err;
            if (words.contains("annotate") && words.contains("--help"))
            {
                // What -e does: Save writes there; nothing is written because the window closes.
                EXPECT_EQ(out.find("when the quick annotation mode is closed"), std::string::npos);
                EXPECT_NE(out.find("Save writes the annotations to the given path"), std::string::npos) << out;
            }
        }
    }
    EXPECT_GE(lines, 5);
    // The top bar's screens, as the help of the project window names them: Experiments only once enabled.
    QString const index = plainText(pageText("index.html"));
    EXPECT_TRUE(index.contains("Experiments screen once \"Enable Experiments\" is ticked")) << "the help hides that Experiments must be enabled";
}
}    // namespace Ombrelix::Testing
