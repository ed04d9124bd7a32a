#pragma once

#include "sdk/core/Expected.h"

#include <QObject>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace Ombrelix {

namespace ML {
class MachineLearningModel;
}

/// Creates models from store records on the thread it lives on, one at a time in the order asked. Each load carries
/// a generation; the GUI side takes the result after `modelLoaded` and drops results of loads it has superseded, and
/// may stop loads (`stopLoadsUpTo`): the model process of a stopped load is ended within a moment, so that no
/// model keeps the thread, the list or the closing of the tool waiting.
class ModelLoadWorker : public QObject
{
    Q_OBJECT

public:
    using Model = std::unique_ptr<ML::MachineLearningModel>;
    struct Loaded
    {
        std::uint64_t generation = 0;
        Utils::Expected<Model> model;
    };

    ModelLoadWorker();
    ~ModelLoadWorker() override;

    /// Worker thread: creates the model of the record (`ModelsManager::ModelInfo::toJson` text) and emits
    /// `modelLoaded`.
    void loadModel(std::string const& recordJson, std::uint64_t generation);
    /// The result of the last finished load, once; none when it was taken already.
    std::optional<Loaded> takeModel();
    /// Stops the loads of `generation` and earlier, the one under way and those still asked for (any thread): each
    /// ends with the error "Loading the model was canceled.".
    void stopLoadsUpTo(std::uint64_t generation);

signals:
    void modelLoaded();

private:
    std::mutex m_mutex;
    std::optional<Loaded> m_result;
    std::atomic<std::uint64_t> m_stoppedUpTo{0};
};

}    // namespace Ombrelix
