// The only file that includes libtorch.
#include "sdk/ml/EngineModule.h"
#include "sdk/ml/TorchArchive.h"

#include <torch/script.h>

#include <sstream>

namespace Ombrelix::ML {
namespace {

/// What a libtorch message says went wrong. Its messages carry a C++ back trace after the first line; the first line
/// says what went wrong. Where the model's own code failed (its __setstate__ or forward ran out of the memory it may
/// take, or was denied a file), the first line only says so, and the error comes last, after the model's code and
/// its trace: that line, after `codeFailed`.
std::string whatWentWrong(std::string message, std::string const& codeFailed)
{
    std::string shown = message.substr(0, message.find('\n'));
    if (shown != "The following operation failed in the TorchScript interpreter.")
        return shown;
    message.erase(message.find_last_not_of('\n') + 1);
    return codeFailed + message.substr(message.rfind('\n') + 1);
}

class TorchEngine : public Engine
{
public:
    explicit TorchEngine(torch::jit::script::Module module) : m_module(std::move(module)) { m_module.eval(); }

    Utils::Expected<Tensor, std::string> run(Tensor const& input) override
    {
        try
        {
            c10::InferenceMode inference;
            auto in = torch::from_blob(const_cast<float*>(input.values.data()), {1, input.channels, input.size[2], input.size[1], input.size[0]},
                                       torch::kFloat32);
            auto out = m_module.forward({in}).toTensor().to(torch::kFloat32).contiguous();
            if (out.dim() != 5 || out.size(0) != 1 || out.size(2) != input.size[2] || out.size(3) != input.size[1] || out.size(4) != input.size[0])
                return Utils::makeUnexpected(std::string("The model's output does not have the input's size"));
            Tensor result = Tensor::zeros(int(out.size(1)), input.size);
            std::copy(out.data_ptr<float>(), out.data_ptr<float>() + result.values.size(), result.values.begin());
            return result;
        }
        catch (std::exception const& e)
        {
            return Utils::makeUnexpected("The torch model failed: " + whatWentWrong(e.what(), "the model's code failed: "));
        }
    }

private:
    torch::jit::script::Module m_module;
};

Utils::Expected<std::unique_ptr<Engine>, std::string> makeTorchEngine(ByteBufferView modelBytes)
{
    if (auto checked = checkTorchArchive(modelBytes); !checked)
        return Utils::makeUnexpected("Not a TorchScript model: " + checked.error());
    try
    {
        std::istringstream stream(std::string(reinterpret_cast<char const*>(modelBytes.data()), modelBytes.size()));
        return std::unique_ptr<Engine>(std::make_unique<TorchEngine>(torch::jit::load(stream, torch::kCPU)));
    }
    catch (std::exception const& e)
    {
        return Utils::makeUnexpected("Not a TorchScript model: " + whatWentWrong(e.what(), "the model's code failed while it loaded: "));
    }
}

}    // namespace
}    // namespace Ombrelix::ML

OMBRELIX_ENGINE_MODULE(Ombrelix::ML::makeTorchEngine)
