#include "app/Start.h"

#include "app/Args.h"
#include "app/DefaultDicomAuthorization.h"
#include "app/ExportCommand.h"
#include "app/MainLoop.h"
#include "app/ProjectWizard.h"
#include "app/PythonSetup.h"
#include "app/RezudediDeruvu.h"
#include "app/ShortcutProxyStyle.h"
#include "app/StartupBoxes.h"
#include "app/StyleSheets.h"
#include "app/TerminationSignals.h"
#include "app/Version.h"
#include "app/VersionGreeting.h"
#include "network/Request.h"
#include "sdk/core/GlobalSettings.h"
#include "sdk/core/CrashPoint.h"
#include "sdk/core/Log.h"
#include "sdk/core/ScopeGuard.h"
#include "sdk/core/SettingsMigration.h"
#include "sdk/gl/GlContextQt.h"
#include "sdk/image/ImageSizeLimit.h"
#include "sdk/io/ReaderProcess.h"
#include "sdk/qt/Animations.h"
#include "sdk/qt/DialogSeam.h"
#include "sdk/qt/QtHelpers.h"
#include "utils/DadoruSettings.h"
#include "widgets/UiHelpers.h"
#include "widgets/WheelGuard.h"

#include <QApplication>
#include <QDir>
#include <QOpenGLContext>
#include <QPixmap>
#include <QSurfaceFormat>

#include <curl/curl.h>

#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <variant>

using namespace Ombrelix;
using namespace Ombrelix::Dadoru;

namespace {

void printVersion()
{
    std::cout << applicationName << ' ' << applicationVersion << std::endl;
    std::cout << sdkName << ' ' << sdkVersion << std::endl;
}

/// How many times the size of an image the window holds at its peak while it shows one, as measured: the image, the
/// working label map with its undo copy, and the textures and slices of the views. (The export counts its own.)
constexpr unsigned windowImageCopies = 3;

/// The export writes files only: it must run where there is no display, so it takes Qt's platform without a
/// screen, whatever the environment names, and does not let that platform reach for an X server.
void chooseScreenlessPlatform()
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QPA_OFFSCREEN_NO_GLX", "1");
}

/// Attributes and the default surface format must be in place before the application object exists. Without
/// `openGL` the application object makes no OpenGL context of its own (Qt's global share context).
void prepareQt(bool openGL)
{
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts, openGL);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps, true);
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    QSurfaceFormat format = QSurfaceFormat::defaultFormat();
    format.setProfile(QSurfaceFormat::CoreProfile);
    format.setVersion(4, 1);
    QSurfaceFormat::setDefaultFormat(format);
}

void setUpApplication(QApplication& application, QPixmap const& icon)
{
    application.setStyle(new ShortcutProxyStyle);    // the application takes ownership
    UI::WheelGuard::install(application);
    QApplication::setOrganizationName(organisationName);
    QApplication::setApplicationName(applicationName);
    QApplication::setQuitOnLastWindowClosed(true);
    if (!icon.isNull())
        QApplication::setWindowIcon(icon);
}

void initLog()
{
    std::string const logPath = QDir::homePath().toStdString() + "/.Ombrelix/RezudediDeruvu.log";
    Log::init(Log::Debug, 0);
    try
    {
        Log::addSink(std::make_shared<Log::ConsoleSink>(Log::ColoredOutput));
        Log::addSink(std::make_shared<Log::FileSink>(logPath));
    }
    catch (std::exception const& e)
    {
        std::cout << "Error during logger initialization: " << e.what() << std::endl;
    }
}

/// Everything after the OpenGL context that start-up needs before the main loop: global settings, the version
/// greeting (when `greet`), plug-ins and (with `withPython`) Python, the migration of old settings, the stored log
/// level (unless the command line gave one), the animation speed and the registrations every command relies on.
void initSettingsAndRegistrations(Args::ParsedArgs const& args, bool greet, bool withPython)
{
    if (Utils::Expected<void> const settings = GlobalSettings::init(organisationName, applicationName); !settings)
        Log::warn(startupLogCategory, "{}", settings.error());
    if (greet)
        greetNewVersion(showChangelogBox);
    // A Python that cannot start is logged; the features that need it say so when they are used.
    initPluginsAndPython(withPython);
    SettingsMigration::migrateQt<DadoruSettings>("Global");
    SettingsMigration::migrateQt<Settings>("");
    if (!args.verbosity)
        Log::setGlobalLevel(DadoruSettings().m_logLevel.value());
    Animations::setAnimationDurationFactor(Settings::animationDurationScale(Settings().animationSpeed.value()));
    RezudediDeruvu::registerGlobals();
}

/// The platform settings record kept for the whole run: animations stay off until the annotation screen applies
/// the user's choice; the interface is scaled as stored.
std::unique_ptr<Settings> keepPlatformSettings()
{
    auto settings = std::make_unique<Settings>();
    settings->animationsEnabled.setValue(false);
    Animations::enableAnimations(false);
    QtHelpers::updateUiScalingFromSettings();
    return settings;
}

constexpr char openGLNotFoundText[] = "OpenGL was not found. The application will terminate.";

/// Ends start-up without OpenGL: the message goes to standard error and the log, and into a box (start-up has made
/// sure that a display shows it).
int endWithoutOpenGL(char const* message)
{
    Log::error(startupLogCategory, "{}", message);
    std::cerr << message << std::endl;
    UI::showError(applicationName, message);
    return 1;
}

/// The shared OpenGL context, or null after `endWithoutOpenGL` said why there is none.
std::unique_ptr<GlContextQt> createGlContext()
{
    try
    {
        return std::make_unique<GlContextQt>(QOpenGLContext::globalShareContext());
    }
    catch (GL::OpenGLNotFoundException const& e)
    {
        Log::error(startupLogCategory, "{}", e.what());
        endWithoutOpenGL(openGLNotFoundText);
    }
    catch (std::runtime_error const& e)
    {
        Log::error(startupLogCategory, "{}", e.what());
        endWithoutOpenGL("The application will terminate because no OpenGL context could be created.");
    }
    return nullptr;
}

int runApplication(int& argc, char** argv, Args::ParsedArgs const& args)
{
    // The export needs no window, OpenGL context or box; every other command shows windows.
    auto const* const exportCommand = std::get_if<Args::ExportCommand>(&args.command);
    if (exportCommand)
        chooseScreenlessPlatform();
    prepareQt(!exportCommand);
    QApplication application(argc, argv);
    // Starting takes long on a loaded machine (Python, the OpenGL context): a signal ends it meanwhile too.
    TerminationSignals const ending({});
    // Outside files are decoded by reader processes: the first ones start now, beside the start of the program.
    IO::startIdleReaders();
    QPixmap const icon(":/LogoIcon2.ico");
    setUpApplication(application, icon);

    curl_global_init(CURL_GLOBAL_ALL);
    Utils::ScopeGuard curlCleanup([] { curl_global_cleanup(); });

    applyApplicationStyle(application);

    initLog();
    Utils::ScopeGuard logGuard([] {
        if (Log::isInitialized())
            Log::deinit();
    });
    if (args.verbosity)
        Log::setGlobalLevel(*args.verbosity);

    // The network layer of the GUI thread ends after the OpenGL context is gone.
    Network::initManager();
    Utils::ScopeGuard networkGuard([] { Network::deinitManager(); });

    Log::info(startupLogCategory, "Ombrelix Dadoru Version: {}", applicationVersion);
    Log::info(startupLogCategory, "Ombrelix SDK Version: {}", sdkVersion);

    // A window on a platform without a screen would wait for ever for a user who cannot see it.
    if (!exportCommand && !QtHelpers::windowsCanBeSeen())
    {
        std::string const message = "No display: the platform \"" + QGuiApplication::platformName().toStdString() +
                                    "\" shows no windows. The application will terminate.";
        Log::error(startupLogCategory, "{}", message);
        std::cerr << message << std::endl;
        return 1;
    }
    if (!exportCommand)
        ImageSizeLimit::setCopiesHeld(windowImageCopies);
    Utils::crashPoint("Start.openGL");
    std::unique_ptr<GlContextQt> glContext;
    if (!exportCommand && !(glContext = createGlContext()))
        return 1;

    std::unique_ptr<Settings> platformSettings;
    try
    {
        // The export starts Python itself, and only when its options run a pre-processing script.
        initSettingsAndRegistrations(args, !exportCommand, !exportCommand);
        platformSettings = keepPlatformSettings();
        installDefaultDicomAuthorization();
        ProjectWizard::applyAllowedPlainHttpServers();
    }
    catch (GL::OpenGLNotFoundException const& e)
    {
        Log::error(startupLogCategory, "{}", e.what());
        return endWithoutOpenGL(openGLNotFoundText);
    }
    catch (std::exception const& e)
    {
        Log::error(startupLogCategory, "Start-up failed: {}", e.what());
        return 2;
    }

    // Teardown runs in reverse order of creation: platform settings, OpenGL context, log, curl, icon, application.
    if (exportCommand)
    {
        // Nobody is there to answer: every question of the run counts as cancelled, its text goes to the log.
        QtHelpers::setDialogAnswerer([](QtHelpers::DialogRequest const& request) {
            Log::warn(startupLogCategory, "Nobody answers \"{}\" during the export: {}", request.title.toStdString(), request.text.toStdString());
            return std::optional(QtHelpers::DialogAnswer());
        });
        return runExportCommand(*exportCommand, std::cout, std::cerr);
    }
    return runMainLoop(args, ProjectWizard::getProjectInfo);
}

}    // namespace

extern "C" int start(int argc, char** argv)
{
    Utils::Expected<Args::ParsedArgs, int> const parsed = Args::parse(argc, argv);
    if (!parsed)
        return parsed.error();
    if (parsed->printVersion)
    {
        printVersion();
        return 0;
    }
    return runApplication(argc, argv, *parsed);
}
