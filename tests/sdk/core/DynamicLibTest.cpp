/*
 * Checks the wrapper around the dynamic loader: opening by name or path, symbol look-up, error
 * messages, and who closes a library. An object closes its library when destroyed, unless it was
 * released, and moving passes that duty on. The tests ask the loader directly through dlsym,
 * dladdr and RTLD_NOLOAD, so the wrapper's own answers are not the only evidence.
 */
#include "sdk/core/DynamicLib.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <dlfcn.h>

#include <fstream>

using namespace Ombrelix;
using Platform::DynamicLib;

namespace {

// Returns the message of a std::runtime_error, or "no error" if the action went through. Other
// exception types pass on and fail the test.
std::string errorOf(std::function<void()> const& action)
{
    try
    {
        action();
    }
    catch (std::runtime_error const& error)
    {
        return error.what();
    }
    return "no error";
}

bool isLoaded(char const* name)
{
    // RTLD_NOLOAD yields a handle only if the library is already in the process. That handle
    // counts as a reference, so it must be closed again or the question itself would keep the
    // library loaded.
    void* handle = dlopen(name, RTLD_LAZY | RTLD_NOLOAD);
    if (handle)
        dlclose(handle);
    return handle != nullptr;
}

}    // namespace

TEST(DynamicLib, LoadsBySystemNameOrPathAndResolvesSymbols)
{
    DynamicLib const byName("libm.so.6");
    EXPECT_EQ(byName.path(), "libm.so.6");
    auto* const cosine = byName.loadSymbol<double(double)>("cos");
    ASSERT_NE(cosine, nullptr);
    EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);

    // dladdr tells which file holds the function. Opening that file by its full path reaches the
    // library already loaded, so the symbol has the same address.
    Dl_info info{};
    ASSERT_NE(dladdr(reinterpret_cast<void*>(cosine), &info), 0);
    std::string const fullPath = info.dli_fname;
    ASSERT_EQ(fullPath.front(), '/');
    DynamicLib const byPath(fullPath, DynamicLib::Local, DynamicLib::Now);
    EXPECT_EQ(byPath.loadSymbol("cos"), reinterpret_cast<void*>(cosine));
}

TEST(DynamicLib, MissingLibraryOrSymbolFailsWithTheLoaderMessage)
{
    EXPECT_NE(errorOf([] { DynamicLib("/nonexistent/libOmbrelixNothing.so"); }).find("libOmbrelixNothing.so"),
              std::string::npos);
    EXPECT_NE(errorOf([] { DynamicLib("libOmbrelixNothing.so.7", DynamicLib::Global, DynamicLib::Now); })
                  .find("libOmbrelixNothing.so.7"),
              std::string::npos);

    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    std::string const notALibrary = folder.path().toStdString() + "/libfake.so";
    std::ofstream(notALibrary) << "not an ELF file";
    EXPECT_NE(errorOf([&] { DynamicLib{notALibrary}; }), "no error");

    DynamicLib const library("libm.so.6");
    // The two look-ups differ on a missing symbol: findSymbol returns null, loadSymbol throws an
    // error that names it.
    EXPECT_EQ(library.findSymbol("ombrelix_no_such_symbol"), nullptr);
    EXPECT_NE(errorOf([&] { library.loadSymbol("ombrelix_no_such_symbol"); }).find("ombrelix_no_such_symbol"),
              std::string::npos);
}

TEST(DynamicLib, DefaultScopeSeesTheProcessAndClosesNothing)
{
    {
        DynamicLib const scope = DynamicLib::defaultScope();
        EXPECT_NE(scope.findSymbol("malloc"), nullptr);
        EXPECT_EQ(scope.findSymbol("ombrelix_no_such_symbol"), nullptr);
        EXPECT_TRUE(scope.path().empty());
        DynamicLib moved = DynamicLib::defaultScope();
        // After a release the object refuses look-ups, although malloc is still present in the
        // process.
        moved.release();
        EXPECT_EQ(moved.findSymbol("malloc"), nullptr) << "released: no more look-ups";
        EXPECT_THROW(moved.loadSymbol("malloc"), std::runtime_error);
    }
    EXPECT_NE(dlsym(RTLD_DEFAULT, "malloc"), nullptr);
}

TEST(DynamicLib, GlobalModeSharesSymbolsAndReleaseKeepsTheLibraryLoaded)
{
    // liblzma is part of every Debian system (dpkg needs it) and not linked into this test.
    char const* const name = "liblzma.so.5";
    char const* const symbol = "lzma_version_string";
    // If something else held the library, its symbols might already be visible and it would stay
    // loaded after the close below, so the checks would prove nothing.
    if (isLoaded(name))
        GTEST_SKIP() << name << " is already loaded into this process";

    {
        DynamicLib const local(name, DynamicLib::Local, DynamicLib::Now);
        EXPECT_NE(local.findSymbol(symbol), nullptr);
        // Local mode keeps symbols out of the default scope. They are found only through the
        // object that opened the library.
        EXPECT_EQ(DynamicLib::defaultScope().findSymbol(symbol), nullptr) << "local symbols stay private";
    }
    EXPECT_FALSE(isLoaded(name)) << "destroying the object closed the library";

    DynamicLib global(name, DynamicLib::Global, DynamicLib::Now);
    EXPECT_EQ(DynamicLib::defaultScope().findSymbol(symbol), global.findSymbol(symbol));
    EXPECT_NE(DynamicLib::defaultScope().findSymbol(symbol), nullptr);

    DynamicLib moved = std::move(global);
    EXPECT_NE(moved.findSymbol(symbol), nullptr);
    moved.release();
    {
        // Takes over the released state and is destroyed at once. Neither the move nor the
        // destructor may close the library then.
        DynamicLib const gone = std::move(moved);
    }
    EXPECT_TRUE(isLoaded(name)) << "a released library stays loaded";
}
