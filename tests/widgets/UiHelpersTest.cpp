#include "widgets/UiHelpers.h"

#include "sdk/core/Log.h"
#include "sdk/core/ScopeGuard.h"
#include "sdk/qt/DialogSeam.h"

#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QDialog>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSplitter>
#include <QTableWidget>
#include <QTextBlock>
#include <QTextDocument>
#include <QVBoxLayout>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>

using namespace Ombrelix;

namespace {

/// Captures the log at every level for the lifetime of the object.
class LogCapture
{
public:
    LogCapture() : m_level(Log::globalLevel())
    {
        Log::setGlobalLevel(Log::Trace);
        Log::addSink(m_sink);
    }
    ~LogCapture()
    {
        Log::removeSink(m_sink);
        Log::setGlobalLevel(m_level);
    }
    std::vector<Log::Record> records() const { return m_sink->records(); }

private:
    std::shared_ptr<Log::CaptureSink> m_sink = std::make_shared<Log::CaptureSink>();
    Log::Level m_level;
};

/// A message box as the seam saw it.
struct SeenBox
{
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    QWidget* parent = nullptr;
};

/// Answers every box with OK and remembers what it saw.
class BoxRecorder
{
public:
    BoxRecorder()
    {
        m_previous = UI::setMessageBoxAnswer([this](QMessageBox& box) {
            m_seen.push_back({box.windowTitle(), box.text(), box.icon(), box.standardButtons(), box.parentWidget()});
            return int(QMessageBox::Ok);
        });
    }
    ~BoxRecorder() { UI::setMessageBoxAnswer(m_previous); }
    std::vector<SeenBox> const& seen() const { return m_seen; }

private:
    UI::MessageBoxAnswer m_previous;
    std::vector<SeenBox> m_seen;
};

void sendKey(QObject* target, int key)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &press);
}

}    // namespace

TEST(UiMessageBoxes, BoxesUnlessOnABuildServerAndAlwaysLogged)
{
    struct Case
    {
        char const* teamcity;    // null: unset
        bool boxShown;
    };
    QWidget parent;
    for (Case const& c : {Case{nullptr, true}, Case{"", true}, Case{"2023.1", false}})
    {
        SCOPED_TRACE(c.teamcity ? c.teamcity : "unset");
        c.teamcity ? setenv("TEAMCITY_VERSION", c.teamcity, 1) : unsetenv("TEAMCITY_VERSION");
        Utils::ScopeGuard unset([] { unsetenv("TEAMCITY_VERSION"); });
        BoxRecorder boxes;
        LogCapture log;

        UI::showError("Dodazeza Redid", "The path of the Dodazeza Redid has not been set.", &parent);
        UI::showInfo("Export", "3 datasets exported.", nullptr);

        if (c.boxShown)
        {
            ASSERT_EQ(boxes.seen().size(), 2u);
            EXPECT_EQ(boxes.seen()[0].title, "Error in Dodazeza Redid");
            EXPECT_EQ(boxes.seen()[0].text, "The path of the Dodazeza Redid has not been set.");
            EXPECT_EQ(boxes.seen()[0].icon, QMessageBox::Critical);
            EXPECT_EQ(boxes.seen()[0].buttons, QMessageBox::Ok);
            EXPECT_EQ(boxes.seen()[0].parent, &parent);
            EXPECT_EQ(boxes.seen()[1].title, "Export");
            EXPECT_EQ(boxes.seen()[1].icon, QMessageBox::Information);
        }
        else
            EXPECT_TRUE(boxes.seen().empty());

        auto const records = log.records();
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[0].level, Log::Error);
        EXPECT_EQ(records[0].category, "Dadoru.Utils");
        EXPECT_EQ(records[0].message, "The path of the Dodazeza Redid has not been set.");
        EXPECT_EQ(records[1].level, Log::Info);
        EXPECT_EQ(records[1].message, "3 datasets exported.");
    }
}

// A box's rich text reaches the log as the words the box shows, without its markup; plain text stays as it is.
TEST(UiMessageBoxes, RichTextIsLoggedWithoutItsMarkup)
{
    setenv("TEAMCITY_VERSION", "2023.1", 1);
    Utils::ScopeGuard unset([] { unsetenv("TEAMCITY_VERSION"); });
    LogCapture log;
    UI::showError("Open", "The dataset <b>scan &amp; mask.nii</b> could not be loaded.<br />Check the file.", nullptr);
    UI::showInfo("Import", "<p>2 datasets imported, <i>1 failed</i>.</p>", nullptr);
    UI::showInfo("Compare", "a < b and 3 > 2", nullptr);
    auto const records = log.records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].message, "The dataset scan & mask.nii could not be loaded.\nCheck the file.");
    EXPECT_EQ(records[1].message, "2 datasets imported, 1 failed.");
    EXPECT_EQ(records[2].message, "a < b and 3 > 2");
}

TEST(UiStyleVariables, ResolveKnownNamesAndWarnAboutUnknownOnes)
{
    Utils::ScopeGuard clear([] { UI::g_uiStyleVariables.clear(); });
    LogCapture log;
    EXPECT_EQ(UI::resolveStyleSheetVariable("blue"), "");
    EXPECT_TRUE(log.records().empty());    // nothing filled the map: silent

    UI::g_uiStyleVariables = {{"blue", "#29abe2"}, {"fontSizeTitle", "18pt"}};
    EXPECT_EQ(UI::resolveStyleSheetVariable("blue"), "#29abe2");
    EXPECT_EQ(UI::resolveStyleSheetVariable("fontSizeTitle"), "18pt");
    EXPECT_EQ(UI::resolveStyleSheetVariable("purple"), "");
    auto const records = log.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, Log::Warning);
    EXPECT_EQ(records[0].message, "Unknown stylesheet variable purple");
}

TEST(UiReplaceWidget, TakesThePlaceholdersPlaceInLayoutsAndSplitters)
{
    auto orphan = std::make_unique<QWidget>();
    QLabel spare;
    EXPECT_EQ(UI::replaceWidget(orphan.get(), &spare), nullptr);
    EXPECT_EQ(spare.parentWidget(), nullptr);

    QWidget form;
    auto* layout = new QVBoxLayout(&form);
    layout->addWidget(new QLabel("above"));
    QWidget* placeholder = new QWidget;
    layout->addWidget(placeholder);
    layout->addWidget(new QLabel("below"));
    auto* real = new QLabel("real");
    std::unique_ptr<QWidget> old = UI::replaceWidget(placeholder, real);
    EXPECT_EQ(old.get(), placeholder);
    EXPECT_EQ(layout->indexOf(real), 1);
    EXPECT_EQ(layout->indexOf(placeholder), -1);
    EXPECT_EQ(real->parentWidget(), &form);
    EXPECT_EQ(layout->count(), 3);
    old.reset();    // deleting the placeholder leaves the layout intact
    EXPECT_EQ(layout->count(), 3);

    QSplitter splitter;
    splitter.addWidget(new QLabel("left"));
    QWidget* slot = new QWidget;
    splitter.addWidget(slot);
    splitter.addWidget(new QLabel("right"));
    auto* panel = new QLabel("panel");
    old = UI::replaceWidget(slot, panel);
    EXPECT_EQ(old.get(), slot);
    EXPECT_EQ(splitter.indexOf(panel), 1);
    EXPECT_EQ(splitter.count(), 3);

    QWidget bare;    // neither laid out nor a splitter
    QWidget* child = new QWidget(&bare);
    QLabel other;
    EXPECT_EQ(UI::replaceWidget(child, &other), nullptr);
    EXPECT_EQ(child->parentWidget(), &bare);
    EXPECT_EQ(UI::replaceWidget(nullptr, &other), nullptr);
}

TEST(UiDialogs, OkCancelRowAnswersReturnAndEscape)
{
    QDialog dialog;
    new QVBoxLayout(&dialog);
    auto [ok, cancel] = UI::addOkCancelControls(&dialog);
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->text(), "Ok");
    EXPECT_EQ(cancel->text(), "Cancel");
    EXPECT_EQ(ok->parentWidget()->parentWidget(), &dialog);

    int okClicks = 0;
    QObject::connect(ok, &QPushButton::clicked, [&okClicks] { ++okClicks; });
    bool rejected = false;
    QObject::connect(&dialog, &QDialog::rejected, [&rejected] { rejected = true; });
    sendKey(&dialog, Qt::Key_Return);
    sendKey(&dialog, Qt::Key_Enter);
    EXPECT_EQ(okClicks, 2);
    EXPECT_FALSE(rejected);
    sendKey(&dialog, Qt::Key_Escape);
    EXPECT_TRUE(rejected);

    QDialog bare;    // no layout of its own: one is made
    auto buttons = UI::addOkCancelControls(&bare);
    ASSERT_NE(bare.layout(), nullptr);
    EXPECT_EQ(buttons.first->parentWidget()->parentWidget(), &bare);
    EXPECT_EQ(UI::addOkCancelControls(nullptr).first, nullptr);
}

TEST(UiDialogs, ChoicesDialogAsksTheSeamFirst)
{
    QDialog dialog;
    dialog.setObjectName("TagChoicesDialog");
    QtHelpers::DialogRequest seen;
    QtHelpers::DialogAnswerer const previous =
        QtHelpers::answerDialogsOfKind(QtHelpers::DialogRequest::Kind::Choice, [&](QtHelpers::DialogRequest const& request) {
            seen = request;
            QtHelpers::DialogAnswer answer;
            answer.code = QDialog::Accepted;
            return std::optional(answer);
        });
    Utils::ScopeGuard const restore([&] { QtHelpers::setDialogAnswerer(previous); });
    EXPECT_EQ(UI::execChoices(dialog, "Quality", {"Good", "Poor"}), QDialog::Accepted);
    EXPECT_EQ(seen.widget, &dialog);
    EXPECT_EQ(seen.key, "TagChoicesDialog");
    EXPECT_EQ(seen.title, "Quality");
    EXPECT_EQ(seen.options, (QStringList{"Good", "Poor"}));
}

TEST(UiEvents, LambdaFilterSwallowsWhatItsFunctionTakesAndDiesWithTheWatchedObject)
{
    QPointer<UI::LambdaFilter> filter;
    std::vector<QEvent::Type> seen;
    {
        QObject watched;
        filter = new UI::LambdaFilter(&watched, [&](QObject* object, QEvent* event) {
            EXPECT_EQ(object, &watched);
            seen.push_back(event->type());
            return event->type() == QEvent::KeyPress;
        });
        QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
        QEvent other(QEvent::User);
        EXPECT_TRUE(QCoreApplication::sendEvent(&watched, &key));
        QCoreApplication::sendEvent(&watched, &other);
        EXPECT_EQ(seen, (std::vector<QEvent::Type>{QEvent::KeyPress, QEvent::User}));
    }
    EXPECT_TRUE(filter.isNull());
}

TEST(UiDialogs, MenusStayOpenWhenAnEntryIsTriggered)
{
    QMenu menu;
    QAction* first = menu.addAction("First");
    QAction* second = menu.addAction("Second");
    int firstCount = 0;
    int secondCount = 0;
    QObject::connect(first, &QAction::triggered, [&firstCount] { ++firstCount; });
    QObject::connect(second, &QAction::triggered, [&secondCount] { ++secondCount; });
    UI::preventAutoClose(&menu);
    UI::preventAutoClose(nullptr);
    menu.popup(QPoint(10, 10));
    ASSERT_TRUE(menu.isVisible());

    QPoint const onSecond = menu.actionGeometry(second).center();
    QMouseEvent release(QEvent::MouseButtonRelease, onSecond, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&menu, &release);
    EXPECT_EQ(secondCount, 1);

    menu.setActiveAction(first);
    sendKey(&menu, Qt::Key_Return);
    EXPECT_EQ(firstCount, 1);
    EXPECT_TRUE(menu.isVisible());
    menu.hide();
}

TEST(UiStyle, TableInsideAGroupBoxBlendsIn)
{
    Utils::ScopeGuard clear([] { UI::g_uiStyleVariables.clear(); });
    UI::g_uiStyleVariables = {{"darkestGrey", "#101010"}, {"darkGrey", "#333333"}};
    for (bool keep : {false, true})
    {
        QGroupBox box;
        box.setStyleSheet("QGroupBox { color: red; }");
        auto* layout = new QVBoxLayout(&box);
        auto* table = new QTableWidget(&box);
        layout->addWidget(table);
        UI::adjustStyleOfTableWithinGroupBox(table, keep);
        EXPECT_EQ(table->styleSheet(), "QTableWidget { background-color: transparent; border-color: transparent; }");
        EXPECT_EQ(box.styleSheet(), keep ? "QGroupBox { color: red; }" : "QGroupBox { border-color: #101010; background-color: #333333; }");
        EXPECT_EQ(layout->contentsMargins(), QMargins(0, 5, 0, 0));
    }

    LogCapture log;
    QWidget plain;
    auto* table = new QTableWidget(&plain);
    UI::adjustStyleOfTableWithinGroupBox(table, false);
    UI::adjustStyleOfTableWithinGroupBox(nullptr, false);
    EXPECT_TRUE(table->styleSheet().isEmpty());
    auto const records = log.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message, "Can only be used with widgets inside of a QGroupBox");
}

TEST(UiColours, ConversionsAndSwatches)
{
    EXPECT_EQ(UI::qcolorToVec4(QColor(255, 0, 0, 255)), Eigen::Vector4d(1, 0, 0, 1));
    EXPECT_EQ(UI::qcolorToVec4(QColor(51, 102, 0, 0)), Eigen::Vector4d(0.2, 0.4, 0, 0));
    QColor const grey = UI::vec4ToQColor(Eigen::Vector4d(0.5, 0.5, 0.5, 1));
    EXPECT_NEAR(grey.redF(), 0.5, 1e-4);    // QColor keeps 16 bits per channel
    EXPECT_EQ(grey.alphaF(), 1.0);

    QImage const swatch = UI::generateColorIcon(QSize(16, 16), QColor(10, 20, 30, 40)).toImage();
    EXPECT_EQ(swatch.size(), QSize(16, 16));
    EXPECT_EQ(swatch.pixelColor(0, 0), QColor(10, 20, 30, 255));
    EXPECT_EQ(swatch.pixelColor(15, 15), QColor(10, 20, 30, 255));
    QImage const larger = UI::generateColorIcon(QSize(24, 20), Qt::green).toImage();
    EXPECT_EQ(larger.pixelColor(15, 15), QColor(Qt::green));
    EXPECT_EQ(larger.pixelColor(16, 0).alpha(), 0);
    EXPECT_EQ(larger.pixelColor(0, 16).alpha(), 0);
}

TEST(UiFiles, DocumentationFolderBesideTheApplication)
{
    EXPECT_EQ(UI::getDocumentationDir(), QCoreApplication::applicationDirPath() + "/../Resources/doc/ZezorovaRur/RezudediDeruvu");
    EXPECT_EQ(UI::getProgressParent(nullptr), nullptr);
}

TEST(UiAcknowledgments, ListsEveryModelAndCopiesTheJsonWithoutClosing)
{
    nlohmann::json const acknowledgments = {
        {"nnU-Net", {{"Authors", "Isensee et al."}, {"Website", "https://example.org/nnunet"}, {"License", "Apache 2.0"}}},
        {"Brain 100%", {{"Authors", "Zoë %1"}, {"Stars", 5}}},
        {"Odd", 3},
    };
    QWidget parent;
    QMessageBox* box = UI::acknowledgmentsMessageBox(acknowledgments, &parent, false);
    std::unique_ptr<QMessageBox> owner(box);
    EXPECT_EQ(box->parentWidget(), &parent);
    EXPECT_EQ(box->windowTitle(), "Model Info");
    EXPECT_EQ(box->textFormat(), Qt::RichText);
    EXPECT_EQ(box->standardButtons(), QMessageBox::Close);
    EXPECT_FALSE(box->testAttribute(Qt::WA_DeleteOnClose));

    QString const block = "<p><b>Name</b>: %1</p>\n\t<p><b>Authors</b>: %2</p>\n\t<p><b>Website</b>: %3</p>\n\t<p><b>License</b>: %4</p>\n\n";
    QString const expected = block.arg("Brain 100%", "Zoë %1", "", "") + block.arg("Odd", "", "", "") +
                             block.arg("nnU-Net", "Isensee et al.", "<a href=\"https://example.org/nnunet\" style=\"color:#29abe2;\">https://example.org/nnunet</a>",
                                       "Apache 2.0");
    EXPECT_EQ(box->text(), expected);

    QPushButton* copy = nullptr;
    for (QAbstractButton* button : box->buttons())
        if (box->buttonRole(button) == QMessageBox::ActionRole)
            copy = qobject_cast<QPushButton*>(button);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->text(), "Copy to Clipboard");
    EXPECT_EQ(copy->toolTip(), "Copy model information to clipboard as json.");
    box->show();
    copy->click();
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(copy->text(), "Copied!");
    EXPECT_EQ(nlohmann::json::parse(QApplication::clipboard()->text().toStdString()), acknowledgments);
    EXPECT_TRUE(QApplication::clipboard()->text().contains(QString::fromUtf8("Zoë")));

    std::unique_ptr<QMessageBox> selfDeleting(UI::acknowledgmentsMessageBox(nlohmann::json::object(), nullptr, true));
    EXPECT_TRUE(selfDeleting->testAttribute(Qt::WA_DeleteOnClose));
    EXPECT_EQ(selfDeleting->text(), "");
}

TEST(UiAcknowledgments, ServerTextIsShownAsItStandsAndOnlyWebAddressesAreLinks)
{
    nlohmann::json const acknowledgments = {
        {"<h1>Huge</h1>", {{"Authors", "<font color=\"red\">Mallory</font> & co"}, {"Website", "file:///etc/passwd"}, {"License", "<a href=\"file:///etc/passwd\">MIT</a>"}}},
        {"Script", {{"Website", "javascript:alert(1)"}}},
        {"Plain", {{"Website", "http://example.org/a?b=1&c=\"2\""}}},
    };
    std::unique_ptr<QMessageBox> box(UI::acknowledgmentsMessageBox(acknowledgments, nullptr, false));
    QTextDocument shown;
    shown.setHtml(box->text());
    QString const words = shown.toPlainText();
    for (char const* text : {"<h1>Huge</h1>", "<font color=\"red\">Mallory</font> & co", "file:///etc/passwd", "<a href=\"file:///etc/passwd\">MIT</a>",
                             "javascript:alert(1)", "http://example.org/a?b=1&c=\"2\""})
        EXPECT_TRUE(words.contains(QString::fromUtf8(text))) << text;

    QStringList links;
    for (QTextBlock block = shown.begin(); block.isValid(); block = block.next())
    {
        EXPECT_EQ(block.blockFormat().headingLevel(), 0) << block.text().toStdString();
        for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment)
        {
            QTextCharFormat const format = fragment.fragment().charFormat();
            if (format.isAnchor())
                links << format.anchorHref();
            EXPECT_NE(format.foreground().color(), QColor("red")) << fragment.fragment().text().toStdString();
        }
    }
    EXPECT_EQ(links, QStringList{"http://example.org/a?b=1&c=%222%22"});
}
