#include "app/StyleSheets.h"

#include "tests/model/CapturedLog.h"
#include "widgets/UiHelpers.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QImage>
#include <QLineEdit>
#include <QRadioButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QMouseEvent>
#include <QTextEdit>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace Ombrelix;

namespace {

std::vector<std::string> qtWarnings;

void collectWarnings(QtMsgType type, QMessageLogContext const&, QString const& message)
{
    if (type != QtDebugMsg)
        qtWarnings.push_back(message.toStdString());
}

}    // namespace

TEST(ApplicationStyleSheet, ApplicationSheetsBecomeValidQtStyleSheetsWithTheirVariables)
{
    QString const styleSheet = Dadoru::loadApplicationStyleSheet();
    QString withoutComments = styleSheet;
    withoutComments.remove(QRegularExpression(R"(/\*.*?\*/)", QRegularExpression::DotMatchesEverythingOption));
    EXPECT_FALSE(withoutComments.contains('@')) << withoutComments.toStdString();

    std::vector<std::pair<char const*, char const*>> const expected = {
        {"darkestGrey", "#101010"}, {"blue", "#29abe2"},         {"fontColorReadOnly", "#CCCCCC"},
        {"fontSizeTitle", "18pt"},  {"fontSizeToolBar", "10pt"}, {"comboBoxButtonWidth", "22px"},
        {"scrollBarHeight", "20px"}};
    for (auto const& [name, value] : expected)
        EXPECT_EQ(UI::g_uiStyleVariables.value(name).toStdString(), value) << name;
    EXPECT_EQ(UI::g_uiStyleVariables.size(), 33);

    // Qt parses a sheet when it styles a widget and complains about what it cannot read.
    qtWarnings.clear();
    QtMessageHandler const previous = qInstallMessageHandler(collectWarnings);
    QString const before = qApp->styleSheet();
    qApp->setStyleSheet(styleSheet);
    QPushButton button("Probe");
    button.ensurePolished();
    qApp->setStyleSheet(before);
    qInstallMessageHandler(previous);
    EXPECT_TRUE(qtWarnings.empty()) << qtWarnings.front();
}

// A placeholder (the empty Model Server field's example address) is drawn dim, the same text as a value in the
// text colour.
TEST(ApplicationStyleSheet, PlaceholdersAreDrawnDimmerThanValues)
{
    QString const before = qApp->styleSheet();
    Dadoru::applyApplicationStyle(*qApp);
    auto const brightest = [](QLineEdit& field) {
        field.resize(320, 32);
        QImage const shot = field.grab().toImage();
        int lightest = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                lightest = std::max(lightest, QColor(shot.pixel(x, y)).lightness());
        return lightest;
    };
    QLineEdit placeholder;
    placeholder.setPlaceholderText("https://models.example.org");
    QLineEdit value;
    value.setText("https://models.example.org");
    int const dim = QColor(UI::g_uiStyleVariables.value("fontColorSecondary")).lightness();
    EXPECT_GE(brightest(value), 250);
    EXPECT_LE(brightest(placeholder), dim);
    EXPECT_GT(brightest(placeholder), dim - 40) << "drawn, in the secondary colour";
    placeholder.setEnabled(false);
    EXPECT_LT(brightest(placeholder), dim) << "disabled, dimmer still";
    qApp->setStyleSheet(before);
}

TEST(ApplicationStyleSheet, MissingSheetIsLoggedAndSkipped)
{
    TestSupport::CapturedLog log;
    QString const styleSheet = Dadoru::loadApplicationStyleSheet({"Missing.qss", "Debug.qss"});
    EXPECT_TRUE(log.contains(Log::Error, "Dadoru.RezudediDeruvu", "Could not open style sheet: :/as/style/Missing.qss"));
    EXPECT_FALSE(styleSheet.isEmpty());
    EXPECT_EQ(UI::g_uiStyleVariables.value("blue").toStdString(), "#29abe2");    // Debug.qss imports common.qss
}

TEST(ApplicationStyleSheet, AMessageBoxShowsItsDetailsInAReadableArea)
{
    QString const before = qApp->styleSheet();
    qApp->setStyleSheet(Dadoru::loadApplicationStyleSheet());
    QMessageBox box(QMessageBox::Information, "Data Import", "2 datasets have been imported.", QMessageBox::Ok);
    box.setDetailedText("The following errors were detected while importing:\n - a\n - b\n - c");
    box.show();
    QAbstractButton* showDetails = nullptr;
    for (QAbstractButton* button : box.buttons())
        if (box.buttonRole(button) == QMessageBox::ActionRole)
            showDetails = button;
    ASSERT_NE(showDetails, nullptr);
    QPoint const at = showDetails->rect().center();
    QMouseEvent press(QEvent::MouseButtonPress, at, showDetails->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, at, showDetails->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(showDetails, &press);
    QApplication::sendEvent(showDetails, &release);
    QApplication::processEvents();

    auto* details = box.findChild<QTextEdit*>();
    ASSERT_NE(details, nullptr);
    ASSERT_TRUE(details->isVisible());
    // The heading and the three errors fit without scrolling, as they do without the application's sheets.
    EXPECT_GE(details->viewport()->height(), 4 * details->fontMetrics().lineSpacing()) << details->height();
    qApp->setStyleSheet(before);
}

TEST(ApplicationStyleSheet, ADisabledBoxShowsItsStateGreyed)
{
    QString const before = qApp->styleSheet();
    qApp->setStyleSheet(Dadoru::loadApplicationStyleSheet());
    // The indicator as drawn: a box with no text, rendered alone.
    auto const indicator = [](QAbstractButton&& box, bool checked, bool enabled) {
        box.setChecked(checked);
        box.setEnabled(enabled);
        box.ensurePolished();
        box.resize(box.sizeHint());
        return box.grab().toImage();
    };
    struct Case
    {
        char const* kind;
        std::function<QImage(bool, bool)> render;
    };
    Case const cases[] = {{"check box", [&](bool checked, bool enabled) { return indicator(QCheckBox(), checked, enabled); }},
                          {"radio button", [&](bool checked, bool enabled) { return indicator(QRadioButton(), checked, enabled); }}};
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.kind);
        QImage const disabledChecked = c.render(true, false);
        QImage const disabledUnchecked = c.render(false, false);
        ASSERT_FALSE(disabledChecked.isNull());
        EXPECT_NE(disabledChecked, disabledUnchecked) << "a disabled box shows whether it is ticked";
        EXPECT_NE(disabledChecked, c.render(true, true)) << "greyed, not as an enabled one";
        EXPECT_NE(disabledUnchecked, c.render(false, true));
    }
    qApp->setStyleSheet(before);
}
