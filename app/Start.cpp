#include "app/Start.h"

#include "app/Version.h"

#include <cstring>
#include <iostream>

using namespace Ombrelix;

namespace {

void printVersion()
{
    std::cout << Dadoru::applicationName << ' ' << Dadoru::applicationVersion << std::endl;
    std::cout << Dadoru::sdkName << ' ' << Dadoru::sdkVersion << std::endl;
}

}    // namespace

extern "C" int start(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp(argv[i], "--version") == 0)
        {
            printVersion();
            return 0;
        }
    }
    std::cerr << "Opening projects is not available yet; this build answers --version only." << std::endl;
    return 1;
}
