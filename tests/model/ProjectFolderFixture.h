#pragma once

#include "ProjectFixtures.h"
#include "files/Saving.h"
#include "model/ProjectHelpers.h"
#include "sdk/core/Progress.h"
#include "sdk/image/MemImage.h"
#include "sdk/image/SharedImageSet.h"
#include "tests/support/FolderSnapshot.h"
#include "tests/support/ImageFixtures.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <sys/resource.h>

#include <csignal>
#include <map>

/// Project folders on disk for tests of project copies and imports.
namespace Ombrelix::ProjectFolderFixture {

using namespace TestSupport;

/// A small 2D image whose pixel values start at `first`.
inline std::unique_ptr<SharedImageSet> smallImage(short first)
{
    auto image = std::make_unique<TypedImage<short>>(Eigen::Vector3i(6, 4, 1));
    for (std::size_t i = 0; i < image->elementCount(); ++i)
        (*image)[i] = short(first + short(i));
    return std::make_unique<SharedImageSet>(std::move(image));
}

using TestSupport::writeFile;

inline QByteArray readFile(QString const& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

/// Every file below `folder` (hidden ones too) by its relative path, with its bytes.
inline std::map<QString, QByteArray> folderContents(QString const& folder)
{
    std::map<QString, QByteArray> contents;
    QDirIterator files(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext())
    {
        QString const path = files.next();
        contents[QDir(folder).relativeFilePath(path)] = readFile(path);
    }
    return contents;
}

/// A local project on disk with the layers of organAndVesselLayers and pointLayer, for copies and imports.
/// Datasets get fixed identifiers, so that two projects can share them.
class ProjectFolder
{
public:
    explicit ProjectFolder(QString const& folder, QString const& name = "Lungs")
        : m_project(Project::createNewLocalProject(localSettings(folder, name), organAndVesselLayers(), pointLayer()))
    {
    }

    Project& project() { return *m_project; }
    QString const& path() const { return m_project->settings.path; }

    /// A dataset whose image is the project's own container.
    DataDescriptor& addOwned(QString const& id, QString const& name, short firstValue = 0)
    {
        DataDescriptor& descriptor = add(id, name, DataSource::ownCopy());
        descriptor.saveImage(*smallImage(firstValue), nullptr);
        return descriptor;
    }

    /// A dataset that refers to a container at `path` (relative to the project folder unless absolute), written here.
    DataDescriptor& addReferenced(QString const& id, QString const& name, std::string const& path, short firstValue = 0)
    {
        DataSource source = DataSource::ownCopy();
        source.path = path;
        DataDescriptor& descriptor = add(id, name, source);
        QDir().mkpath(QFileInfo(QString::fromStdString(descriptor.absoluteDataSourcePath().toLocalFile())).absolutePath());
        IO::saveSharedImageSetToOxf(*smallImage(firstValue), QString::fromStdString(descriptor.absoluteDataSourcePath().toLocalFile()), true, nullptr);
        return descriptor;
    }

    /// Gives the record a stored file with `bytes` (and, for label maps, a thumbnail) and marks it as holding data.
    static void giveData(DataDescriptor::TypeSpecificData& record, QByteArray const& bytes)
    {
        writeFile(record.dataPath(), bytes);
        if (auto* pixelwise = dynamic_cast<DataDescriptor::PixelwiseData*>(&record))
            writeFile(pixelwise->thumbnailPath(), "thumbnail of " + bytes);
        record.setHasData(true);
    }

    /// Writes project.xml with a marker in "uiSettings".
    bool save()
    {
        ProjectHelpers::ProjectDB db;
        m_project->configuration(&db.project);
        db.uiSettings.setParam("layout", std::string("two views"));
        return ProjectHelpers::writeProjectDB(path(), std::move(db));
    }

    /// The project in `folder` as the application opens it.
    static std::unique_ptr<Project> open(QString const& folder, bool readOnly = true)
    {
        return Project::loadLocalProject(folder, ProjectHelpers::readProjectDB(ProjectHelpers::readRootProperties(folder)).project, readOnly);
    }

private:
    DataDescriptor& add(QString const& id, QString const& name, DataSource source)
    {
        DataDescriptor& descriptor = addDescriptor(*m_project, name.toUtf8().constData(), imageMetadata(1, 1), std::move(source));
        descriptor.id = id;
        writeFile(descriptor.thumbnailPath(), "thumbnail of " + id.toUtf8());
        return descriptor;
    }

    std::unique_ptr<Project> m_project;
};

/// Records the text, step count and last reached step of every task.
class TaskRecorder : public Progress
{
public:
    struct Entry
    {
        std::string text;
        int steps = 0;
        int reached = 0;
    };
    std::vector<Entry> tasks;

protected:
    void onTaskAdded(Task* task) override
    {
        m_open[task] = tasks.size();
        tasks.push_back({task->text(), task->steps(), task->currentStep()});
    }
    void onTaskUpdated(Task const* task) override { tasks[m_open.at(task)].reached = task->currentStep(); }
    bool onTaskRequestsThreadSafety(Task const*) override { return false; }
    void onTaskRemoved(Task const* task) override { m_open.erase(task); }

private:
    std::map<Task const*, std::size_t> m_open;
};

/// While it lives, this process cannot write files beyond `bytes` (writes fail instead of raising SIGXFSZ).
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes) : m_previousHandler(std::signal(SIGXFSZ, SIG_IGN))
    {
        getrlimit(RLIMIT_FSIZE, &m_previous);
        rlimit limited = m_previous;
        limited.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_previous);
        std::signal(SIGXFSZ, m_previousHandler);
    }
    FileSizeLimit(FileSizeLimit const&) = delete;
    FileSizeLimit& operator=(FileSizeLimit const&) = delete;

private:
    rlimit m_previous{};
    void (*m_previousHandler)(int);
};

}    // namespace Ombrelix::ProjectFolderFixture
