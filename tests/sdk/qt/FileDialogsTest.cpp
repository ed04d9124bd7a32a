/*
 * Drives the open, save and folder pickers without showing them and checks which folder they
 * remember and where they start. answerWith() installs an answerer that returns a fixed path and
 * keeps the request, so a test can look at both what the picker asked and what it stored.
 * Remembered folders are read back with lastDirectory(), by key. They live in the settings, which
 * the setup must initialise before a picker runs.
 */
#include "sdk/core/GlobalSettings.h"
#include "sdk/qt/DialogSeam.h"
#include "sdk/qt/QtHelpers.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace Ombrelix::QtHelpers {
namespace {

class FileDialogsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(GlobalSettings::init("OmbrelixTests", "FileDialogs"));
        ASSERT_TRUE(QDir().mkpath(m_folder.path() + "/images/2d"));
        ASSERT_TRUE(QDir().mkpath(m_folder.path() + "/exports"));
    }
    void TearDown() override { setDialogAnswerer({}); }

    /// Answers every picker with `path` and records what it was asked.
    void answerWith(QString const& path)
    {
        // The path is captured by value because the answerer is called after answerWith() has
        // returned.
        setDialogAnswerer([this, path](DialogRequest const& request) -> std::optional<DialogAnswer> {
            m_asked = request;
            DialogAnswer answer;
            // For an empty path the answer has no paths, which means cancelled. That differs from
            // an empty optional, which would leave the request unanswered.
            if (!path.isEmpty())
                answer.paths = QStringList{path};
            return answer;
        });
    }

    QTemporaryDir m_folder;
    // Holds the latest request; each picker call overwrites it.
    DialogRequest m_asked;
};

TEST_F(FileDialogsTest, RemembersTheChosenFolderPerKey)
{
    // The image itself is never created; its folder is, in SetUp().
    QString const image = m_folder.path() + "/images/2d/a.png";
    answerWith(image);
    EXPECT_EQ(getOpenFilename(nullptr, "Open image", "ImageFolder", "Images (*.png);;All (*)"), image);
    EXPECT_EQ(m_asked.kind, DialogRequest::Kind::OpenFile);
    EXPECT_EQ(m_asked.key, "ImageFolder");
    // The filter text is split at ";;" into the options of the request.
    EXPECT_EQ(m_asked.options, (QStringList{"Images (*.png)", "All (*)"}));
    EXPECT_EQ(lastDirectory("ImageFolder"), m_folder.path() + "/images/2d");

    answerWith(m_folder.path() + "/exports/out.oxf");
    getSaveFilename(nullptr, "Select export file", "ExportFolder", "*.oxf");
    EXPECT_EQ(m_asked.kind, DialogRequest::Kind::SaveFile);
    EXPECT_EQ(lastDirectory("ExportFolder"), m_folder.path() + "/exports");
    // Storing a folder under one key leaves the other key's folder as it was.
    EXPECT_EQ(lastDirectory("ImageFolder"), m_folder.path() + "/images/2d");

    answerWith(m_folder.path() + "/images");
    // From a folder picker the chosen folder itself is remembered, not its parent: /images stays
    // /images, while for a.png above it was the folder around the file.
    EXPECT_EQ(getExistingDirectory(nullptr, "Project folder", "ImageFolder"), m_folder.path() + "/images");
    EXPECT_EQ(m_asked.kind, DialogRequest::Kind::ExistingDirectory);
    EXPECT_EQ(lastDirectory("ImageFolder"), m_folder.path() + "/images");
}

TEST_F(FileDialogsTest, CancelAndEmptyKeysRememberNothing)
{
    // No test of this suite stores a folder under "Never", so it stands for a key without an
    // entry.
    EXPECT_EQ(lastDirectory("Never"), QDir::homePath());
    answerWith({});
    EXPECT_EQ(getOpenFilename(nullptr, "Open", "Never"), QString());
    EXPECT_EQ(lastDirectory("Never"), QDir::homePath());

    answerWith(m_folder.path() + "/exports/x.oxf");
    // With an empty key a successful choice is not stored either.
    getSaveFilename(nullptr, "Select export file", {});
    EXPECT_EQ(lastDirectory({}), QDir::homePath());
}

TEST_F(FileDialogsTest, AFolderThatWasRemovedFallsBackToHome)
{
    answerWith(m_folder.path() + "/exports/out.oxf");
    getSaveFilename(nullptr, "Save", "Gone");
    // The folder existed when it was remembered, so the fallback must come from a check made at
    // lookup.
    ASSERT_TRUE(QDir(m_folder.path() + "/exports").removeRecursively());
    EXPECT_EQ(lastDirectory("Gone"), QDir::homePath());
}

TEST_F(FileDialogsTest, PickersStartWhereTheirCallerSaysOrInTheLastFolder)
{
    QString const root = m_folder.path();
    // The rows of the table below that use the key "Kept" rely on this remembered folder.
    answerWith(root + "/exports/earlier.oxf");
    getSaveFilename(nullptr, "Save", "Kept");
    ASSERT_EQ(lastDirectory("Kept"), root + "/exports");

    enum Picker
    {
        Open,
        Save,
        Folder
    };
    // One row: the picker to call, the key and start path given to it, and the start path its
    // request must carry.
    struct Case
    {
        char const* what;
        Picker picker;
        QString key;
        QString startPath;
        QString startsAt;
    };
    // Start paths fall into a few groups. Existing places are used as given. A bare name such as
    // "case 1.nii.gz" is joined to the last folder, giving /exports/case 1.nii.gz. If the folder
    // is gone, a save picker keeps the file name, so /gone/labels.oxf becomes /exports/labels.oxf,
    // while a folder picker drops it and uses the last folder or, without one, home.
    for (Case const& c : std::vector<Case>{
             {"no start path: the last folder", Save, "Kept", {}, root + "/exports"},
             {"no start path, no key: the current folder", Open, {}, {}, {}},
             {"a file in an existing folder", Save, "Kept", root + "/images/2d/labels.oxf", root + "/images/2d/labels.oxf"},
             {"an existing folder", Open, "Kept", root + "/images", root + "/images"},
             {"a proposed name in the last folder", Save, "Kept", "case 1.nii.gz", root + "/exports/case 1.nii.gz"},
             {"a file in a folder that is gone: its name in the last folder", Save, "Kept", root + "/gone/labels.oxf", root + "/exports/labels.oxf"},
             {"a folder for a folder picker", Folder, "Kept", root + "/images/2d", root + "/images/2d"},
             {"a folder that is gone: the last folder", Folder, "Kept", root + "/gone", root + "/exports"},
             {"a file for a folder picker: the last folder", Folder, "Kept", root + "/exports/earlier.oxf", root + "/exports"},
             {"a folder that is gone, no key: home", Folder, "Never", root + "/gone", QDir::homePath()},
         })
    {
        SCOPED_TRACE(c.what);
        // Cancelling each picker keeps it from storing a folder, so "Kept" still means /exports in
        // the next row.
        answerWith({});
        if (c.picker == Open)
            getOpenFilename(nullptr, "Open", c.key, {}, nullptr, c.startPath);
        else if (c.picker == Save)
            getSaveFilename(nullptr, "Save", c.key, {}, nullptr, c.startPath);
        else
            getExistingDirectory(nullptr, "Folder", c.key, c.startPath);
        EXPECT_EQ(m_asked.startPath, c.startsAt);
    }
}

}    // namespace
}    // namespace Ombrelix::QtHelpers
