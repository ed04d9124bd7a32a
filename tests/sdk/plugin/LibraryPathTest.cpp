#include "sdk/core/Platform.h"
#include "sdk/plugin/PluginManager.h"

#include <gtest/gtest.h>

using namespace Ombrelix;

namespace {

TEST(LibraryPath, FindsLoadedLibrariesByName)
{
    PluginManager::get();    // keeps this library in use
    std::string const path = Platform::libraryPath("OmbrelixSdkPlugin");
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.front(), '/');
    EXPECT_EQ(path.substr(path.rfind('/')), "/libOmbrelixSdkPlugin.so");
    EXPECT_EQ(Platform::libraryPath("OmbrelixSdk"), "");    // a name is not a prefix
    EXPECT_EQ(Platform::libraryPath("NoSuchLibrary"), "");
}

}    // namespace
