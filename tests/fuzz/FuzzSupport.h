#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

// What every fuzz target shares: the process set up as the application sets itself up for reading files, and the
// input written where the readers, which take paths, find it.
namespace Ombrelix {
class SharedImageSet;
class Mesh;
}

namespace Ombrelix::Fuzz {

/// Registers the image file readers and the mesh reader's job (the DICOM targets register theirs), has the reader's jobs run in this process
/// where the sanitizers see them (the fuzz build has no reader), sends the log to a sink that formats and drops every
/// message, and sets the image memory limit to 256 MiB (in a settings folder of the fuzz run: scripts/fuzz points the
/// configuration folder there), so that an input going far beyond it is a finding. Runs once, whatever the number of
/// calls.
void prepare();

/// The input's file name for a program that serves several formats: "input." and the extension that `extensions` gives
/// the program's name after "fuzz-" (the target). Ends the program, naming the `kind` of formats, for any other name.
std::string inputFileName(char** argv, std::map<std::string, std::string> const& extensions, char const* kind);

/// A folder of this process below /dev/shm (memory, so that a run writes nothing to disk), made on first use.
std::string workFolder();

/// The folder "project" in the work folder, made on first use: where the project readers look.
std::string projectFolder();

/// Writes the input to `name` in the work folder, replacing what was there; returns its path.
std::string writeInput(std::uint8_t const* data, std::size_t size, std::string const& name);

/// Reads every voxel byte of every frame, as a view or an export would: a buffer shorter than its descriptor says is
/// found here.
void touchVoxels(SharedImageSet const& images);

/// Reads every corner of every triangle, as the rasterisation takes them: a face naming a vertex the mesh does not
/// hold is found here.
void touchMesh(Mesh const& mesh);

}    // namespace Ombrelix::Fuzz
