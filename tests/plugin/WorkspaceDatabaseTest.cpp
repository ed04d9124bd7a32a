/*
 * Exercises the workspace database at two levels: WorkspaceStore alone on temporary folders, and
 * the WorkspaceDatabase window attached to a host. The store tests build folders or index text by
 * hand, open a store on them, and then check the result through readIndex(), which has programs
 * outside the tested code parse db.xml. The window tests save a host's data and annotations, load
 * them into a second, empty host, and drive the tag editor, the gallery and the host's close
 * event. Lock ownership runs through all of it: one writable store holds a folder's lock file
 * until it is destroyed or its host closes, so the scopes around stores and windows decide who may
 * write next.
 */
#include "tests/plugin/HandOffFixture.h"
#include "tests/plugin/StandInUi.h"
#include "tests/support/TestSupport.h"

#include "model/ProjectLock.h"
#include "plugin/WorkspaceDatabase.h"
#include "sdk/core/PropertiesIO.h"
#include "sdk/image/MemImage.h"
#include "sdk/plugin/AlgorithmControllers.h"
#include "sdk/plugin/MainWindowBase.h"
#include "sdk/view/GlPoint.h"
#include "sdk/seg/LabelMap.h"
#include "widgets/GalleryWidget.h"
#include "widgets/ListManipulator.h"
#include "widgets/UiHelpers.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QToolButton>

namespace Ombrelix::PluginTest {
namespace {

// A file that cannot be opened gives an empty array, just as an empty file does. Comparisons with
// known text therefore also fail when the file has gone.
QByteArray contents(QString const& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// ASSERT_TRUE leaves this helper but not the test that called it, so a failed open is recorded and
// the caller carries on. The file is flushed and closed when the local QFile goes out of scope, so
// a caller can read it back straight away.
void write(QString const& path, QByteArray const& text)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
}

/// An index with tag types "A", "B" and the given entry blocks.
QByteArray index(QByteArray const& items)
{
    // The entry blocks are spliced in unescaped, so the caller supplies complete XML. Tag type B
    // carries a colour that does not parse, which a reader has to tolerate without refusing the
    // index.
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<propertyfile version="1">
  <property name="tags">
    <property name="0"><param name="name">A</param><param name="color">#ff0000</param></property>
    <property name="1"><param name="name">B</param><param name="color">not a colour</param></property>
  </property>
  <property name="items">)" +
           items + R"(</property>
</propertyfile>
)";
}

// Builds one entry whose number serves as its key, its name and its date: entry(1, id) gives key
// "1", name "ws1" and dateAdded 1001. The default extra and tags match the two tag types of
// index(), so an entry with a valid id is accepted as it stands, and a test breaks one part by
// replacing one argument.
QByteArray entry(int number, QByteArray const& id, QByteArray const& extra = R"(<param name="comment">c</param>)",
                 QByteArray const& tags = R"(<param name="0" kind="bool">true</param><param name="1" kind="bool">false</param>)")
{
    return "<property name=\"" + QByteArray::number(number) + "\"><param name=\"name\">ws" + QByteArray::number(number) +
           "</param><param name=\"id\">" + id + "</param>" + extra + "<property name=\"tags\">" + tags +
           "</property><param name=\"dateAdded\" kind=\"uint\">" + QByteArray::number(1000 + number) + "</param></property>";
}

/// What an outside reader finds in a database's index.
QJsonObject readIndex(QString const& folder)
{
    QString const file = folder + "/db.xml";
    // Well-formedness is checked separately from content. Both checks are EXPECTs, so the function
    // still returns after a failure. Output that is not a JSON object turns into an empty one
    // whose arrays read as empty, so for callers that expect an empty list it is the exit codes
    // that reveal a failed read.
    EXPECT_EQ(TestSupport::runProcess("xmllint", {"--noout", file}).exitCode, 0);
    TestSupport::ProcessResult const read =
        TestSupport::runProcess("/usr/bin/python3", {TestSupport::sourceDir() + "/tests/plugin/check_host_files.py", "workspacedb", file});
    EXPECT_EQ(read.exitCode, 0) << read.output;
    return QJsonDocument::fromJson(QByteArray::fromStdString(read.output)).object();
}

// Gives each test its own temporary directory, removed with the fixture, so locks and indexes
// cannot leak from one test into the next.
class WorkspaceStoreTest : public ::testing::Test
{
protected:
    // Composes a path without creating anything. Tests that need the folder beforehand call
    // mkpath() themselves.
    QString folder(QString const& name = "db") const { return m_dir.path() + "/" + name; }

    QTemporaryDir m_dir;
};

TEST_F(WorkspaceStoreTest, EmptyOrMissingFolderBecomesAWritableDatabase)
{
    // Covers two starting points: "db" does not exist yet, while "hidden" exists and holds nothing
    // but a hidden entry, which must still count as empty.
    QDir(m_dir.path()).mkpath("hidden/.git");
    for (QString const& name : {QString("db"), QString("hidden")})
    {
        {
            WorkspaceStore store(folder(name));
            EXPECT_FALSE(store.readOnly());
            EXPECT_TRUE(store.path().endsWith('/'));
            EXPECT_TRUE(QFileInfo::exists(store.lockPath()));
            EXPECT_TRUE(QFileInfo(folder(name) + "/workspaces").isDir());
            EXPECT_TRUE(QFileInfo(folder(name) + "/thumbnails").isDir());
        }
        // The store was destroyed at the end of the inner scope, and its lock file must have gone
        // with it. The index is read after that, so it shows what the store left on disk.
        EXPECT_FALSE(QFileInfo::exists(folder(name) + "/lock")) << "the lock goes with its store";
        QJsonObject const read = readIndex(folder(name));
        QJsonArray const tags = read["tags"].toArray();
        // A new database starts with three tag types and no entries. The size is asserted because
        // the lines below index into the array.
        ASSERT_EQ(tags.size(), 3);
        EXPECT_EQ(tags[0].toObject()["name"].toString(), "Tag 1");
        EXPECT_EQ(tags[2].toObject()["name"].toString(), "Tag 3");
        EXPECT_TRUE(read["items"].toArray().isEmpty());
    }
    QDir(m_dir.path()).mkpath("other");
    write(folder("other") + "/notes.txt", "mine");
    try
    {
        WorkspaceStore store(folder("other"));
        FAIL() << "a foreign folder became a database";
    }
    catch (std::runtime_error const& e)
    {
        EXPECT_STREQ(e.what(), "This directory is not empty");
    }
    // The refusal must come before the store creates its lock, index or subfolders: the folder
    // still lists the one file it had.
    EXPECT_EQ(QDir(folder("other")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"notes.txt"});
    EXPECT_THROW(WorkspaceStore{QString()}, std::runtime_error);
}

TEST_F(WorkspaceStoreTest, BadIndexIsRefusedNamingTheEntryAndNothingIsWritten)
{
    // The field what doubles as folder name and failure label, so each case runs in a folder of
    // its own. The field expected is a fragment of the exception's message.
    struct Case
    {
        char const* what;
        QByteArray text;
        std::string expected;
    };
    QByteArray const good = "Abcdefgh12345678";
    // The first two cases break the document itself, the others break one entry of a valid index.
    // Entries and tags are counted from zero in the messages: with two tag types and a single
    // value, the missing one is reported as tag 1. For a repeated id the later entry, number 1, is
    // blamed.
    std::vector<Case> const cases{
        {"malformed", "<propertyfile version=\"1\"><property name=\"tags\">", "db.xml cannot be read"},
        {"no items", R"(<?xml version="1.0"?><propertyfile version="1"><property name="tags"/></propertyfile>)", "no 'tags' or no 'items'"},
        {"no comment", index(entry(0, good, "")), "entry 0 has no 'comment'"},
        {"too few values", index(entry(0, good, R"(<param name="comment">c</param>)", R"(<param name="0" kind="bool">true</param>)")),
         "entry 0 has no true/false value for tag 1"},
        {"value of the wrong kind", index(entry(0, good, R"(<param name="comment">c</param>)", R"(<param name="0">maybe</param><param name="1">true</param>)")),
         "entry 0 has no true/false value for tag 0"},
        {"id with a path in it", index(entry(0, "../../../etc/pw")), "entry 0 has the invalid id '../../../etc/pw'"},
        {"short id", index(entry(0, "abc")), "entry 0 has the invalid id 'abc'"},
        {"repeated id", index(entry(0, good) + entry(1, good)), "entry 1 repeats the id"},
    };
    for (Case const& c : cases)
    {
        QString const path = folder(c.what);
        QDir().mkpath(path);
        write(path + "/db.xml", c.text);
        try
        {
            WorkspaceStore store(path);
            ADD_FAILURE() << c.what << " was accepted";
        }
        catch (std::runtime_error const& e)
        {
            EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << c.what << ": " << e.what();
        }
        // The index must be unchanged byte for byte, and the folder must hold no lock or
        // subfolder. Validation thus has to finish before the store writes anything.
        EXPECT_EQ(contents(path + "/db.xml"), c.text) << c.what;
        EXPECT_EQ(QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"db.xml"}) << c.what;
    }
}

TEST_F(WorkspaceStoreTest, IndexIsReadUpToTheFirstGapAndRoundTripsWithoutTagTypes)
{
    QDir().mkpath(folder());
    // Key 2 is missing, so reading stops after entries 0 and 1, and entry 3 is not loaded although
    // it is valid.
    write(folder() + "/db.xml", index(entry(0, "Abcdefgh12345670") + entry(1, "Abcdefgh12345671") + entry(3, "Abcdefgh12345673")));
    {
        WorkspaceStore store(folder());
        ASSERT_EQ(store.items().size(), 2u);
        EXPECT_TRUE(store.items()[0]->tags[0].boolValue);
        EXPECT_FALSE(store.tagTypes()[1].color.isValid()) << "a bad colour reads as none";
        EXPECT_EQ(store.items()[1]->dateAdded, 1001u);
        // Removing all tag types writes the index again from the two loaded entries. The scope
        // then ends so that the lock is free for the store opened below.
        store.setTagTypes({}, {});
    }
    QJsonObject const read = readIndex(folder());
    EXPECT_TRUE(read["tags"].toArray().isEmpty());
    EXPECT_EQ(read["items"].toArray().size(), 2);
    WorkspaceStore again(folder());
    EXPECT_TRUE(again.tagTypes().empty());
    EXPECT_EQ(again.items().size(), 2u);
}

TEST_F(WorkspaceStoreTest, SecondStoreAndStaleLockAreReadOnlyAndWriteNothing)
{
    // Held by pointer so that the lock can be released in the middle of the test with reset().
    auto first = std::make_unique<WorkspaceStore>(folder());
    LogLines log;
    {
        WorkspaceStore second(folder());
        EXPECT_TRUE(second.readOnly());
        // The callback would report success, so the null result comes from the store being
        // read-only and not from a failed write.
        EXPECT_EQ(second.addItem("x", [](QString const&) { return true; }), nullptr);
    }
    EXPECT_EQ(log.of(Log::Info, ""), std::vector<std::string>{"Project is locked, opening read-only"});
    EXPECT_TRUE(QFileInfo::exists(folder() + "/lock")) << "a read-only store never removes the lock";
    first.reset();
    // The temporary store finds no lock, opens writable and is destroyed at the end of the
    // statement, which clears the lock again before the next step plants its own.
    EXPECT_FALSE(WorkspaceStore(folder()).readOnly());

    // An empty lock file with no store behind it stands for one left over from a program that
    // ended early. Its mere presence makes the store read-only, and destroying that store must
    // leave both the lock and the index as they were.
    write(folder() + "/lock", "");
    QByteArray const before = contents(folder() + "/db.xml");
    {
        WorkspaceStore stale(folder());
        EXPECT_TRUE(stale.readOnly());
    }
    EXPECT_TRUE(QFileInfo::exists(folder() + "/lock"));
    EXPECT_EQ(contents(folder() + "/db.xml"), before);
}

TEST_F(WorkspaceStoreTest, EveryChangeIsWrittenAtOnceAndDeleteRemovesTheFiles)
{
    WorkspaceStore store(folder());
    // The callback writes the workspace file and reports success. When it returns false, addItem()
    // gives null and the entry list stays empty.
    EXPECT_EQ(store.addItem("failed", [](QString const&) { return false; }), nullptr);
    EXPECT_TRUE(store.items().empty()) << "a workspace that cannot be written adds no entry";

    // The callback receives the path to write. Its base name is taken as the entry's id, which
    // lets the callback place a thumbnail beside the workspace before addItem() has returned the
    // item.
    WorkspaceItem* item = store.addItem("scan, labels", [&](QString const& file) {
        write(file, "workspace");
        write(store.thumbPath(QFileInfo(file).completeBaseName()), "png");
        return true;
    });
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(QRegularExpression("^[A-Za-z0-9]{16}$").match(item->id).hasMatch());
    QJsonArray items = readIndex(folder())["items"].toArray();
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0].toObject()["name"].toString(), "scan, labels");
    EXPECT_EQ(items[0].toObject()["tags"].toArray(), (QJsonArray{false, false, false}));

    // Markup characters and non-ASCII letters have to survive the trip through XML unchanged. The
    // item is edited in place, and itemChanged() is what follows the edits to have them written.
    item->comment = "<b>first</b> & ünïcode";
    item->tags[1] = TagValue::fromBool(true);
    store.itemChanged();
    items = readIndex(folder())["items"].toArray();
    EXPECT_EQ(items[0].toObject()["comment"].toString(), "<b>first</b> & ünïcode");
    EXPECT_EQ(items[0].toObject()["tags"].toArray(), (QJsonArray{false, true, false}));

    // The container file is created by hand so that all three files of the entry exist before the
    // removal. The id is copied because the item must not be used once removeItem() has been
    // called.
    write(store.containerPath(item->id), "data");
    QString const id = item->id;
    EXPECT_TRUE(store.removeItem(item));
    for (QString const& file : {store.workspacePath(id), store.thumbPath(id), store.containerPath(id)})
        EXPECT_FALSE(QFileInfo::exists(file)) << file.toStdString();
    EXPECT_TRUE(readIndex(folder())["items"].toArray().isEmpty());
}

TEST_F(WorkspaceStoreTest, TagTypesMoveTheirValuesAndNewOnesStartFalse)
{
    WorkspaceStore store(folder());
    WorkspaceItem* item = store.addItem("a", [](QString const&) { return true; });
    item->tags = {TagValue::fromBool(true), TagValue::fromBool(false), TagValue::fromBool(true)};
    std::vector<TagType> types(2);
    types[0].name = "Third";
    types[1].name = "New";
    // The second argument gives, for each new tag type, the index of the old one whose values it
    // takes over. The old values are true, false, true: "Third" takes index 2 and so stays true,
    // while "New" has no source and starts false. The old values at 0 and 1 are dropped.
    store.setTagTypes(types, {2, std::nullopt});
    ASSERT_EQ(item->tags.size(), 2u);
    EXPECT_TRUE(item->tags[0].boolValue);
    EXPECT_FALSE(item->tags[1].boolValue);
}

TEST(WorkspaceStoreFilter, TextMatchesNameOrCommentAndNamesSortWithNumbers)
{
    std::vector<std::unique_ptr<WorkspaceItem>> items;
    // Items are added with falling dates, 5 down to 1, so that sorting by date gives a different
    // order from both insertion and name.
    auto add = [&](QString name, QString comment, std::uint64_t added) {
        items.push_back(std::make_unique<WorkspaceItem>(WorkspaceItem{"", name, comment, {}, added}));
    };
    add("ws10", "", 5);
    add("my ws", "", 4);
    add("ws2", "", 3);
    add("other", "has Ws", 2);
    add("last", "", 1);
    auto names = [](std::vector<WorkspaceItem*> const& shown) {
        QStringList result;
        for (WorkspaceItem const* item : shown)
            result << item->name;
        return result;
    };
    // The text matches without regard to case: "other" is kept for its comment "has Ws", and
    // "last" drops out. Key 0 sorts by name and compares digits as numbers, which puts ws2 before
    // ws10.
    EXPECT_EQ(names(WorkspaceStore::filterAndSort(items, {}, "WS", 0, false)), (QStringList{"my ws", "other", "ws2", "ws10"}));
    EXPECT_EQ(names(WorkspaceStore::filterAndSort(items, {}, "", 0, true)).front(), "ws10");
    // Key 1 sorts by the date added, from 1 for "last" up to 5 for "ws10". In the call before this
    // one, the final argument reverses the order.
    EXPECT_EQ(names(WorkspaceStore::filterAndSort(items, {}, "", 1, false)), (QStringList{"last", "other", "ws2", "my ws", "ws10"}));
    // The predicate sees an item's tag values, and one that rejects them all leaves nothing, even
    // with an empty search text.
    auto const tagged = [](std::vector<TagValue> const&) { return false; };
    EXPECT_TRUE(WorkspaceStore::filterAndSort(items, tagged, "", 0, false).empty());
}

// Adds a host window and a database path to the project fixture. The path contains a space, so the
// window and the outside readers have to handle it as one name.
class WorkspaceWindowTest : public HostProjectTest
{
protected:
    QString database() const { return m_dir.path() + "/workspaces db"; }

    MainWindowBase m_host;
};

TEST_F(WorkspaceWindowTest, SavedStateRestoresEqualNamesAndVoxelsInAFreshHost)
{
    ASSERT_TRUE(m_host.openFile(m_imagePath));
    auto* image = static_cast<SharedImageSet*>(m_host.dataModel().getAll()[0]);
    image->setName("scan");
    std::unique_ptr<SharedImageSet> painted = Seg::createCompatibleLabelMap(*image);
    // A single voxel with value 3 is enough to recognise this label map after loading. It has to
    // be set before the map moves into the data model, which leaves the pointer empty.
    painted->mem(0)->typed<std::uint8_t>()->pointer()[5] = 3;
    painted->setName("scan segmentation");
    m_host.dataModel().add(std::move(painted));
    auto point = std::make_unique<GlPoint>();
    point->setPosition({2, 3, 0});
    // One annotation belongs to the image at frame 0. The other has no image and frame -1, which
    // makes it global. The two must come back in separate lists.
    m_host.annotationModel().add("Apex 1", std::move(point), image, 0);
    m_host.annotationModel().add("Marker", std::make_unique<GlPoint>(), nullptr, -1);

    // Both ways of saving run against the same database, so the count is 1 in the first round and
    // 2 in the second. The id is copied out because the saving window, and its items with it, are
    // gone before the loading window opens.
    for (bool const replay : {false, true})
    {
        QString id;
        {
            WorkspaceDatabase window(database(), QSize(800, 600), &m_host, &m_host.display());
            WorkspaceItem* saved = window.saveWorkspace(replay);
            ASSERT_NE(saved, nullptr);
            EXPECT_EQ(saved->name, "scan, scan segmentation");
            id = saved->id;
            EXPECT_EQ(window.countLabel()->text(), replay ? "2 datasets" : "1 datasets");
            TestSupport::ProcessResult const read = TestSupport::runProcess(
                "/usr/bin/python3", {TestSupport::sourceDir() + "/tests/plugin/check_host_files.py", "workspace", window.store().workspacePath(id)});
            EXPECT_EQ(read.exitCode, 0) << read.output;
            EXPECT_NE(read.output.find(R"("name": "Apex 1")"), std::string::npos) << read.output;
        }
        // The new host holds no data, so whatever it shows after loading came from the saved
        // files. The first host still keeps the original image for comparison.
        MainWindowBase fresh;
        WorkspaceDatabase window(database(), QSize(800, 600), &fresh, &fresh.display());
        auto found = std::find_if(window.store().items().begin(), window.store().items().end(), [&](auto const& item) { return item->id == id; });
        ASSERT_NE(found, window.store().items().end());
        ASSERT_TRUE(window.loadWorkspace(**found)) << (replay ? "replay" : "state");
        std::vector<std::string> const names = namesOf(fresh.dataModel());
        EXPECT_EQ(names, (std::vector<std::string>{"scan", "scan segmentation"})) << (replay ? "replay" : "state");
        // The name check above does not stop the test, so this guard keeps the indexing and casts
        // below from running on a list of the wrong length.
        if (names.size() == 2)
        {
            auto* labels = static_cast<SharedImageSet*>(fresh.dataModel().getAll()[1]);
            EXPECT_EQ(labels->mem(0)->typed<std::uint8_t>()->pointer()[5], 3);
            auto* restored = static_cast<SharedImageSet*>(fresh.dataModel().getAll()[0]);
            EXPECT_EQ(restored->mem(0)->valueAsDouble(7), image->mem(0)->valueAsDouble(7));
            std::vector<AnnotationModel::Annotation const*> const points = fresh.annotationModel().getAnnotations(restored);
            ASSERT_EQ(points.size(), 1u) << (replay ? "replay" : "state");
            EXPECT_EQ(points[0]->name, "Apex 1");
            EXPECT_EQ(points[0]->frame, 0);
            EXPECT_EQ(static_cast<GlPoint const&>(*points[0]->object).position(), Eigen::Vector3d(2, 3, 0));
            EXPECT_EQ(fresh.annotationModel().getAnnotations(nullptr).size(), 1u) << "the global marker";
        }
        fresh.dataModel().clear();
    }
}

TEST_F(WorkspaceWindowTest, EditsTagRemovalAsksDeleteDoesNotAndReadOnlyWindow)
{
    WorkspaceDatabase window(database(), QSize(800, 600), &m_host, &m_host.display());
    m_host.dataModel().add(hostImage("a&<b>"));
    for (int i = 0; i < 3; ++i)
        ASSERT_NE(window.saveWorkspace(false), nullptr);
    WorkspaceItem* first = window.store().items()[0].get();
    // Sets the tag on one of the three entries, which is where the count of 1 in the question
    // comes from.
    first->tags[0] = TagValue::fromBool(true);

    // The tag editor's removal of a set tag type asks, through the seam, with the name escaped; Cancel keeps all.
    std::vector<ListManipulator::TableRow> rows = window.tagEditor()->rows();
    // A rename goes through without a question. The markup in the new name then shows whether the
    // removal question escapes it: x<i>y must appear as x&lt;i&gt;y.
    rows[0].name = "x<i>y";
    window.tagEditor()->setRows(rows);
    EXPECT_EQ(window.store().tagTypes()[0].name, "x<i>y");
    QStringList asked;
    // Replaces the message box's answer so that no dialog blocks the test, and records the text
    // asked. The previous answer is kept and put back after the deletion.
    UI::MessageBoxAnswer const previous = UI::setMessageBoxAnswer([&](QMessageBox& box) {
        asked << box.text();
        return int(QMessageBox::Cancel);
    });
    rows = window.tagEditor()->rows();
    rows.erase(rows.begin());
    window.tagEditor()->setRows(rows);
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0], "<b>1</b> tags of type <b>x&lt;i&gt;y</b> will be removed, are you sure?");
    // After Cancel the store and the editor must agree again: the editor gets back the row that
    // was erased from its list.
    EXPECT_EQ(window.store().tagTypes().size(), 3u);
    EXPECT_EQ(window.tagEditor()->rows().size(), 3u);

    // Delete removes the selected entry at once, without a question.
    window.gallery()->setSelectedElements({first});
    QAction* remove = nullptr;
    for (QAction* action : window.gallery()->actions())
        if (action->objectName() == "deleteEntries")
            remove = action;
    ASSERT_NE(remove, nullptr);
    EXPECT_EQ(window.gallery()->actions().size(), 4) << "one action per tag type and Delete";
    // Cleared while the recording answer is still in place, so a question raised by the deletion
    // would show up here.
    asked.clear();
    remove->trigger();
    UI::setMessageBoxAnswer(previous);
    EXPECT_TRUE(asked.isEmpty()) << asked.join("; ").toStdString();
    EXPECT_EQ(window.store().items().size(), 2u);
    EXPECT_EQ(readIndex(database())["items"].toArray().size(), 2);

    window.textFilter()->setText("nothing");
    EXPECT_EQ(window.countLabel()->text(), "0/2 datasets");

    // The first window is still open and holds the lock, so this second one on the same folder
    // opens read-only, with saving disabled and no actions offered.
    WorkspaceDatabase readOnly(database(), QSize(800, 600), &m_host, &m_host.display());
    EXPECT_TRUE(readOnly.store().readOnly());
    EXPECT_FALSE(readOnly.saveStateButton()->isEnabled());
    EXPECT_FALSE(readOnly.saveReplayButton()->isEnabled());
    EXPECT_TRUE(readOnly.gallery()->actions().isEmpty());
}

TEST_F(WorkspaceWindowTest, ClosingTheHostLeavesNoLockAndAnUpToDateIndex)
{
    // The algorithm is offered when no image is selected and refused when one is.
    EXPECT_FALSE(WorkspaceDatabaseIOAlgorithm::createCompatible({m_image.get()}, nullptr));
    EXPECT_TRUE(WorkspaceDatabaseIOAlgorithm::createCompatible({}, nullptr));
    // The host user opens the database through the menu and the reader's panel.
    registerPluginOnce();
    m_host.buildMenus();
    m_host.resize(1000, 501);
    QAction* open = menuAction(m_host, {"IO", "Workspace database"});
    ASSERT_TRUE(open && open->isEnabled());
    open->trigger();
    ASSERT_EQ(m_host.runs().size(), 1u);
    auto* panel = dynamic_cast<DefaultAlgorithmController*>(m_host.runs()[0]->controller.get());
    ASSERT_NE(panel, nullptr);
    auto* location = editorOf<QLineEdit>(*panel, "location");
    ASSERT_NE(location, nullptr);
    location->setText(database());
    panel->computeButton()->click();
    EXPECT_EQ(m_host.runs()[0]->algorithm->status(), Algorithm::Success);
    // The window is not handed back by the algorithm, so it is looked up among the application's
    // top-level widgets.
    WorkspaceDatabase* window = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* found = dynamic_cast<WorkspaceDatabase*>(widget))
            window = found;
    ASSERT_NE(window, nullptr);
    // The expected size is four fifths of the host's 1000 x 501: 800, and 400.8 rounded to 401.
    EXPECT_EQ(window->size(), QSize(800, 401));
    m_host.dataModel().add(hostImage("scan"));
    WorkspaceItem* item = window->saveWorkspace(false);
    ASSERT_NE(item, nullptr);
    // Changed without calling itemChanged(), so the new name reaches the index only if closing the
    // host writes it.
    item->name = "renamed";

    QCloseEvent close;
    // sendEvent() delivers the event before it returns, so the checks below see the state right
    // after closing. The window's deletion is still pending at that point. It is carried out by
    // sendPostedEvents(), after which the window pointer is no longer valid.
    QCoreApplication::sendEvent(&m_host, &close);
    EXPECT_FALSE(QFileInfo::exists(database() + "/lock")) << "settled at once, without waiting for the deletion";
    EXPECT_EQ(readIndex(database())["items"].toArray()[0].toObject()["name"].toString(), "renamed");
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    QDir().mkpath(m_dir.path() + "/foreign");
    write(m_dir.path() + "/foreign/file.txt", "x");
    WorkspaceDatabaseIOAlgorithm refused;
    refused.setLocation((m_dir.path() + "/foreign").toStdString());
    LogLines log;
    // compute() does not let the store's exception out: it leaves a status other than Success and
    // logs the message as an error.
    refused.compute();
    EXPECT_NE(refused.status(), Algorithm::Success);
    EXPECT_EQ(log.of(Log::Error, ""), std::vector<std::string>{"This directory is not empty"});
}

}    // namespace
}    // namespace Ombrelix::PluginTest
