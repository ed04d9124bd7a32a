/*
 * Loads a mesh through the reader process: `compute()` leaves either one mesh or an error text and
 * sets the status to match, and `takeOutput()` then moves the mesh out to the caller.
 */
#include "sdk/io/MeshIoAlgorithm.h"

#include "sdk/core/Log.h"
#include "sdk/core/Progress.h"
#include "sdk/image/Mesh.h"
#include "sdk/io/MeshFileJob.h"

#include <memory>

namespace Ombrelix {

MeshIoAlgorithm::MeshIoAlgorithm() : IoAlgorithm(IoMode::Input, File) {}

std::vector<std::string> MeshIoAlgorithm::supportedFileExtensions() const
{
    return {"stl", "ply", "obj", "off", "wrl"};
}

void MeshIoAlgorithm::compute()
{
    // Both results are cleared first, so a failed run keeps no earlier mesh and a success no
    // earlier message.
    m_output = OwningDataList();
    m_error.clear();
    Progress::Task const task(progress(), 0, "Reading mesh...");
    auto mesh = IO::readMeshFile(location(), IO::keepGoingUnlessCanceled(task, progress()));
    if (!mesh)
    {
        m_error = mesh.error();
        Log::warn("IO", "{}", m_error);
        return setStatus(InvalidInput);
    }
    (*mesh)->setName(location());
    m_output.add(std::move(*mesh));
    setStatus(Success);
}

OwningDataList MeshIoAlgorithm::takeOutput()
{
    return std::move(m_output);
}

}    // namespace Ombrelix
