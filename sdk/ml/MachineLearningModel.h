#pragma once

#include "sdk/core/ByteBuffer.h"
#include "sdk/ml/ModelConfig.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace Ombrelix {
class Progress;
class SharedImageSet;
}    // namespace Ombrelix

namespace Ombrelix::ML {

class Engine;
struct StoredModelFile;

/// What the caller wants `predict` to give. The engines of this platform give label maps for every value.
enum class PredictionOutput : int
{
    AsConfigured = -1,
    Segmentation = 1,
};

/// Why a model could not be created; no error when it was.
struct Status
{
    std::optional<std::string> error;
};

/// A network with its configuration, ready to predict label maps.
class MachineLearningModel
{
public:
    MachineLearningModel(ModelConfig config, std::unique_ptr<Engine> engine);
    ~MachineLearningModel();

    /// The model whose configuration the resource system holds under `name`; its model file is looked up there too.
    /// `goOn` is asked every tenth of a second while the model process loads the model; false stops the load.
    static std::unique_ptr<MachineLearningModel> create(std::string name, PredictionOutput output, std::function<bool()> const& goOn = {});
    /// The model of the configuration `configText` (named `name` in the log) whose model file is `model`, a file of the
    /// model store that the model process reads, checks and deciphers itself. `goOn` as for `create`.
    static std::unique_ptr<MachineLearningModel> createStored(std::string const& name, ByteBufferView configText, StoredModelFile model,
                                                              std::function<bool()> const& goOn = {});
    /// The model of the configuration file at `path`; its model file lies beside it. `goOn` as for `create`.
    static std::pair<std::unique_ptr<MachineLearningModel>, Status> createWithStatus(std::string path, PredictionOutput output,
                                                                                     std::function<bool()> const& goOn = {});

    /// A label map per input frame (unsigned 8-bit, the frame's size and geometry): value i+1 for the i-th
    /// "Prediction" name, 0 for background. Null on failure or when the progress was cancelled, which stops the
    /// model process's run at once.
    std::unique_ptr<SharedImageSet> predict(SharedImageSet const& input);
    /// The progress of the following `predict` calls; null detaches.
    void setProgress(Progress* progress) { m_progress = progress; }

    ModelConfig const& config() const { return m_config; }

private:
    ModelConfig m_config;
    std::unique_ptr<Engine> m_engine;
    Progress* m_progress = nullptr;
};

}    // namespace Ombrelix::ML
