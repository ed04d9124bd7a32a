#include "app/LocalProjectOpening.h"
#include "app/MainView.h"
#include "app/ProjectWindowRules.h"
#include "app/UrlHandler.h"
#include "database/DatabaseView.h"
#include "model/DataDescriptor.h"
#include "model/DataSet.h"
#include "model/Project.h"
#include "model/ProjectSortFilter.h"
#include "tests/app/gui/WindowTestSupport.h"
#include "widgets/UiHelpers.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QDialog>
#include <QSlider>
#include <QWheelEvent>

#include <algorithm>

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

TEST_F(DatabaseScreenTest, GroupingByPatientShowsOneGalleryPerPatient)
{
    open();
    Project& project = m_opened.controller->mainView()->project();
    ASSERT_EQ(project.descriptors.size(), 4u);
    char const* const patients[] = {"p1|||Anna", "p2|||Ben", "p1|||Anna", ""};
    for (std::size_t i = 0; i < 4; ++i)
        ASSERT_TRUE(project.descriptors[i]->requestGroupingChange({patients[i], "study", "series"}));
    auto* group = find<QComboBox>("GroupComboBox");
    ASSERT_GE(group->findText("Patient"), 1);
    group->setCurrentText("Patient");
    GalleryGrouping::Node const& root = m_view->gallery().root();
    ASSERT_EQ(root.children.size(), 3u);
    std::vector<std::string> titles;
    for (auto const& child : root.children)
        titles.push_back(dynamic_cast<GalleryGrouping::Node const&>(*child).name);
    std::sort(titles.begin(), titles.end());
    EXPECT_EQ(titles, (std::vector<std::string>{"<Unnamed>", "Anna", "Ben"}));
    std::size_t tiles = 0;
    for (auto* gallery : m_view->gallery().galleries)
        tiles += gallery->elements().size();
    EXPECT_EQ(tiles, 4u);
    EXPECT_EQ(m_view->gallery().galleries.size(), root.children.size());
    group->setCurrentText("No grouping");
    EXPECT_EQ(m_view->gallery().galleries.size(), 1u);
}

TEST_F(DatabaseScreenTest, CtrlWheelChangesTheTileSize)
{
    open();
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
    QApplication::processEvents();
    GalleryWidget<DataDescriptor>& gallery = *m_view->gallery().galleries.front();
    DataDescriptor* const first = gallery.elements().front();
    QPoint const tile = gallery.visualRect(gallery.model()->index(0, 0)).center();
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
    m_view->gallery().galleries.front()->setSelectedElements({m_view->gallery().galleries.front()->elements().front()});
    m_view->gallery().elementSelectionChanged.emitSignal();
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
