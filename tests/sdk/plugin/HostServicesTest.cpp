/*
 * Checks how the host runs algorithms from workspaces, calls and opened files, edits stored
 * settings through the File menu's dialog, and tidies up when data is removed. Small test
 * algorithms, a file reader and a panel are registered once under the factory name HOSTTEST, so
 * entries and calls can reach them by id, path or name. Several of them append to one shared event
 * list, which is cleared before each test and compared to see what ran or was destroyed. The
 * settings tests play the user by installing a dialog answerer and put the previous one back once
 * the menu action returns.
 */
#include "sdk/algorithm/FactoryRegistry.h"
#include "sdk/algorithm/IoAlgorithm.h"
#include "sdk/core/PropertiesIO.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/plugin/ApplicationController.h"
#include "sdk/plugin/MainWindowBase.h"
#include "sdk/plugin/Workspace.h"
#include "sdk/core/GlobalSettings.h"
#include "sdk/core/Parameter.h"
#include "sdk/qt/DialogSeam.h"
#include "sdk/qt/SettingsDialog.h"

#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>

namespace Ombrelix {
namespace {

/// File > Settings… of the window, or null.
QAction* settingsAction(MainWindowBase& window)
{
    // The text must match exactly, with the single ellipsis character; three dots would not be
    // found. The callers assert that the result is not null before they trigger it.
    for (QAction* action : window.fileMenu()->actions())
        if (action->text() == "Settings…")
            return action;
    return nullptr;
}

// Global, because destructors and panels have no way back to the fixture. Tests compare the whole
// list, so an added push_back in one of the classes below can break them.
std::vector<std::string> events;

/// Makes an empty image named after its "name" key; configured paths are kept in "path".
class ProduceAlgorithm : public Algorithm
{
public:
    // Runs for ScriptAlgorithm too, which derives from this class, so its destruction leaves the
    // same entry.
    ~ProduceAlgorithm() override { events.push_back("algorithm destroyed"); }
    // Accepts just an empty input list. With a null out the call merely answers whether the data
    // fits; otherwise *out receives a new object that the caller must take over. On refusal *out
    // stays untouched.
    static bool createCompatible(DataList const& data, Algorithm** out)
    {
        if (!data.empty())
            return false;
        if (out)
            *out = new ProduceAlgorithm();
        return true;
    }
    void configure(Properties const* properties) override
    {
        properties->param("name", name);
        properties->param("path", path);
    }
    void compute() override { setStatus(Success); }
    // Builds a fresh image on each call and hands over its ownership. Nothing is cached, so a
    // second call gives another image, not an empty list.
    OwningDataList takeOutput() override
    {
        OwningDataList list;
        auto image = std::make_unique<SharedImageSet>();
        image->setName(name);
        list.add(std::move(image));
        return list;
    }
    std::string name = "made";
    std::string path;
};

/// Takes exactly one item; may survive its deletion.
class ConsumeAlgorithm : public Algorithm
{
public:
    // Zero items are refused as well as two. The tests use this for a call with nothing selected
    // and for a workspace entry without inputUids.
    static bool createCompatible(DataList const& data, Algorithm** out)
    {
        if (data.size() != 1)
            return false;
        if (out)
            *out = new ConsumeAlgorithm();
        return true;
    }
    void configure(Properties const* properties) override { properties->param("survives", survives); }
    void compute() override { setStatus(Success); }
    // The flag is read when the question is asked, so a test can still set it on an existing run
    // and thereby decide whether removing the data closes that run.
    bool survivesDataDeletion(Data const*) const override { return survives; }
    bool survives = false;
};

class ScriptAlgorithm : public ProduceAlgorithm
{
public:
    // Needs its own version: the function is static, and the inherited one would create a plain
    // ProduceAlgorithm, without the runsCode override.
    static bool createCompatible(DataList const& data, Algorithm** out)
    {
        if (!data.empty())
            return false;
        if (out)
            *out = new ScriptAlgorithm();
        return true;
    }
    // This answer makes Workspace::execute refuse the entry unless its callback allows it.
    bool runsCode() const override { return true; }
};

/// Reads "hostscript" files as a script reader does: it runs them and makes no data; "hostbroken" ones it fails on.
class ScriptFileReader : public IoAlgorithm
{
public:
    ScriptFileReader() : IoAlgorithm(IoMode::Input, File) {}
    static bool createCompatible(DataList const& data, Algorithm** out)
    {
        if (!data.empty())
            return false;
        if (out)
            *out = new ScriptFileReader();
        return true;
    }
    // Extensions are listed without the dot, while compute tests the end of the path with it.
    std::vector<std::string> supportedFileExtensions() const override { return {"hostscript", "hostbroken"}; }
    void compute() override
    {
        // Recorded before the status is chosen, so a failed read leaves an entry too. A path
        // ending in .hostscript gives Success, one ending in .hostbroken gives Error, which
        // openFile reports as a failure.
        events.push_back("ran " + location());
        setStatus(QString::fromStdString(location()).endsWith(".hostscript") ? Success : Error);
    }
};

/// The settings of a plug-in, with a page that edits its greeting.
class GreetingSettings : public Configurable
{
public:
    // Loading comes last, when both parameters are registered. Each construction therefore reads
    // the stored values again, which the tests use to see what the dialog really saved.
    GreetingSettings()
    {
        registerParameter(&greeting);
        registerParameter(&visits);
        GlobalSettings::load(GlobalSettings::settingsName<GreetingSettings>(), *this);
    }
    void configuration(Properties* properties) const override
    {
        Configurable::configuration(properties);
        // The tests look for a tab with this text, so a changed label means changing their loops
        // as well.
        properties->setAttributes({{"label", "Greeting"}});
    }
    Parameter<std::string> greeting{"greeting", "hello"};
    Parameter<int> visits{"visits", 0};
};

class GreetingPage : public SettingsDialog::CustomSettingsWidget
{
public:
    // The edit is a child of the page, so Qt deletes it with the page. Its object name is what the
    // dialog answerers search for.
    GreetingPage() : m_edit(new QLineEdit(this)) { m_edit->setObjectName("greeting"); }
    void configure(Properties const* properties) override
    {
        std::string greeting;
        // Null properties or a missing key leave the text of the edit as it is instead of blanking
        // it.
        if (properties && properties->param("greeting", greeting))
            m_edit->setText(QString::fromStdString(greeting));
    }
    // Gives back the greeting alone. The visits parameter has no field here, and the settings test
    // checks that it still reads 0 after the dialog has stored.
    void configuration(Properties* properties) const override { properties->setParam("greeting", m_edit->text().toStdString()); }

private:
    QLineEdit* m_edit;
};

class PanelFor : public QWidget, public AlgorithmController
{
public:
    explicit PanelFor(Algorithm* algorithm) : AlgorithmController(algorithm) {}
    ~PanelFor() override { events.push_back("panel destroyed"); }
    void init() override { events.push_back("panel built"); }
};

class TestControllers : public AlgorithmControllerFactory
{
public:
    TestControllers() : AlgorithmControllerFactory("HOSTTEST") {}
    // Null means that the algorithm has no panel. The host then computes it at once, as the tests
    // show for Produce, while a Consume run gets a PanelFor as its controller.
    std::unique_ptr<AlgorithmController> create(Algorithm* algorithm) const override
    {
        return dynamic_cast<ConsumeAlgorithm*>(algorithm) ? std::make_unique<PanelFor>(algorithm) : nullptr;
    }
};

class HostServices : public ::testing::Test
{
protected:
    // Runs once for the suite, since the registry is shared by the whole process and owns both
    // factories after the moves. In "Test;Make Image" the last part, Make Image, also works as the
    // name, while HOSTTEST.Produce joins the factory name and the id.
    static void SetUpTestSuite()
    {
        auto factory = std::make_unique<AlgorithmFactory>("HOSTTEST");
        factory->registerAlgorithm<ProduceAlgorithm>("Produce", "Test;Make Image");
        factory->registerAlgorithm<ConsumeAlgorithm>("Consume", "Test;Use Image");
        factory->registerAlgorithm<ScriptAlgorithm>("Script", "Test;Run Script");
        factory->registerAlgorithm<ScriptFileReader>("ScriptFile", "IO;Test Script");
        FactoryRegistry::get().registerAlgorithmFactory(std::move(factory));
        FactoryRegistry::get().registerAlgorithmControllerFactory(std::make_unique<TestControllers>());
    }
    // Drops what earlier tests left behind, including entries from destructors that ran while they
    // were ending.
    void SetUp() override { events.clear(); }

    // Returns the full path of the file in the test's folder. The file is closed when the QFile
    // goes out of scope, so its content is on disk before a caller reads it. An existing file of
    // that name is overwritten.
    std::string write(std::string const& name, std::string const& xml)
    {
        QString const path = m_dir.path() + "/" + QString::fromStdString(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(xml.c_str());
        return path.toStdString();
    }

    // Both fragments are inserted as they are, without escaping, so they must be well-formed XML
    // already. Version 10 is the one the tests load successfully; 9 is passed to provoke the
    // refusal.
    static std::string workspace(std::string const& algorithms, std::string const& annotations = {}, int version = 10)
    {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<propertyfile version=\"1\">\n<param name=\"workspaceVersion\" kind=\"int\">"
            + std::to_string(version) + "</param>\n<property name=\"Algorithms\">" + algorithms + "</property>\n<property name=\"Annotations\">" + annotations
            + "</property>\n</propertyfile>\n";
    }

    // Each test has its own fixture object and so its own folder, which is deleted with its
    // content when the test ends.
    QTemporaryDir m_dir;
};

TEST_F(HostServices, WorkspaceRunsEntriesByIdPathOrNameAndBindsTheirOutputs)
{
    // The three entries are found in three ways: by the name Make Image, by the id
    // HOSTTEST.Produce, and by an algorithm parameter under a free title. The uids link them: the
    // third takes "two", the output of the second, and the annotation hangs on "one".
    std::string const path = write("ok.oxw", workspace(R"(
<property name="Make Image"><param name="name" kind="string">first</param><param name="path" kind="string">./images/a.oxf</param>
  <param name="outputUids" kind="string">one</param></property>
<property name="HOSTTEST.Produce"><param name="name" kind="string">second</param><param name="outputUids" kind="string">two</param></property>
<property name="Load and keep"><param name="algorithm" kind="string">HOSTTEST.Consume</param><param name="execute" kind="bool">false</param>
  <param name="inputUids" kind="string">two</param></property>)",
                                                       R"(<property name="GlPoint"><param name="name" kind="string">Apex 1</param>
<param name="points" kind="double[]">1 2 3</param><param name="parentDataUid" kind="string">one</param><param name="frame" kind="uint">0</param></property>)"));
    QString const before = QDir::currentPath();
    // From here on this variable hides the fixture's workspace() helper, so the XML has to be
    // built before it.
    Workspace workspace;
    ASSERT_TRUE(workspace.loadFromFile(path));
    // Relative paths are resolved against the workspace file, yet loading must not leave the
    // process in another working directory.
    EXPECT_EQ(QDir::currentPath(), before);
    Utils::Expected<Workspace::Result> result = workspace.execute();
    ASSERT_TRUE(result) << result.error();
    ASSERT_EQ(result->data.size(), 2u);
    EXPECT_EQ(result->uids.at("one")->name(), "first");
    EXPECT_EQ(result->uids.at("two")->name(), "second");
    ASSERT_EQ(result->runs.size(), 3u);
    // The entry said ./images/a.oxf; it arrives as an absolute path below the folder of the
    // workspace file, with the dot removed. The cast holds because run 0 is the Make Image entry.
    EXPECT_EQ(static_cast<ProduceAlgorithm&>(*result->runs[0].algorithm).path, QDir::cleanPath(m_dir.path() + "/images/a.oxf").toStdString());
    // With execute set to false the entry still becomes a run bound to its input, but it is not
    // computed.
    EXPECT_FALSE(result->runs[2].executed);
    EXPECT_EQ(result->runs[2].algorithm->factoryInfo().data()[0], result->uids.at("two"));
    ASSERT_EQ(result->annotations.size(), 1u);
    EXPECT_EQ(result->annotations[0].parent, result->uids.at("one"));
    EXPECT_EQ(result->annotations[0].point.position, Eigen::Vector3d(1, 2, 3));
}

TEST_F(HostServices, BadWorkspacesAreRefusedNamingTheProblem)
{
    struct Case
    {
        std::string xml;
        std::string error;
    };
    std::vector<Case> const cases{
        {"<propertyfile", "Cannot read workspace"},
        {workspace("", "", 9), "Unsupported workspace version 9"},
        {"<?xml version=\"1.0\"?><propertyfile version=\"1\"></propertyfile>", "The workspace has no workspaceVersion"},
        {workspace(R"(<property name="Segment Everything"/>)"), "Unknown algorithm 'Segment Everything' in workspace entry 'Segment Everything'"},
        {workspace(R"(<property name="Use Image"><param name="inputUids" kind="string">ghost</param></property>)"),
         "Workspace entry 'Use Image' needs unknown data 'ghost'"},
        {workspace(R"(<property name="Use Image"/>)"), "Workspace entry 'Use Image' does not accept its input data"},
        {workspace("", R"(<property name="GlPoint"><param name="points" kind="double[]">1 2 3</param><param name="parentDataUid" kind="string">x</param></property>)"),
         "Annotation '' belongs to unknown data 'x'"},
        {workspace("", R"(<property name="GlMesh"/>)"), "Unknown annotation kind 'GlMesh' in the workspace"},
    };
    for (Case const& c : cases)
    {
        Workspace workspace;
        Utils::Expected<void> loaded = workspace.loadFromFile(write("bad.oxw", c.xml));
        std::string error = loaded ? std::string() : loaded.error();
        // A problem may show up while loading or not until execution. Either place is accepted, as
        // long as one of them fails with the expected text.
        if (loaded)
        {
            Utils::Expected<Workspace::Result> result = workspace.execute();
            ASSERT_FALSE(result) << c.error;
            error = result.error();
        }
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

TEST_F(HostServices, CodeRunsOnlyWithConsent)
{
    std::string const path = write("script.oxw", workspace(R"(<property name="Run Script"/>)"));
    Workspace workspace;
    ASSERT_TRUE(workspace.loadFromFile(path));
    // Without a callback nobody can consent, so the entry is refused.
    Utils::Expected<Workspace::Result> refused = workspace.execute();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Workspace entry 'Run Script' runs code and was not allowed to");
    std::vector<std::string> asked;
    EXPECT_FALSE(workspace.execute([&](std::string const& entry) {
        asked.push_back(entry);
        return false;
    }));
    // Asked once, with the name of the entry. A false answer makes the whole execution fail.
    EXPECT_EQ(asked, std::vector<std::string>{"Run Script"});
    EXPECT_TRUE(workspace.execute([](std::string const&) { return true; }));
}

TEST_F(HostServices, TheSettingsOfTheFileMenuShowTheRegisteredPages)
{
    ASSERT_TRUE(GlobalSettings::init("OmbrelixTests", "HostServicesSettings"));
    {
        // The scope ends this object before the dialog opens, so the value can reach the page
        // through the store alone.
        GreetingSettings stored;
        stored.greeting = std::string("hi");
        GlobalSettings::store(GlobalSettings::settingsName<GreetingSettings>(), stored);
    }
    SettingsDialog::addCustomSettingsWidget<GreetingSettings, GreetingPage>();
    MainWindowBase window;
    window.buildMenus();
    QAction* const settings = settingsAction(window);
    ASSERT_NE(settings, nullptr);

    QString shown;
    // The answerer captures local variables by reference, so the previous one must be restored
    // before the test returns. Dialogs without a "pages" widget are left unanswered with nullopt.
    QtHelpers::DialogAnswerer const previous = QtHelpers::setDialogAnswerer([&](QtHelpers::DialogRequest const& request) -> std::optional<QtHelpers::DialogAnswer> {
        auto* tabs = request.widget->findChild<QTabWidget*>("pages");
        if (!tabs)
            return std::nullopt;
        for (int tab = 0; tab < tabs->count(); ++tab)
            if (tabs->tabText(tab) == "Greeting")
                tabs->setCurrentIndex(tab);
        auto* edit = tabs->currentWidget()->findChild<QLineEdit*>("greeting");
        shown = edit->text();
        edit->setText("good morning");
        // The click runs the dialog's own OK handling at once, before the answer is returned, so
        // the new text has to be set first.
        request.widget->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        QtHelpers::DialogAnswer accepted;
        accepted.code = QDialog::Accepted;
        return accepted;
    });
    settings->trigger();
    QtHelpers::setDialogAnswerer(previous);
    EXPECT_EQ(shown, "hi") << "the page shows the stored value";
    GreetingSettings const stored;
    EXPECT_EQ(stored.greeting.value(), "good morning");
    EXPECT_EQ(stored.visits.value(), 0);
}

TEST_F(HostServices, SettingsThatCannotBeStoredAreSaidToBeSo)
{
    ASSERT_TRUE(GlobalSettings::init("OmbrelixTests", "HostServicesUnwritable"));
    // A folder where the settings file should be: nothing can be renamed over it.
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(GlobalSettings::filePath())));
    SettingsDialog::addCustomSettingsWidget<GreetingSettings, GreetingPage>();
    MainWindowBase window;
    window.buildMenus();
    QAction* const settings = settingsAction(window);
    ASSERT_NE(settings, nullptr);

    std::vector<QString> told;
    QtHelpers::DialogAnswerer const previous = QtHelpers::setDialogAnswerer([&](QtHelpers::DialogRequest const& request) -> std::optional<QtHelpers::DialogAnswer> {
        QtHelpers::DialogAnswer answer;
        // Tested first, since the message about the failed store goes through the same answerer as
        // the dialog, and a request may come without a widget.
        if (request.kind == QtHelpers::DialogRequest::Kind::MessageBox)
        {
            told.push_back(request.text);
            return answer;
        }
        auto* tabs = request.widget ? request.widget->findChild<QTabWidget*>("pages") : nullptr;
        if (!tabs)
            return std::nullopt;
        for (int tab = 0; tab < tabs->count(); ++tab)
            if (tabs->tabText(tab) == "Greeting")
                tabs->widget(tab)->findChild<QLineEdit*>("greeting")->setText("good evening");
        request.widget->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        answer.code = QDialog::Accepted;
        return answer;
    });
    settings->trigger();
    QtHelpers::setDialogAnswerer(previous);
    // Comparing the whole list also proves that the user is told once, not once per page or
    // parameter.
    EXPECT_EQ(told, std::vector<QString>{"The settings could not be stored: they stay as they were."});
}

TEST_F(HostServices, AFileWhoseReaderRanOpensThoughItMadeNoData)
{
    MainWindowBase window;
    std::string const script = write("script.hostscript", "");
    Utils::Expected<void> const ran = window.openFile(script);
    EXPECT_TRUE(ran) << ran.error();
    // The reader ran exactly once and with the full path. An empty data model is no failure here,
    // because the reader reported Success.
    EXPECT_EQ(events, std::vector<std::string>{"ran " + script});
    EXPECT_EQ(window.dataModel().size(), 0u);

    std::string const broken = write("script.hostbroken", "");
    Utils::Expected<void> const failed = window.openFile(broken);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Cannot open " + broken);
}

TEST_F(HostServices, RunsComputeWithoutPanelAndCloseWithTheirData)
{
    ApplicationController host;
    Utils::Expected<ApplicationController::Run*> made = host.runAlgorithm("Test;Make Image");
    ASSERT_TRUE(made) << made.error();
    ASSERT_EQ(host.dataModel().size(), 1u) << "no panel: computed at once";
    // The history keeps the name, though the call used the whole path.
    EXPECT_EQ(host.history(), std::vector<std::string>{"Make Image"});
    EXPECT_FALSE(host.runAlgorithm("Use Image")) << "nothing selected";
    EXPECT_FALSE(host.runAlgorithm("Nothing"));

    Data* image = host.dataModel().getAll()[0];
    host.selectData({image});
    Utils::Expected<ApplicationController::Run*> consumer = host.runAlgorithm("HOSTTEST.Consume");
    ASSERT_TRUE(consumer);
    ASSERT_NE((*consumer)->controller, nullptr);
    // A second run on the same image, identical to the first except for the flag set next, so the
    // removal below must tell the two apart.
    auto* survivor = static_cast<ConsumeAlgorithm*>(host.runAlgorithm("Use Image").value()->algorithm.get());
    survivor->survives = true;
    // Both consumers have panels by now; clearing their entries leaves just what the removal
    // causes.
    events.clear();

    std::vector<std::string> model;
    host.dataModel().dataAboutToBeRemoved.connect([&](Data*) { model.push_back("about to be removed"); });
    host.dataModel().dataRemoved.connect([&](Data const*) { model.push_back("removed"); });
    // The image pointer is not to be used after this call, as the model gives up the data.
    host.removeData(image);
    EXPECT_EQ(model, (std::vector<std::string>{"about to be removed", "removed"}));
    EXPECT_TRUE(host.selectedData().empty());
    // Three runs become two: the consumer that does not survive is closed, and the survivor moves
    // from index 2 to 1.
    ASSERT_EQ(host.runs().size(), 2u) << "the producer and the survivor stay";
    EXPECT_EQ(host.runs()[1]->algorithm.get(), survivor);
    EXPECT_EQ(events, std::vector<std::string>{"panel destroyed"});

    events.clear();
    // Closing a run destroys its algorithm during the call. The producer has no panel, so no other
    // entry appears.
    host.closeRun(host.runs()[0].get());
    EXPECT_EQ(events, std::vector<std::string>{"algorithm destroyed"});
}

TEST_F(HostServices, RemovingDataTakesAwayTheDocksOfTheRunsItCloses)
{
    MainWindowBase window;
    Data* image = window.dataModel().add(std::make_unique<SharedImageSet>());
    window.selectData({image});
    // The flag survives keeps its default of false, so this run has to close together with the
    // image.
    ASSERT_TRUE(window.runAlgorithm("HOSTTEST.Consume"));
    ASSERT_EQ(window.findChildren<QDockWidget*>().size(), 1);
    window.removeData(image);
    EXPECT_TRUE(window.runs().empty());
    EXPECT_TRUE(window.findChildren<QDockWidget*>().isEmpty()) << "no frame stays whose close button names the closed run";
}

}    // namespace
}    // namespace Ombrelix
