// dodazeza-redid [--plugin FILE]… [--list-algorithms] [FILE…]
#include "sdk/core/GlobalSettings.h"
#include "sdk/core/Log.h"
#include "sdk/plugin/MainWindowBase.h"
#include "sdk/plugin/host/HostApplication.h"
#include "sdk/qt/QtHelpers.h"

#include <QApplication>
#include <QStringList>
#include <QAction>
#include <QMenu>

#include <iostream>

using namespace Ombrelix;

// Options come first, then the Qt application, settings and plug-ins, and the window last, so that
// a bad option or a plain listing ends the program without a window being made.
int main(int argc, char** argv)
{
    // Our options are read before Qt's: Qt would take "--plugin" as its own platform-plugin option.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    Utils::Expected<HostApplication::Options> options = HostApplication::parse(arguments);
    if (!options)
    {
        std::cerr << options.error() << "\n";
        return 2;
    }
    // Qt is shown the program name alone. QApplication keeps a reference to this count, so the
    // variable has to live as long as the application object.
    int qtArgc = 1;
    QApplication application(qtArgc, argv);

    // The settings store of the host: the plug-ins' settings pages read and write it.
    if (Utils::Expected<void> const settings = GlobalSettings::init("Ombrelix", "Dodazeza Redid"); !settings)
        std::cerr << settings.error() << "\n";

    PluginManager& plugins = PluginManager::get();
    // Needs the application object above, from which Qt works out the program's folder.
    HostApplication::loadPlugins(plugins, *options, QApplication::applicationDirPath().toStdString(), std::cerr);
    if (options->listAlgorithms)
    {
        HostApplication::listAlgorithms(std::cout);
        return 0;
    }

    MainWindowBase window;
    window.setWindowTitle("Dodazeza Redid");
    HostApplication::setApplicationController(plugins, window);
    window.buildMenus();
    QMenu* file = window.fileMenu();
    auto* open = new QAction(QObject::tr("Open…"), file);
    // value(0) gives null for an empty menu, and insertAction then appends instead of inserting in
    // front.
    file->insertAction(file->actions().value(0), open);
    QObject::connect(open, &QAction::triggered, &window, [&window] {
        QString const path = QtHelpers::getOpenFilename(&window, QObject::tr("Open"), "HostOpen");
        if (!path.isEmpty())
            HostApplication::openFiles(window, {path.toStdString()}, std::cerr);
    });
    window.resize(1280, 800);
    window.show();
    // The failure count is dropped here: a file that does not open is reported, but the window
    // stays and the exit code comes from the event loop.
    HostApplication::openFiles(window, options->files, std::cerr);
    return application.exec();
}
