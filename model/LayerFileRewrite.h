#pragma once

#include "sdk/core/Expected.h"

#include <QString>

#include <functional>
#include <vector>

namespace Ombrelix {

/// New contents for a group of stored files that take effect together or not at all.
///
/// Each new content is written to a hidden staging file beside its target. `commit` moves the originals aside, puts
/// every staged file in place and drops the originals only when all of them are in; when one step fails, the
/// originals are put back. Staged files of a rewrite that is never committed are removed with it.
class LayerFileRewrite
{
public:
    LayerFileRewrite() = default;
    ~LayerFileRewrite();
    LayerFileRewrite(LayerFileRewrite const&) = delete;
    LayerFileRewrite& operator=(LayerFileRewrite const&) = delete;

    /// Writes the new content of `target` through `write`, which receives the staging path; false, with nothing
    /// staged, when `write` fails.
    bool stage(QString const& target, std::function<bool(QString const& stagingPath)> const& write);
    /// Runs once every staged file is in place, in the order given.
    void onCommit(std::function<void()> action);
    /// Puts the staged files in place. Fails, with every target as it was before, when a file cannot be moved.
    Utils::Expected<void> commit();

private:
    struct Replacement
    {
        QString target;
        QString staged;
        QString original;
        bool hadOriginal = false;
    };

    /// Puts the originals of the first `count` replacements back.
    void restore(std::size_t count);
    void removeStagedFiles();

    std::vector<Replacement> m_replacements;
    std::vector<std::function<void()>> m_onCommit;
};

}    // namespace Ombrelix
