// Test entry shared by every test executable: gives each run its own home, config and data folders,
// so that settings, caches and logs written by the tests never touch the user's.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    QTemporaryDir home;
    if (!home.isValid())
        return 2;
    setenv("HOME", home.path().toUtf8().constData(), 1);
    setenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8().constData(), 1);
    setenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8().constData(), 1);
    setenv("XDG_CACHE_HOME", (home.path() + "/cache").toUtf8().constData(), 1);
    QString const runtime = home.path() + "/runtime";
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    setenv("XDG_RUNTIME_DIR", runtime.toUtf8().constData(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Qt's offscreen platform turns into a GLX variant of itself when it finds an X display (a desktop, a virtual
    // display), and there a widget with a drop shadow dereferences a null pointer inside Qt as it paints. The tests
    // take the plain offscreen platform wherever they run, as the headless export does.
    if (qgetenv("QT_QPA_PLATFORM") == "offscreen")
        setenv("QT_QPA_OFFSCREEN_NO_GLX", "1", 1);
    // An unattended-run marker in the caller's environment would silence the boxes tests look for: tests that want
    // it set it themselves.
    unsetenv("TEAMCITY_VERSION");
    // A request started on the GUI thread ends the test run, naming the request: no window may wait for a server.
    setenv("OMBRELIX_CHECK_REQUEST_THREAD", "1", 0);

    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
