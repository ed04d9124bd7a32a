#pragma once

#include "app/DemoProject.h"
#include "app/LocalProjectOpening.h"
#include "app/MainView.h"
#include "app/RezudediDeruvu.h"
#include "database/DatabaseView.h"
#include "model/DataDescriptor.h"
#include "sdk/core/GlobalSettings.h"
#include "sdk/qt/DialogSeam.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QFileInfo>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QMessageBox>
#include <QMouseEvent>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace Ombrelix::AppTests {

/// Does `act` with the top-level window once it shows `View` and takes input, with no modal dialog over it (the
/// progress dialog of the image that quick annotation loads; checked while the event loop runs, for at most 30 s).
/// A wait left from an earlier test whose window never showed ends here, failing, instead of acting later on that
/// test's variables.
template <class View>
void whenShowing(std::function<void(QMainWindow&, View&)> act)
{
    static QPointer<QTimer> waiting;
    if (waiting && waiting->isActive())
    {
        ADD_FAILURE() << "a window awaited earlier never showed";
        delete waiting;
    }
    auto* poll = new QTimer;
    waiting = poll;
    auto waited = std::make_shared<QElapsedTimer>();
    waited->start();
    QObject::connect(poll, &QTimer::timeout, [poll, waited, act] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* window = qobject_cast<QMainWindow*>(widget); window && window->isVisible() && !QApplication::activeModalWidget())
                if (auto* view = window->findChild<View*>())
                {
                    poll->stop();
                    poll->deleteLater();
                    act(*window, *view);
                    return;
                }
        if (waited->elapsed() > 30000)
        {
            poll->stop();
            poll->deleteLater();
            ADD_FAILURE() << "no window";
            QApplication::exit();
        }
    });
    poll->start(20);
}

/// Does `act` with the project window once it shows.
inline void whenTheWindowShows(std::function<void(QMainWindow&, Dadoru::MainView&)> act)
{
    whenShowing<Dadoru::MainView>(std::move(act));
}

/// Clicks the first tile of the Database screen's gallery, which shows its dataset in the panel beside it.
inline void clickFirstDatabaseTile(Dadoru::MainView& view)
{
    GalleryWidget<DataDescriptor>& gallery = *view.databaseView().gallery().galleries.front();
    QPoint const tile = gallery.visualRect(gallery.galleryModel()->index(0)).center();
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease})
    {
        QMouseEvent click(type, tile, gallery.viewport()->mapToGlobal(tile), Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(gallery.viewport(), &click);
    }
}

/// The window at 1366 x 768 on the Annotation screen with the project's first volume (its four views need the most
/// room).
inline void showAnnotationScreenOnALaptop(Dadoru::LocalOpening const& opened)
{
    Dadoru::MainView& view = *opened.controller->mainView();
    for (auto const& descriptor : view.project().descriptors)
        if (descriptor->imageMetadata.slices > 1)
        {
            view.databaseView().annotateCallback(*descriptor);
            break;
        }
    opened.controller->window()->resize(1366, 768);
    opened.controller->window()->show();
}

/// A message box's answer: the button `code`.
inline QtHelpers::DialogAnswer answerCode(int code)
{
    QtHelpers::DialogAnswer answer;
    answer.code = code;
    return answer;
}

/// Whether the lines show the name whole, each line ending between words (at a blank, after a hyphen or a dot), never
/// inside one.
inline bool readsWholeBrokenBetweenWords(QString const& shown, QString const& name)
{
    int at = 0;
    for (QString const& line : shown.split('\n'))
    {
        while (at < name.size() && name.at(at) == ' ')
            ++at;
        if (line.isEmpty() || !name.mid(at).startsWith(line))
            return false;
        at += line.size();
        if (at < name.size() && name.at(at - 1).isLetterOrNumber() && name.at(at).isLetterOrNumber())
            return false;
    }
    return at == name.size();
}

/// A demo project in a folder of the test, fresh settings, and every dialog answered and recorded.
class WindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(GlobalSettings::init("OmbrelixTests", ::testing::UnitTest::GetInstance()->current_test_info()->name()));
        Dadoru::RezudediDeruvu::registerGlobals();
        QtHelpers::setDialogAnswerer([this](QtHelpers::DialogRequest const& request) -> std::optional<QtHelpers::DialogAnswer> {
            m_asked.push_back(request);
            if (request.kind == QtHelpers::DialogRequest::Kind::MessageBox && m_boxAnswer)
                return m_boxAnswer(request);
            QtHelpers::DialogAnswer answer;
            answer.code = QMessageBox::Cancel;
            return answer;
        });
    }
    void TearDown() override { QtHelpers::setDialogAnswerer({}); }

    QString demo()
    {
        QString const folder = m_dir.path() + "/demo";
        if (!QFileInfo::exists(folder + "/project.xml"))
        {
            Utils::Expected<void> const created = Dadoru::createDemoProject(folder);
            EXPECT_TRUE(created) << created.error();
        }
        return folder;
    }

    /// Answers message boxes by clicking the button with `text` (or returning `code` for standard buttons).
    void clickInBoxes(QString const& text)
    {
        m_boxAnswer = [text](QtHelpers::DialogRequest const& request) -> std::optional<QtHelpers::DialogAnswer> {
            auto* box = qobject_cast<QMessageBox*>(request.widget);
            for (QAbstractButton* button : box->buttons())
                if (button->text() == text)
                {
                    QtHelpers::DialogAnswer answer;
                    answer.code = box->standardButton(button);
                    button->click();
                    return answer;
                }
            return QtHelpers::DialogAnswer{};
        };
    }

    std::vector<QtHelpers::DialogRequest> boxes() const
    {
        std::vector<QtHelpers::DialogRequest> found;
        for (auto const& request : m_asked)
            if (request.kind == QtHelpers::DialogRequest::Kind::MessageBox)
                found.push_back(request);
        return found;
    }

    QTemporaryDir m_dir;
    std::vector<QtHelpers::DialogRequest> m_asked;
    std::function<std::optional<QtHelpers::DialogAnswer>(QtHelpers::DialogRequest const&)> m_boxAnswer;
};

}    // namespace Ombrelix::AppTests
