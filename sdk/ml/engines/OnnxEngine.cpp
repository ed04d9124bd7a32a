// The only file that includes OpenCV. OpenCV's DNN module runs ONNX models of a fixed input size built from the
// operators it knows (see README.md).
#include "sdk/ml/EngineModule.h"

#include <opencv2/core/utils/logger.hpp>
#include <opencv2/dnn.hpp>

#include <mutex>

namespace Ombrelix::ML {
namespace {

class OnnxEngine : public Engine
{
public:
    // Switches nothing in the network: it is moved in ready to run, with backend and target
    // already chosen by makeOnnxEngine.
    explicit OnnxEngine(cv::dnn::Net net) : m_net(std::move(net)) {}

    Utils::Expected<Tensor, std::string> run(Tensor const& input) override
    {
        try
        {
            // Axes go from slowest to fastest, so input.size is turned round: one channel of size
            // 64, 32, 16 becomes 1, 1, 16, 32, 64.
            int const shape[] = {1, input.channels, input.size[2], input.size[1], input.size[0]};
            // The Mat borrows the input's values without copying them, so they must stay in place
            // until forward has returned.
            cv::Mat blob(5, shape, CV_32F, const_cast<float*>(input.values.data()));
            // Held until the result is copied: another run's setInput before forward would replace
            // this input, and the Mat that forward returns may share the network's memory.
            std::lock_guard lock(m_mutex);
            m_net.setInput(blob);
            cv::Mat out = m_net.forward();
            // The dimension count is tested first because the later indices need all five; the
            // channel count, out.size[1], is the model's choice.
            if (out.dims != 5 || out.size[0] != 1 || out.size[2] != input.size[2] || out.size[3] != input.size[1] || out.size[4] != input.size[0])
                return Utils::makeUnexpected(std::string("The model's output does not have the input's size"));
            if (out.type() != CV_32F)
                out.convertTo(out, CV_32F);
            // The copy below reads one unbroken run of floats, so a Mat with gaps is packed first.
            if (!out.isContinuous())
                out = out.clone();
            Tensor result = Tensor::zeros(out.size[1], input.size);
            auto const* values = out.ptr<float>();
            std::copy(values, values + result.values.size(), result.values.begin());
            return result;
        }
        catch (cv::Exception const& e)
        {
            return Utils::makeUnexpected("The ONNX model failed: " + e.msg);
        }
    }

private:
    std::mutex m_mutex;
    cv::dnn::Net m_net;
};

Utils::Expected<std::unique_ptr<Engine>, std::string> makeOnnxEngine(ByteBufferView modelBytes)
{
    // The log level holds for the whole process, so one call serves every engine made here.
    static std::once_flag quiet;
    std::call_once(quiet, [] { cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT); });
    try
    {
        auto const* bytes = reinterpret_cast<char const*>(modelBytes.data());
        cv::dnn::Net net = cv::dnn::readNetFromONNX(bytes, modelBytes.size());
        if (net.empty())
            return Utils::makeUnexpected(std::string("Not an ONNX model"));
        net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
        net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
        return std::unique_ptr<Engine>(std::make_unique<OnnxEngine>(std::move(net)));
    }
    catch (cv::Exception const& e)
    {
        return Utils::makeUnexpected("Not an ONNX model: " + e.msg);
    }
}

}    // namespace
}    // namespace Ombrelix::ML

OMBRELIX_ENGINE_MODULE(Ombrelix::ML::makeOnnxEngine)
