// The window's keys after any button of any tool page: each button is clicked as the window system delivers a click,
// then Ctrl+Z, Ctrl+S and a tool key arrive as the keyboard gives them, to the window that has the keyboard, and each
// must do its work there.
#include "annotation/AnnotationView.h"
#include "model/DataSet.h"
#include "tests/app/gui/WindowTestSupport.h"
#include "tests/support/SystemInput.h"
#include "tools/AnnotationPanel.h"
#include "tools/LabelMapEdit.h"
#include "tools/UndoAction.h"
#include "widgets/GenericWidgets.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QPointer>

namespace Ombrelix::AppTests {
namespace {

/// The demo project's first volume on the Annotation screen of a 1366 x 768 window.
class ShortcutReach : public WindowTest
{
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        m_opened = Dadoru::openLocalProject(demo(), false);
        ASSERT_TRUE(m_opened.controller);
        showAnnotationScreenOnALaptop(m_opened);
        window().activateWindow();
        ASSERT_TRUE(TestSupport::waitUntil([this] { return QGuiApplication::focusWindow() == window().windowHandle(); }));
        ASSERT_TRUE(screen().currentDataSet());
    }

    QMainWindow& window() const { return *m_opened.controller->window(); }
    AnnotationView& screen() const { return m_opened.controller->mainView()->annotationView(); }
    AnnotationPanel& panel() const { return screen().panel(); }
    std::optional<std::size_t> undoLevel() { return panel().sharedState().undo.tool()->currentLevel(0); }

    /// A stroke of label 1 over a few voxels, recorded as a tool records one.
    void paint()
    {
        LabelMapEdit edit(*panel().actions()[std::size_t(panel().currentAction())].action);
        ASSERT_TRUE(edit.valid());
        std::size_t const start = std::size_t(++m_strokes) * 97;
        edit.write(0, [start](std::size_t i, std::uint8_t current) { return i >= start && i < start + 5 ? std::uint8_t(1) : current; },
                   LabelMapEdit::Locks::Overwrite);
        edit.commit("Test stroke");
    }

    void chooseRow(int row)
    {
        panel().dropdown()->setCurrentIndex(row);
        QApplication::processEvents();
    }

    /// The buttons of the current tool's page that a user can click.
    std::vector<QPointer<QAbstractButton>> pageButtons() const
    {
        std::vector<QPointer<QAbstractButton>> found;
        for (QAbstractButton* button : panel().stack()->currentWidget()->findChildren<QAbstractButton*>())
            if (button->isVisibleTo(&window()) && button->isEnabled() && !qobject_cast<QAbstractButton*>(button->parentWidget()))
                found.emplace_back(button);
        return found;
    }

    Dadoru::LocalOpening m_opened;
    int m_strokes = 0;
};

}    // namespace

TEST_F(ShortcutReach, UndoSaveAndToolKeysWorkAfterEveryButtonOfEveryToolPage)
{
    // Each box comes up, takes the keyboard and is closed, as a user closes it.
    m_boxAnswer = [](QtHelpers::DialogRequest const& request) {
        if (QWidget* const box = request.widget)
        {
            box->show();
            box->activateWindow();
            TestSupport::waitUntil([box] { return box->isActiveWindow(); }, 1000);
            box->hide();
        }
        return answerCode(QMessageBox::Ok);
    };
    int const rows = panel().dropdown()->count();
    ASSERT_GT(rows, 3);
    for (int row = 0; row < rows; ++row)
    {
        chooseRow(row);
        QString const tool = panel().dropdown()->currentText();
        std::vector<QPointer<QAbstractButton>> const buttons = pageButtons();
        for (QPointer<QAbstractButton> const& button : buttons)
        {
            if (!button || !button->isVisible() || !button->isEnabled())
                continue;
            std::string const name = (tool + " / " + (button->objectName().isEmpty() ? button->text() : button->objectName())).toStdString();
            paint();
            TestSupport::systemClick(button);
            // A user's next key comes a moment later: the window system has handed the keyboard on by then.
            TestSupport::waitUntil([] { return !QApplication::activeModalWidget(); });
            TestSupport::waitUntil([] { return false; }, 100);

            // The contour tool takes Ctrl+Z for its own points while it draws.
            if (tool != "Draw Contour")
            {
                std::optional<std::size_t> const level = undoLevel();
                TestSupport::systemKey(Qt::Key_Z, Qt::ControlModifier);
                EXPECT_NE(undoLevel(), level) << name << ": Ctrl+Z undid nothing";
            }

            paint();
            TestSupport::systemKey(Qt::Key_S, Qt::ControlModifier);
            EXPECT_TRUE(TestSupport::waitUntil([this] { return !screen().currentDataSet()->hasUnsavedLayerEdits(); }, 10000))
                << name << ": Ctrl+S saved nothing";

            int const other = row == 0 ? 1 : 0;
            TestSupport::systemKey(Qt::Key_F1 + other);
            EXPECT_EQ(panel().dropdown()->currentIndex(), other) << name << ": F" << other + 1 << " chose no tool";
            chooseRow(row);
        }
    }
}

}    // namespace Ombrelix::AppTests
