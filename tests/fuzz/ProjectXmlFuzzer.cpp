// A project folder's "project.xml", read as opening the project reads it: the size cap, the XML reader of property
// trees and the split into the project's groups.
#include "tests/fuzz/FuzzSupport.h"

#include "model/ProjectHelpers.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <stdexcept>


extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    using namespace Ombrelix;
    Fuzz::prepare();
    static QString const folder = QString::fromStdString(Fuzz::projectFolder());
    Fuzz::writeInput(data, size, "project/project.xml");
    try
    {
        ProjectHelpers::ProjectDB const db = ProjectHelpers::readProjectDB(ProjectHelpers::readRootProperties(folder));
    }
    catch (std::runtime_error const&)
    {
    }
    return 0;
}
