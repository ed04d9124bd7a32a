#pragma once

#include <QString>

namespace Ombrelix {

class Progress;
class Properties;

namespace IO {

class ProjectUpgradeJournal;

namespace ProjectUpgrade {

/// What every upgrade step works with besides the tree.
struct StepContext
{
    QString folder;                   ///< the project folder, without a trailing separator
    Progress* progress;               ///< may be null
    ProjectUpgradeJournal& journal;   ///< receives the step's file changes; steps change no files themselves
};

/// Number of steps; step v takes a version-v tree to version v + 1.
constexpr int stepCount = 23;

/// Runs step `version` on a copy of `tree` and returns the copy with root "version" set to `version` + 1.
/// Throws std::runtime_error with the step's message.
Properties runStep(int version, StepContext& context, Properties const& tree);

}    // namespace ProjectUpgrade
}    // namespace IO
}    // namespace Ombrelix
