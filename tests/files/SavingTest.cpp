/*
 * Saves property trees and label images into temporary folders, then reads the results back from
 * disk to compare them. Trees go through IO::atomicWrite and return through PropertiesIO; label
 * maps go through IO::saveSharedImageSetToOxf and return through OmbrelixFile, or through the raw
 * section reader when the stored compression value matters. The refusal tests check two things
 * together: the save returns false, and the disk is as it was before. For the read-only case a
 * guard object blocks the folder and opens it again when its scope ends.
 */
#include "files/Saving.h"

#include "sdk/core/Properties.h"
#include "sdk/core/PropertiesIO.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/io/OmbrelixFile.h"
#include "sdk/io/OmbrelixFileSections.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

using namespace Ombrelix;

namespace {

QByteArray readAll(QString const& path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

/// Makes a folder unwritable for the duration of a test: by its permissions, and where those do not bind (as root)
/// by the file system's immutable flag.
class ReadOnlyFolder
{
public:
    // Permission bits do not bind root, so the folder is probed after they are changed, and the
    // immutable flag is tried only if a file could still be created. The flag can fail too, so
    // callers ask isWritable() before they rely on the folder being closed.
    explicit ReadOnlyFolder(QString path) : m_path(std::move(path))
    {
        QFile::setPermissions(m_path, QFile::ReadOwner | QFile::ExeOwner);
        if (!isWritable())
            return;
        m_immutable = setImmutable(true);
    }
    ~ReadOnlyFolder()
    {
        // The flag has to go first: an immutable folder refuses a change of permissions, and the
        // temporary folder around it could not be deleted.
        if (m_immutable)
            setImmutable(false);
        QFile::setPermissions(m_path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // A copy would restore the folder in its own destructor, while the first guard still counts on
    // it being closed.
    ReadOnlyFolder(ReadOnlyFolder const&) = delete;
    ReadOnlyFolder& operator=(ReadOnlyFolder const&) = delete;

    bool isWritable() const
    {
        // Creating a real file answers for root and for the immutable flag alike, which reading
        // the permission bits would not. The probe is removed so that it does not show up in a
        // later listing.
        QFile probe(m_path + "/probe");
        if (!probe.open(QIODevice::WriteOnly))
            return false;
        probe.remove();
        return true;
    }

private:
    bool setImmutable(bool on)
    {
        int fd = ::open(m_path.toUtf8().constData(), O_RDONLY | O_DIRECTORY);
        if (fd < 0)
            return false;
        int flags = 0;
        // The flags are read first and written back with one bit changed, so the folder's other
        // attributes survive. A file system without such flags, or a process without the
        // privilege, ends in false.
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        ::close(fd);
        return done;
    }

    QString m_path;
    // True only if this object set the flag, so the destructor clears nothing it did not set.
    bool m_immutable = false;
};

Properties projectTree()
{
    Properties tree;
    tree.setParam("version", 23u);
    Properties* project = tree.addSubProperties("project");
    // The characters & < > have to be escaped in XML, so a round trip shows that writing and
    // reading agree on it.
    project->setParam("name", std::string("Lungs & <airways>"));
    project->addSubProperties("descriptors")->addSubProperties("0")->setParam("color", std::vector<double>{0.5, 0.25, 1.0, 1.0});
    return tree;
}

std::unique_ptr<SharedImageSet> labelMap(std::uint8_t value)
{
    auto image = std::make_unique<TypedImage<std::uint8_t>>(Eigen::Vector3i(64, 48, 10));
    image->fill(value);
    auto set = std::make_unique<SharedImageSet>(std::move(image));
    set->setModality(Data::Modality::Label);
    return set;
}

/// The compression value written for the first image of a container file.
std::uint32_t storedCompression(QString const& path)
{
    QByteArray content = readAll(path);
    Oxf::SectionReader reader(reinterpret_cast<std::byte const*>(content.constData()), std::size_t(content.size()));
    EXPECT_TRUE(reader.readFileHeader());
    while (reader.remaining() > 0)
    {
        auto section = reader.next();
        if (!section)
            break;
        if (section->tag == Oxf::imageTag)
            return Oxf::FieldReader(section->payload + 189, 4, "compression").u32("compression");
    }
    // ASSERT macros cannot be used in a function that returns a value. The failure is recorded
    // here because the 0 returned next is also the value expected of an uncompressed file.
    ADD_FAILURE() << "no image record in " << path.toStdString();
    return 0;
}

}    // namespace

TEST(AtomicWrite, createsMissingFoldersAndWritesTheTreeAsXml)
{
    QTemporaryDir folder;
    QString path = folder.path() + "/a/b/c/project.xml";
    ASSERT_TRUE(IO::atomicWrite(path, projectTree()));
    auto read = PropertiesIO::readXMLFile(path.toStdString());
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(**read, projectTree());

    Properties changed = projectTree();
    changed.setParam("version", 24u);
    ASSERT_TRUE(IO::atomicWrite(path, changed));
    EXPECT_EQ(**PropertiesIO::readXMLFile(path.toStdString()), changed);
    // After the second save the folder lists the target alone, with no second file beside it.
    EXPECT_EQ(QDir(folder.path() + "/a/b/c").entryList(QDir::Files), QStringList{"project.xml"});
}

TEST(AtomicWrite, aTreeThatCannotBeWrittenTouchesNoFile)
{
    QTemporaryDir folder;
    QString path = folder.path() + "/new/project.xml";
    Properties tree;
    // XML 1.0 has no way to hold the control character 7, not even escaped. Since the folder "new"
    // must not appear either, the refusal has to leave no trace of the path.
    tree.setParam("name", std::string("bell \x07 is no XML text"));
    EXPECT_FALSE(IO::atomicWrite(path, tree));
    EXPECT_FALSE(QFileInfo::exists(folder.path() + "/new"));
}

TEST(SaveSharedImageSetToOxf, writesCompressionMode65WhenAskedAnd0Otherwise)
{
    QTemporaryDir folder;
    auto set = labelMap(3);
    for (bool compress : {false, true})
    {
        // Both passes use one path, so the compressed save also has to replace the uncompressed
        // file of the first pass.
        QString path = folder.path() + "/label.oxf";
        ASSERT_TRUE(IO::saveSharedImageSetToOxf(*set, path, compress, nullptr));
        EXPECT_EQ(storedCompression(path), compress ? 65u : 0u);
        auto loaded = OmbrelixFile(path.toStdString()).load();
        ASSERT_TRUE(loaded) << loaded.error();
        auto image = loaded->extractFirstImage();
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->mem()->valueAsDouble(100), 3.0);
    }
}

TEST(SaveSharedImageSetToOxf, createsNoFolders)
{
    QTemporaryDir folder;
    EXPECT_FALSE(IO::saveSharedImageSetToOxf(*labelMap(1), folder.path() + "/missing/label.oxf", true, nullptr));
    EXPECT_FALSE(QFileInfo::exists(folder.path() + "/missing"));
}

TEST(AtomicSaves, aReadOnlyFolderGivesFalseAndLeavesTheOldFiles)
{
    QTemporaryDir folder;
    QString treePath = folder.path() + "/project.xml";
    QString labelPath = folder.path() + "/label.oxf";
    ASSERT_TRUE(IO::atomicWrite(treePath, projectTree()));
    ASSERT_TRUE(IO::saveSharedImageSetToOxf(*labelMap(1), labelPath, true, nullptr));
    QByteArray oldTree = readAll(treePath);
    QByteArray oldLabel = readAll(labelPath);

    {
        // A closed folder does not protect the contents of files already in it. Saves that
        // overwrote the old file in place could still succeed here; these must fail because they
        // cannot create a new entry.
        ReadOnlyFolder readOnly(folder.path());
        // Skipping returns from the test, and the guard's destructor still reopens the folder.
        if (readOnly.isWritable())
            GTEST_SKIP() << "this file system lets the folder be written whatever its permissions";
        Properties changed = projectTree();
        changed.setParam("version", 99u);
        EXPECT_FALSE(IO::atomicWrite(treePath, changed));
        EXPECT_FALSE(IO::saveSharedImageSetToOxf(*labelMap(2), labelPath, true, nullptr));
    }
    EXPECT_EQ(readAll(treePath), oldTree);
    EXPECT_EQ(readAll(labelPath), oldLabel);
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), (QStringList{"label.oxf", "project.xml"}));
}
