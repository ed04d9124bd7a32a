#include "tests/widgets/gui/DialogAnswers.h"

#include "python/ActiveEnvironmentControl.h"
#include "python/PythonSettings.h"
#include "python/PythonSettingsWidget.h"
#include "sdk/core/GlobalSettings.h"
#include "sdk/qt/SettingsDialog.h"

#include <QComboBox>
#include <QLabel>
#include <QToolButton>

#include <gtest/gtest.h>

namespace Ombrelix {
namespace {

using TestSupport::DialogAnswers;
using Paths = std::vector<std::string>;

struct Chooser
{
    Chooser()
    {
        control.activeEnvironmentChanged.connect([this](std::string const& text) { changes.push_back(text); });
    }

    QComboBox* combo() const { return control.widget()->findChild<QComboBox*>(); }
    QToolButton* button(int index) const { return control.widget()->findChildren<QToolButton*>()[index]; }

    ActiveEnvironmentControl control{"activeEnvironment"};
    Paths changes;
};

/// Answers the interpreter picker with `path` (empty: cancelled) and keeps what it was asked.
void pick(DialogAnswers& answers, QString const& path, QtHelpers::DialogRequest* asked = nullptr)
{
    answers.answer(DialogAnswers::Kind::OpenFile, [path, asked](QtHelpers::DialogRequest const& request) {
        if (asked)
            *asked = request;
        QtHelpers::DialogAnswer reply;
        if (!path.isEmpty())
            reply.paths = QStringList{path};
        return reply;
    });
}

TEST(EnvironmentChooser, NothingIsSelectedUntilChosenAndAStoredChoiceIsShownEvenWhenUnlisted)
{
    Chooser chooser;
    EXPECT_TRUE(chooser.control.activeEnvironment().empty());

    chooser.control.setEnvironments({"/venv/a/bin/python3", "/venv/b/bin/python3"});
    EXPECT_EQ(chooser.control.activeEnvironment(), "") << "a filled list chooses nothing by itself";
    EXPECT_TRUE(chooser.changes.empty());
    EXPECT_TRUE(chooser.button(1)->isEnabled());
    chooser.control.setActiveEnvironment("/venv/b/bin/python3");
    EXPECT_EQ(chooser.changes.back(), "/venv/b/bin/python3");
    chooser.control.setEnvironments({"/venv/b/bin/python3", "/venv/c/bin/python3"});
    EXPECT_EQ(chooser.control.activeEnvironment(), "/venv/b/bin/python3") << "a new list keeps the chosen entry";
    chooser.control.setActiveEnvironment("/not/listed/bin/python3");
    EXPECT_EQ(chooser.control.activeEnvironment(), "/not/listed/bin/python3") << "a stored choice stays shown";
    EXPECT_EQ(chooser.control.environments().back(), "/not/listed/bin/python3");
    chooser.control.setActiveEnvironment("");
    EXPECT_EQ(chooser.control.activeEnvironment(), "");

    chooser.control.setActiveEnvironment("/venv/c/bin/python3");
    chooser.button(1)->click();
    EXPECT_EQ(chooser.control.environments(), (Paths{"/venv/b/bin/python3", "/not/listed/bin/python3"}));
    EXPECT_EQ(chooser.control.activeEnvironment(), "") << "removing the chosen entry chooses no other";
    EXPECT_EQ(chooser.changes.back(), "");

    chooser.control.setEnvironments({});
    EXPECT_FALSE(chooser.button(1)->isEnabled());
    EXPECT_TRUE(chooser.control.activeEnvironment().empty());
    chooser.button(1)->click();
    EXPECT_TRUE(chooser.control.environments().empty()) << "removing from an empty list does nothing";
}

TEST(EnvironmentChooser, AddOffersInterpretersKeepsRepeatsAndTheChosenLinkAndRemoveTakesTheFirstMatch)
{
    Chooser chooser;
    chooser.control.setEnvironments({"/venv/a/bin/python3", "/venv/b/bin/python3"});
    DialogAnswers answers;
    QtHelpers::DialogRequest asked;
    pick(answers, "/venv/a/bin/python3", &asked);
    chooser.button(0)->click();
    EXPECT_EQ(asked.title, "Select Python Interpreter");
    EXPECT_EQ(asked.options, (QStringList{"Python Interpreter (python*)", "Python Library (libpython*.so*)", "All Files (*)"}))
        << "a library starts Python as well";
    EXPECT_EQ(chooser.control.environments(), (Paths{"/venv/a/bin/python3", "/venv/b/bin/python3", "/venv/a/bin/python3"}));
    EXPECT_EQ(chooser.combo()->currentIndex(), 0) << "the first of the two equal entries is selected";

    pick(answers, "");
    chooser.button(0)->click();
    EXPECT_EQ(chooser.control.environments().size(), 3u) << "a cancelled picker adds nothing";

    chooser.button(1)->click();
    EXPECT_EQ(chooser.control.environments(), (Paths{"/venv/b/bin/python3", "/venv/a/bin/python3"}));
}

TEST(EnvironmentChooser, ListTravelsThroughPropertyBlocks)
{
    Chooser chooser;
    chooser.control.setEnvironments({"/a", "/b"});
    chooser.control.configure(nullptr);
    chooser.control.configuration(nullptr);
    Properties block;
    chooser.control.configuration(&block);
    EXPECT_EQ(block.paramType("environments"), 1);
    Chooser other;
    other.control.configure(&block);
    EXPECT_EQ(other.control.environments(), (Paths{"/a", "/b"}));
    Properties unreadable;
    unreadable.setParam("environments", 42);
    other.control.configure(&unreadable);
    EXPECT_TRUE(other.control.environments().empty());
}

TEST(PythonSettingsPage, RegisteredOnceAndHintsARestartWhileTheEnvironmentDiffers)
{
    ASSERT_TRUE(GlobalSettings::init("OmbrelixTests", "PythonSettingsPage"));
    std::string const name = GlobalSettings::settingsName<PythonSettings>();
    SettingsDialog::addCustomSettingsWidget<PythonSettings, PythonSettingsWidget>();
    SettingsDialog::addCustomSettingsWidget<PythonSettings, PythonSettingsWidget>();
    std::size_t blocks = 0;
    for (Properties const* block : SettingsDialog::m_customSettingsSchema.subProperties())
        blocks += block->name() == name;
    EXPECT_EQ(blocks, 1u);
    Properties const* schema = SettingsDialog::m_customSettingsSchema.subProperties(name);
    ASSERT_NE(schema, nullptr);
    EXPECT_EQ(schema->attributes().at("label"), "Python");

    std::unique_ptr<SettingsDialog::CustomSettingsWidget> page = SettingsDialog::m_customSettingsWidgetGenerators.at(name)();
    auto& widget = dynamic_cast<PythonSettingsWidget&>(*page);
    widget.configure(nullptr);
    Properties block(*schema);
    block.setParam("environments", Paths{"/a/bin/python3", "/b/bin/python3"});
    block.setParam("activeEnvironment", std::string("/b/bin/python3"));
    widget.configure(&block);
    EXPECT_EQ(widget.environmentControl().activeEnvironment(), "/b/bin/python3");
    EXPECT_TRUE(widget.restartLabel()->isHidden());

    auto* combo = widget.environmentControl().widget()->findChild<QComboBox*>();
    combo->setCurrentIndex(0);
    EXPECT_FALSE(widget.restartLabel()->isHidden());
    combo->setCurrentIndex(1);
    EXPECT_TRUE(widget.restartLabel()->isHidden());

    combo->setCurrentIndex(0);
    Properties collected;
    widget.configuration(&collected);
    std::string active;
    ASSERT_TRUE(collected.param("activeEnvironment", active));
    EXPECT_EQ(active, "/a/bin/python3");
    Paths environments;
    ASSERT_TRUE(collected.param("environments", environments));
    EXPECT_EQ(environments, (Paths{"/a/bin/python3", "/b/bin/python3"}));
    EXPECT_TRUE(collected.hasParam("dontModifySysPath"));
    widget.configuration(nullptr);
}

}    // namespace
}    // namespace Ombrelix
