/*
 * Tests the changelog box and the yes-or-no question at start-up without a screen or a user.
 * BoxAnswer clicks a button in place of the user, UrlCatcher takes the address meant for the
 * browser, and TeamCityVersion decides whether the run counts as attended. These hooks and the
 * variable are global, so they are undone when a test ends.
 */
#include "app/StartupBoxes.h"
#include "widgets/Documentation.h"
#include "widgets/UiHelpers.h"

#include <QAbstractButton>
#include <QDesktopServices>
#include <QMessageBox>
#include <QObject>
#include <QUrl>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

using namespace Ombrelix;
using namespace Ombrelix::Dadoru;

namespace {

/// Stands in for the desktop's browser.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(QUrl const& url) { opened.append(url); }
};

/// Sets TEAMCITY_VERSION for one scope and restores what was there.
class TeamCityVersion
{
public:
    explicit TeamCityVersion(char const* value)
    {
        // Copied into a string, because the pointer from getenv may no longer hold once setenv
        // runs.
        if (char const* old = std::getenv("TEAMCITY_VERSION"))
            m_old = old;
        value ? setenv("TEAMCITY_VERSION", value, 1) : unsetenv("TEAMCITY_VERSION");
    }
    ~TeamCityVersion() { m_old ? setenv("TEAMCITY_VERSION", m_old->c_str(), 1) : unsetenv("TEAMCITY_VERSION"); }

private:
    // Empty when the variable was not set, which differs from set to an empty text; the destructor
    // unsets it in the first case.
    std::optional<std::string> m_old;
};

/// Answers every box by clicking the button with the given text, after recording the box.
class BoxAnswer
{
public:
    explicit BoxAnswer(QString buttonText)
    {
        // The handler keeps `this`, so the object must stay where it is until its destructor
        // removes the handler.
        UI::setMessageBoxAnswer([this, buttonText](QMessageBox& box) {
            title = box.windowTitle();
            text = box.text();
            for (QAbstractButton* button : box.buttons())
                buttons.append(button->text());
            // Button texts may mark a shortcut key with '&', so "&Ok" matches "Ok". The recorded
            // list keeps the texts as shown.
            for (QAbstractButton* button : box.buttons())
                if (button->text().remove('&') == buttonText)
                {
                    button->click();
                    return static_cast<int>(box.standardButton(button));
                }
            // Reached when no button has the text; the recorded list then tells what was offered.
            return 0;
        });
    }
    ~BoxAnswer() { UI::setMessageBoxAnswer({}); }

    QString title;
    QString text;
    QStringList buttons;
};

}    // namespace

TEST(StartupBoxes, ChangelogBoxOffersTheLocalChangelog)
{
    // Removed for the whole test, since on a build machine the variable would keep the box from
    // opening.
    TeamCityVersion const attended(nullptr);
    UrlCatcher browser;
    UI::DesktopOpener const desktop = UI::setDesktopOpener([&browser](QUrl const& url) {
        browser.open(url);
        return true;
    });
    for (QString const choice : {"Ok", "Open Changelog"})
    {
        SCOPED_TRACE(choice.toStdString());
        browser.opened.clear();
        BoxAnswer const answer(choice);
        showChangelogBox();
        EXPECT_EQ(answer.title, "Ombrelix Dadoru -- Version 1.2.0");
        EXPECT_EQ(answer.text,
                  "Welcome to <b>Ombrelix Dadoru v1.2.0</b>! To see what's new, click the \"Open Changelog\" button "
                  "to open the documentation in your browser.");
        EXPECT_EQ(answer.buttons.size(), 2);
        // "Ok" must open nothing and "Open Changelog" exactly one address.
        ASSERT_EQ(browser.opened.size(), choice == "Ok" ? 0 : 1);
        if (!browser.opened.isEmpty())
        {
            EXPECT_EQ(browser.opened.front(), UI::documentationUrl("changelog.html"));
        }
    }
    UI::setDesktopOpener(desktop);
}

TEST(StartupBoxes, UnattendedRunsOpenNoBoxAndAgreeToNothing)
{
    // Lives through both halves: still empty after the unattended one, it proves that no box was
    // asked for, although a "Yes" stood ready.
    BoxAnswer const yes("Yes");
    {
        TeamCityVersion const unattended("2024.1");
        showChangelogBox();
        EXPECT_FALSE(askToProceed("Contact https://labels.example.org?"));
        EXPECT_TRUE(yes.buttons.isEmpty());
    }
    // Set but empty counts as attended, so the same question now reaches the box.
    TeamCityVersion const attended("");
    EXPECT_TRUE(askToProceed("Contact https://labels.example.org?"));
    EXPECT_EQ(yes.text, "Contact https://labels.example.org?");
}

#include "StartupBoxesTest.moc"
