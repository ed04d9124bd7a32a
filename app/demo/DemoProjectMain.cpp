#include "app/DemoProject.h"
#include "sdk/core/Expected.h"

#include <QCoreApplication>
#include <QString>

#include <iostream>

/// ombrelix-demo-project <folder>: writes the demo project into a new or empty folder.
int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    if (argc != 2)
    {
        std::cerr << "Usage: ombrelix-demo-project <folder>" << std::endl;
        return 2;
    }
    QString const folder = QString::fromLocal8Bit(argv[1]);
    Ombrelix::Utils::Expected<void> const created = Ombrelix::Dadoru::createDemoProject(folder);
    if (!created)
    {
        std::cerr << created.error() << std::endl;
        return 1;
    }
    std::cout << "Demo project written to " << folder.toStdString() << std::endl;
    return 0;
}
