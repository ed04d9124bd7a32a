// Exchanges the values of the first two labels of a local project's first label-map layer in a process of its own,
// as the Settings dialog does, for tests that cut the change off at a crash point (OMBRELIX_CRASH_POINT) in a process
// that has run nothing else before.
//   label_value_exchanger <project folder> [--add-label]
// With --add-label the layer also gains a label.
// Exits 0 when the change and the project file were written, 1 otherwise.
#include "model/Project.h"
#include "model/ProjectHelpers.h"
#include "sdk/io/IoAlgorithmRegistration.h"
#include "tests/model/ProjectFixtures.h"

#include <QCoreApplication>

#include <exception>
#include <iostream>
#include <string>

using namespace Ombrelix;

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    if (argc != 2 && !(argc == 3 && std::string(argv[2]) == "--add-label"))
        return 2;
    try
    {
        IO::registerIoAlgorithms();
        QString const folder = QString::fromLocal8Bit(argv[1]);
        std::unique_ptr<Project> const project =
            Project::loadLocalProject(folder, ProjectHelpers::readProjectDB(ProjectHelpers::readRootProperties(folder)).project, false);
        if (!TestSupport::exchangeFirstTwoLabelValues(*project, argc == 3))
            return 1;
        // The window writes the project file afterwards.
        ProjectHelpers::ProjectDB db;
        project->configuration(&db.project);
        db.uiSettings = ProjectHelpers::readProjectDB(ProjectHelpers::readRootProperties(folder)).uiSettings;
        return ProjectHelpers::writeProjectDB(folder, std::move(db)) ? 0 : 1;
    }
    catch (std::exception const& e)
    {
        std::cerr << e.what() << std::endl;
        return 1;
    }
}
