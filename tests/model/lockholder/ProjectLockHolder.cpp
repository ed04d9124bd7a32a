// Takes a project's lock in a process of its own, for the tests of what several processes see.
//   project_lock_holder <folder> <acquire|replace> <start file>
// Waits until the start file exists (so that several holders try at once), tries once and prints "taken",
// "taken replacing <pid>" or "held", then keeps a taken lock until its standard input closes.
#include "model/ProjectLock.h"

#include <QCoreApplication>
#include <QFile>
#include <QString>

#include <iostream>
#include <string>
#include <thread>

using namespace Ombrelix;

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    if (argc != 4)
        return 2;
    QString const folder = QString::fromLocal8Bit(argv[1]);
    std::string const mode = argv[2];
    while (!QFile::exists(QString::fromLocal8Bit(argv[3])))
        std::this_thread::sleep_for(std::chrono::microseconds(200));

    ProjectLock::Outcome outcome;
    std::optional<ProjectLock::Found> replaced;
    std::unique_ptr<ProjectLock> lock =
        mode == "replace" ? ProjectLock::acquireReplacingStale(folder, outcome, replaced) : ProjectLock::acquire(folder, outcome);
    if (!lock)
    {
        std::cout << (outcome == ProjectLock::Outcome::Held ? "held" : "not creatable") << std::endl;
        return 0;
    }
    std::cout << "taken";
    if (replaced)
        std::cout << " replacing " << (replaced->owner ? replaced->owner->processId : 0);
    std::cout << std::endl;
    std::string line;
    while (std::getline(std::cin, line))
    {
    }
    return 0;
}
