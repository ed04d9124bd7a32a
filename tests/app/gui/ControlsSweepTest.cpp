// Every check box, radio button, slider and spin box of the tool pages, the Export screen and the application
// settings, changed as a user changes it: each must change something a user can observe (a saved option, what a
// list on the page shows, the label map, the dataset's stored record, a tool's working range), or be named with the
// place where its effect shows in an allow-list below.
#include "app/LocalProjectOpening.h"
#include "app/MainView.h"
#include "annotation/AnnotationView.h"
#include "database/DatabaseView.h"
#include "export/ExportOptions.h"
#include "export/gui/ExportView.h"
#include "model/DataDescriptor.h"
#include "model/DataSet.h"
#include "model/Project.h"
#include "sdk/core/GlobalSettings.h"
#include "sdk/core/PropertiesIO.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/seg/ContoursStorageComponent.h"
#include "sdk/seg/ThresholdTool.h"
#include "segmentation/DrawContourAction.h"
#include "settings/ApplicationWidget.h"
#include "tests/app/gui/WindowTestSupport.h"
#include "tests/support/ImageFixtures.h"
#include "tests/support/KeyTyping.h"
#include "tools/AnnotationPanel.h"
#include "tools/ThresholdingAction.h"
#include "tools/ToolListWidgets.h"
#include "widgets/FrameSelector.h"

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QCryptographicHash>
#include <QFile>
#include <QGroupBox>
#include <QListWidget>
#include <QMainWindow>
#include <QMouseEvent>
#include <QPointer>
#include <QRadioButton>
#include <QScrollBar>
#include <QSlider>
#include <QStackedWidget>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTableView>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <tuple>

namespace Ombrelix::AppTests {
namespace {

/// Controls by "<screen>/<object name>", each with a reason: where its effect shows instead of on its screen, or why
/// no state swept shows it.
using Reasons = std::map<QString, char const*>;

/// A name for a control: its object name, or for a nameless one its class and text inside its nearest named parent.
QString controlName(QWidget const& control)
{
    if (!control.objectName().isEmpty())
        return control.objectName();
    QString text;
    if (auto const* button = qobject_cast<QAbstractButton const*>(&control))
        text = button->text();
    QWidget const* named = control.parentWidget();
    while (named && named->objectName().isEmpty())
        named = named->parentWidget();
    return QString("%1 \"%2\" in %3").arg(control.metaObject()->className(), text, named ? named->objectName() : "?");
}

bool isSweptControl(QWidget const& widget)
{
    auto const* group = qobject_cast<QGroupBox const*>(&widget);
    return (group && group->isCheckable()) || qobject_cast<QCheckBox const*>(&widget) || qobject_cast<QRadioButton const*>(&widget) ||
           (qobject_cast<QAbstractSlider const*>(&widget) && !qobject_cast<QScrollBar const*>(&widget)) ||
           qobject_cast<QAbstractSpinBox const*>(&widget);
}

/// The value the control shows.
QString valueOf(QWidget const& control)
{
    if (auto const* button = qobject_cast<QAbstractButton const*>(&control))
        return button->isChecked() ? "on" : "off";
    if (auto const* group = qobject_cast<QGroupBox const*>(&control))
        return group->isChecked() ? "on" : "off";
    if (auto const* slider = qobject_cast<QAbstractSlider const*>(&control))
        return QString::number(slider->value());
    return static_cast<QAbstractSpinBox const&>(control).text();
}

/// A left click at `at` (the widget's pixels), pressed and released on it as the mouse does.
void clickAt(QWidget& widget, QPoint const& at)
{
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease})
    {
        Qt::MouseButtons const held = type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
        QMouseEvent event(type, at, widget.mapToGlobal(at), Qt::LeftButton, held, Qt::NoModifier);
        QApplication::sendEvent(&widget, &event);
    }
}

/// A click on the tick box or the round button where the style draws it.
void clickIndicator(QAbstractButton& button)
{
    QStyleOptionButton option;
    option.initFrom(&button);
    option.text = button.text();
    bool const radio = qobject_cast<QRadioButton*>(&button);
    QStyle::SubElement const element = radio ? QStyle::SE_RadioButtonIndicator : QStyle::SE_CheckBoxIndicator;
    QRect const indicator = button.style()->subElementRect(element, &option, &button);
    clickAt(button, indicator.center());
}

/// A click on the tick box in the title of a group box.
void clickIndicator(QGroupBox& group)
{
    QStyleOptionGroupBox option;
    option.initFrom(&group);
    option.text = group.title();
    option.lineWidth = 1;
    option.textAlignment = group.alignment();
    option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxCheckBox | QStyle::SC_GroupBoxLabel;
    clickAt(group, group.style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxCheckBox, &group).center());
}

/// The arrow key on the focused control, then Return, which ends the edit of a spin box.
void pressArrow(QWidget& control, int key)
{
    control.setFocus(Qt::OtherFocusReason);
    TestSupport::pressKeyOn(&control, key);
    if (qobject_cast<QAbstractSpinBox*>(&control))
        TestSupport::pressKeyOn(&control, Qt::Key_Return);
}

/// Changes the control as a user does, through input that reaches it: a click on the indicator of a box, an arrow
/// key on a slider or spin box (the other way when it is at its end, a page when a step is too small to show). The
/// key that moved it, 0 for a box, none when the value it shows stayed as it was.
std::optional<int> change(QWidget& control)
{
    QString const before = valueOf(control);
    QPointer<QWidget> const alive(&control);
    std::optional<int> moved;
    if (auto* button = qobject_cast<QAbstractButton*>(&control))
        clickIndicator(*button), moved = 0;
    else if (auto* group = qobject_cast<QGroupBox*>(&control))
        clickIndicator(*group), moved = 0;
    else
        for (int key : {Qt::Key_Up, Qt::Key_Down, Qt::Key_PageUp, Qt::Key_PageDown})
            if (pressArrow(control, key); valueOf(control) != before)
            {
                moved = key;
                break;
            }
    QCoreApplication::processEvents();
    if (!alive || valueOf(control) == before)
        return std::nullopt;
    return moved;
}

/// Takes the change back with the same input, so that every control is judged from the screen's first state (a
/// chosen radio button stays chosen).
void changeBack(QWidget& control, int moved)
{
    if (auto* button = qobject_cast<QAbstractButton*>(&control); button && !qobject_cast<QRadioButton*>(button))
        clickIndicator(*button);
    else if (auto* group = qobject_cast<QGroupBox*>(&control))
        clickIndicator(*group);
    else if (moved)
        pressArrow(control, std::map<int, int>{{Qt::Key_Up, Qt::Key_Down}, {Qt::Key_Down, Qt::Key_Up}, {Qt::Key_PageUp, Qt::Key_PageDown},
                                               {Qt::Key_PageDown, Qt::Key_PageUp}}.at(moved));
    QCoreApplication::processEvents();
}

/// What the sweeps found, by "<screen>/<control>".
struct SweepResult
{
    QStringList idle;                ///< changed, and nothing observable followed
    QStringList unchanged;           ///< the user's input left the value as it was
    std::set<QString> reached;
    std::set<QString> unreachable;   ///< hidden or disabled in every state swept

    /// The controls never reached that `reasons` does not explain.
    QStringList unexplained(Reasons const& reasons) const
    {
        QStringList names;
        for (QString const& name : unreachable)
            if (!reached.count(name) && !reasons.count(name))
                names << name;
        return names;
    }
};

/// The entry chosen in a list of choices (a drop-down list or a list of pages).
int chosenEntry(QWidget const& list)
{
    if (auto const* items = qobject_cast<QListWidget const*>(&list))
        return items->currentRow();
    return static_cast<QComboBox const&>(list).currentIndex();
}

int entryCount(QWidget const& list)
{
    if (auto const* items = qobject_cast<QListWidget const*>(&list))
        return items->count();
    return static_cast<QComboBox const&>(list).count();
}

/// Chooses the entry with the arrow keys, as a user does; false when the keys do not reach it.
bool choose(QWidget& list, int entry)
{
    list.setFocus(Qt::OtherFocusReason);
    for (int step = 0; step <= entryCount(list) && chosenEntry(list) != entry; ++step)
        TestSupport::pressKeyOn(&list, chosenEntry(list) < entry ? Qt::Key_Down : Qt::Key_Up);
    QCoreApplication::processEvents();
    return chosenEntry(list) == entry;
}

/// The lists of choices under `root` a user can reach.
QList<QWidget*> choiceLists(QWidget const& root)
{
    QList<QWidget*> lists;
    for (QWidget* widget : root.findChildren<QWidget*>())
        if ((qobject_cast<QComboBox*>(widget) || qobject_cast<QListWidget*>(widget)) && widget->isVisible() && widget->isEnabled())
            lists << widget;
    return lists;
}

bool reachable(QWidget const& control)
{
    auto const* radio = qobject_cast<QRadioButton const*>(&control);
    return control.isVisible() && control.isEnabled() && !(radio && radio->isChecked());
}

/// The controls of `controls` a user cannot reach now.
QList<QPointer<QWidget>> unreachableOf(QList<QPointer<QWidget>> const& controls)
{
    QList<QPointer<QWidget>> found;
    for (QPointer<QWidget> const& control : controls)
        if (control && !reachable(*control))
            found << control;
    return found;
}

/// Changes every control under `root` that a user can reach and notes which of them leave `observe` as it was and
/// are not named in `elsewhere`. Each change is taken back after the controls it showed or enabled have been swept
/// in that state. Controls that show only for another entry of a list (a drop-down list, a list of pages) are swept
/// once the entries of the lists, the ones shown last first, have been chosen in turn. A chosen radio button cannot
/// be changed by a click: it is swept once another one of its group has been chosen.
void sweep(QWidget& root, QString const& where, std::function<QByteArray()> const& observe, Reasons const& elsewhere,
           SweepResult& result, QString const& state = {})
{
    QList<QPointer<QWidget>> pending;
    QList<QPointer<QWidget>> blocked;
    for (QWidget* widget : root.findChildren<QWidget*>())
        if (isSweptControl(*widget))
            pending << widget;
    std::function<void(QWidget&)> visit = [&](QWidget& control) {
        QPointer<QWidget> const alive(&control);
        QString const name = where + "/" + controlName(control);
        result.reached.insert(name);
        QList<QPointer<QWidget>> const hidden = unreachableOf(pending + blocked);
        QByteArray const before = observe();
        std::optional<int> const moved = change(control);
        if (!moved)
            result.unchanged << name + state;
        else if (observe() == before && !elsewhere.count(name))
            result.idle << name + state;
        for (QPointer<QWidget> const& shown : hidden)
            if (shown && reachable(*shown) && (pending.removeOne(shown) || blocked.removeOne(shown)))
                visit(*shown);
        if (moved && alive)
            changeBack(control, *moved);
    };

    // Each entry of each list once, the list shown last first; a list whose entries are all tried goes back to its
    // first choice, which may show lists that its other entries hide.
    std::set<std::pair<QWidget const*, int>> tried;
    std::map<QWidget const*, std::pair<int, int>> seen;    // when first seen, and its entry then
    auto const chooseAnotherEntry = [&] {
        for (bool restored = true; restored;)
        {
            restored = false;
            QList<QWidget*> lists = choiceLists(root);
            for (QWidget* list : lists)
                seen.emplace(list, std::pair(int(seen.size()), chosenEntry(*list)));
            std::stable_sort(lists.begin(), lists.end(), [&](QWidget* a, QWidget* b) { return seen[a].first > seen[b].first; });
            for (QWidget* list : lists)
            {
                for (int entry = 0; entry < entryCount(*list); ++entry)
                    if (entry != chosenEntry(*list) && tried.insert({list, entry}).second && choose(*list, entry))
                        return true;
                int const original = seen[list].second;
                if (chosenEntry(*list) != original && original >= 0 && choose(*list, original))
                {
                    restored = true;
                    break;
                }
            }
        }
        return false;
    };

    while (!pending.isEmpty() || (!blocked.isEmpty() && chooseAnotherEntry()))
    {
        if (pending.isEmpty())
            pending.swap(blocked);
        QPointer<QWidget> const control = pending.takeFirst();
        if (control && reachable(*control))
            visit(*control);
        else if (control)
            blocked << control;
    }
    for (QPointer<QWidget> const& control : blocked)
        if (control)
            result.unreachable.insert(where + "/" + controlName(*control));
}

/// What the lists and tables under `root` show: their rows in sight and the texts of their cells.
QByteArray listsShown(QWidget const& root)
{
    QByteArray shown;
    for (QAbstractItemView const* view : root.findChildren<QAbstractItemView*>())
    {
        QAbstractItemModel const* model = view->model();
        if (!model)
            continue;
        auto const* table = qobject_cast<QTableView const*>(view);
        for (int row = 0; row < model->rowCount(); ++row)
        {
            if (table && table->isRowHidden(row))
                continue;
            for (int column = 0; column < model->columnCount(); ++column)
                shown += model->index(row, column).data().toString().toUtf8() + '\t';
            shown += '\n';
        }
    }
    return shown;
}

QByteArray xmlOf(Configurable const& configurable)
{
    Properties tree;
    configurable.configuration(&tree);
    return QByteArray::fromStdString(PropertiesIO::saveToString(tree).value_or(std::string()));
}

/// The voxels of every label map of the data set.
QByteArray labelMapsOf(DataSet const& dataSet)
{
    QCryptographicHash voxels(QCryptographicHash::Sha1);
    for (std::size_t layer = 0; dataSet.pixelwise(layer); ++layer)
        if (SharedImageSet const* labels = dataSet.pixelwise(layer)->labelMap.get())
            for (int frame = 0; frame < labels->size(); ++frame)
                voxels.addData(static_cast<char const*>(labels->mem(frame)->data()), int(labels->mem(frame)->byteSize()));
    return voxels.result();
}

/// The working values of a tool page that reach the tool only when it runs: the frames its frame selectors choose,
/// the range the thresholding tool previews and writes.
QByteArray workingValues(QWidget const& page, AnnotationAction const& tool)
{
    QByteArray values;
    for (FrameSelector const* frames : page.findChildren<FrameSelector*>())
        values += QByteArray::number(frames->range(0).first) + "-" + QByteArray::number(frames->range(0).second) + ";";
    if (auto const* thresholding = dynamic_cast<ThresholdingAction const*>(&tool); thresholding && thresholding->thresholdTool())
    {
        Seg::ThresholdTool const& range = *thresholding->thresholdTool();
        values += QByteArray::number(range.low()) + "-" + QByteArray::number(range.high());
    }
    return values;
}

/// Contours in the list of the contour tool that its list filters tell apart: drawn by hand of label 1 and propagated
/// of label 2 on the first frame, drawn by hand of label 1 on the last.
void listContours(DrawContourAction& tool, int frames)
{
    Seg::ContoursStorageComponent* store = tool.contourStore();
    ASSERT_TRUE(store);
    Seg::Contour::CreationMode const propagated = 2;
    for (auto [label, frame, mode] : {std::tuple{1, 0, Seg::Contour::Manual}, {2, 0, propagated}, {1, frames - 1, Seg::Contour::Manual}})
    {
        Seg::Contour contour;
        contour.label = label;
        contour.frame = frame;
        contour.creationMode = mode;
        contour.name = "Contour " + std::to_string(label) + "/" + std::to_string(frame);
        contour.points = {{10.0, 10.0, 0.0}, {20.0, 10.0, 0.0}, {15.0, 18.0, 0.0}};
        store->add(contour);
    }
    tool.updateContourTable();
}

/// Fails naming every control that changed nothing observable, that the user's input did not change, or that no
/// state swept let the user reach while `unreachable` does not say why.
void expectEveryControlCounts(SweepResult const& found, Reasons const& unreachable)
{
    EXPECT_TRUE(found.idle.isEmpty()) << "Changing these changed nothing observable:\n  " << found.idle.join("\n  ").toStdString();
    EXPECT_TRUE(found.unchanged.isEmpty()) << "Input left these as they were:\n  " << found.unchanged.join("\n  ").toStdString();
    QStringList const hidden = found.unexplained(unreachable);
    EXPECT_TRUE(hidden.isEmpty()) << "No state swept showed these:\n  " << hidden.join("\n  ").toStdString();
}

class ControlsSweep : public WindowTest
{
protected:
    /// The demo project's window.
    Dadoru::MainView& openDemo()
    {
        m_opened = Dadoru::openLocalProject(demo(), false);
        EXPECT_TRUE(m_opened.controller);
        QMainWindow& window = *m_opened.controller->window();
        window.resize(1600, 1000);
        window.show();
        QApplication::setActiveWindow(&window);
        return *m_opened.controller->mainView();
    }

    /// A series of three 2D frames added to the project, so that the tools show their choices of frames (the demo's
    /// datasets hold one frame each).
    static QString addSeries(Project& project)
    {
        auto image = std::make_unique<SharedImageSet>();
        for (int frame = 0; frame < 3; ++frame)
        {
            std::vector<std::int16_t> ramp(48 * 40);
            for (std::size_t i = 0; i < ramp.size(); ++i)
                ramp[i] = std::int16_t(int(i % 48) * 20 + frame * 100 - 500);
            image->add(TestSupport::frame<std::int16_t>({48, 40, 1}, ramp));
        }
        image->setModality(Data::Modality::CT);
        DataSource source;
        source.loader = "IO.OmbrelixFileIo";
        project.descriptors.push_back(DataDescriptor::create(project, "Series", imageMetadataFromImageSet(*image), source));
        EXPECT_TRUE(project.descriptors.back()->saveImage(*image, nullptr));
        return "Series";
    }

    /// The dataset `name` on the Annotation screen.
    static void annotate(Dadoru::MainView& view, QString const& name)
    {
        for (auto const& descriptor : view.project().descriptors)
            if (descriptor->name == name)
                view.databaseView().annotateCallback(*descriptor);
        QCoreApplication::processEvents();
    }

    Dadoru::LocalOpening m_opened;
};

TEST_F(ControlsSweep, EveryControlOfTheToolPagesChangesWhatTheToolKeepsOrDoes)
{
    // Options read only when their command runs; the tools keep no setting of them.
    Reasons const elsewhere = {
        {"Draw Contour/checkBoxGenerateActiveLabel", "Generate: contours of the active label only"},
        {"Draw Contour/divisionFactorSlider", "Generate: the spacing of the generated contours' points (its value label follows)"},
        {"Draw Contour/checkBoxOnlyActiveLabel", "Clear All: removes the active label's contours only"},
        {"Draw Contour/PreserveSegmentationCheckBox", "Clear: removing contours keeps their labels in the label map"},
        {"Draw Contour/radioButtonPropagateSelected", "Propagate: which contours are propagated"},
        {"Draw Contour/radioButtonPropagateActiveLabel", "Propagate: which contours are propagated"},
        {"Draw Contour/radioButtonPropagateAll", "Propagate: which contours are propagated"},
        {"Pointer/OnlyOnNonAnnotated", "Mark range as annotated: skips frames that hold labels"},
    };
    // Controls the demo's datasets never show.
    Reasons const unreachable = {
        {"Erase/ClearROI", "shown for a dataset with a region of interest when it is loaded; read by the clearing keys"},
        {"Geometric Annotations/ShowLineNamesCheckBox", "shown for layers with line annotations, which the demo has not"},
        {"Geometric Annotations/ShowLineLengthCeckBox", "shown for layers with line annotations, which the demo has not"},
        {"Geometric Annotations/QSlider \"\" in LinePointSizeSlider", "shown for layers with line annotations"},
        {"Geometric Annotations/QSpinBox \"\" in LinePointSizeSlider", "shown for layers with line annotations"},
        {"Import/ShowPreviewCheckBox", "shown once a label-map file is chosen"},
        {"Related Data/spinBoxLevels", "the related-data tool hides the deformable registration"},
        {"Related Data/spinBoxMinLevel", "the related-data tool hides the deformable registration"},
        {"Related Data/spinBoxIterations", "the related-data tool hides the deformable registration"},
        {"Related Data/spinBoxSmoothing", "the related-data tool hides the deformable registration"},
        // The page is disabled while the deformation cannot be built, as without OpenGL on the offscreen platform.
        {"Interactive Deformation/QSlider \"\" in groupBox", "the brush size, disabled without OpenGL"},
        {"Interactive Deformation/QDoubleSpinBox \"\" in groupBox", "the brush size, disabled without OpenGL"},
    };
    m_boxAnswer = [](QtHelpers::DialogRequest const&) { return answerCode(QMessageBox::Yes); };
    SweepResult found;
    Dadoru::MainView& view = openDemo();
    AnnotationPanel& panel = view.annotationView().panel();
    Project& project = view.project();
    for (QString const& dataset : {QString("Chest 2D A"), QString("Abdomen 3D A"), addSeries(project)})
    {
        annotate(view, dataset);
        ASSERT_TRUE(project.currentDataSet);
        for (int row = 0; row < panel.dropdown()->count(); ++row)
        {
            panel.dropdown()->setCurrentIndex(row);
            QCoreApplication::processEvents();
            QWidget& page = *panel.stack()->currentWidget();
            AnnotationAction& tool = *panel.actions()[std::size_t(panel.visibleActions()[std::size_t(row)])].action;
            if (auto* contours = dynamic_cast<DrawContourAction*>(&tool))
                listContours(*contours, project.currentDataSet->image->size());
            auto const observe = [&] {
                DataSet const& dataSet = *project.currentDataSet;
                return xmlOf(panel) + xmlOf(dataSet.descriptor) + labelMapsOf(dataSet) + listsShown(page) + workingValues(page, tool);
            };
            sweep(page, tool.text(), observe, elsewhere, found, " (" + dataset + ")");
        }
    }
    expectEveryControlCounts(found, unreachable);
}

TEST_F(ControlsSweep, EveryControlOfTheExportScreenChangesTheSavedOptions)
{
    Reasons const elsewhere = {};
    Reasons const unreachable = {};
    Dadoru::MainView& view = openDemo();
    view.switchToExport();
    QCoreApplication::processEvents();
    Export::ExportView* screen = view.findChild<Export::ExportView*>();
    ASSERT_TRUE(screen);
    auto const observe = [&] { return xmlOf(screen->optionsFromGui()) + xmlOf(*screen) + listsShown(*screen); };
    SweepResult found;
    sweep(*screen, "Export", observe, elsewhere, found);
    expectEveryControlCounts(found, unreachable);
}

TEST_F(ControlsSweep, EveryControlOfTheApplicationSettingsIsStoredOnAccept)
{
    Reasons const elsewhere = {
        {"Application/showDownloadedOnly", "which rows of the model table show (empty without a model catalogue)"},
    };
    Reasons const unreachable = {};
    m_boxAnswer = [](QtHelpers::DialogRequest const&) { return answerCode(QMessageBox::Yes); };
    ApplicationWidget page;
    page.resize(1000, 700);
    page.show();
    // What accepting the page now would store, and what its lists show.
    auto const observe = [&] {
        page.apply();
        QFile file(QString::fromStdString(GlobalSettings::filePath()));
        return (file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray()) + listsShown(page);
    };
    SweepResult found;
    sweep(page, "Application", observe, elsewhere, found);
    expectEveryControlCounts(found, unreachable);
}

}    // namespace
}    // namespace Ombrelix::AppTests
