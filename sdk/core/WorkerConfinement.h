#pragma once

#include <string>
#include <vector>

// A worker process confines itself after its libraries are loaded and before it reads its first job: what runs inside
// it (a decoder's flaw that a file reaches, a model's TorchScript code) then reaches nothing the job did not hand it.
// The confinement says what a worker may do; whatever it does not name fails.
//
// - Capabilities: none, in every set and the bounding set (a worker started by root is an ordinary process), and no
//   new privileges.
// - Files (Landlock): no write, creation, removal, renaming or truncation anywhere; reads only of what the job names
//   and of the system folders its libraries read by themselves (`WorkerConfinement.cpp` lists them); no ioctl on
//   devices, no TCP bind or connect, no abstract Unix socket or signal reaching outside the worker. The one thing a
//   worker makes is a link in its own scratch folder, which its caller made and removes: a file's name of its own
//   for a library that looks beside the file it is given (`PrivateFileName`).
// - System calls (seccomp): an allow-list (`allowedCalls` in `WorkerConfinement.cpp`, each call with why): memory,
//   threads, time, the descriptors it holds, opening for reading, the channel's messages, and calls that name a
//   process only on the worker itself. Nothing else: no socket, exec, new process, change of a file's mode, owner,
//   times or attributes, signal or limit of another process. A denied call fails with EPERM, so that a library
//   reports an error; the worker notes it by its name (`takeWorkerDenials`), and its refusal or the log names it.
//
// Where the kernel offers Landlock or seccomp not, the worker runs without it; the caller says so once in the log.
// What the kernel offers and cannot be set leaves the worker unconfined: it then serves no job.
namespace Ombrelix {

/// The Landlock ABI this kernel offers: 0 where it offers none (an older kernel, or Landlock not enabled).
int landlockAbi();
/// Whether this kernel filters system calls (seccomp filters).
bool seccompAvailable();
/// What of the confinement this kernel does not offer, as a sentence's end for the log ("Landlock (...)"); empty when
/// it offers all of it.
std::string missingWorkerConfinement();

/// Confines this process for good: reads only the files of `readable` and beneath its folders (absolute paths; those
/// that do not exist are left out) and the system folders, links only in its scratch folder, holds no capability and
/// makes only the system calls of the allow-list. The text of what the kernel offers and could not be set (empty: all
/// was; what the kernel does not offer is no failure: `missingWorkerConfinement`).
std::string confineThisWorker(std::vector<std::string> const& readable);

/// Where private folders are made: /dev/shm, a folder in memory open to every user as /tmp is (world-writable and
/// sticky), where the system has one, since a folder made and removed costs a disk's journal up to milliseconds and
/// memory a few tens of microseconds; else the temporary folder.
std::string privateFoldersPlace();
/// A new private folder for a worker to link files in by names of their own (`PrivateFileName`), made by its caller
/// before it starts and removed after it ends (a confined worker can remove no folder): empty when none can be made.
std::string makeWorkerScratchFolder();
/// Removes the scratch folders of this user's processes that have ended without removing them (killed), and with
/// `ownToo` this process's own: at exit, when its workers have ended.
void removeLeftScratchFolders(bool ownToo);
/// The variable that names a worker's scratch folder to it.
inline constexpr char const* workerScratchVariable = "OMBRELIX_WORKER_SCRATCH";
/// In a worker, its scratch folder; empty elsewhere.
std::string workerScratchFolder();
/// Whether the process is confined (`confineThisWorker` was called).
bool workerConfined();

/// What this process was denied since the last call, in words ("connect", "opening '/home/a/notes.txt' for
/// writing", comma separated); empty when nothing.
std::string takeWorkerDenials();

}    // namespace Ombrelix
