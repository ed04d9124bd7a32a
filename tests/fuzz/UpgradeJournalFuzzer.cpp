// A project's upgrade journal, read as the next writable open reads one that a crash left: the XML reader, the
// operations and their confinement to the project folder. The operations are not run: they move files.
#include "tests/fuzz/FuzzSupport.h"

#include "io/ProjectUpgradeJournal.h"
#include "sdk/core/Properties.h"

#include <QString>

#include <cstddef>
#include <cstdint>


extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    using namespace Ombrelix;
    Fuzz::prepare();
    static QString const folder = QString::fromStdString(Fuzz::projectFolder());
    std::string const path = Fuzz::writeInput(data, size, "project/project_upgrade_journal.xml");
    Properties upgraded;
    auto const journal = IO::ProjectUpgradeJournal::load(QString::fromStdString(path), folder, upgraded);
    return 0;
}
