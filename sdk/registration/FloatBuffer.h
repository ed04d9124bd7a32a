#pragma once

#include <cstddef>
#include <memory>

namespace Ombrelix {

/// Floats left uninitialised: the passes that fill them write every value, so zeroing them first would only cost a
/// pass over the memory (and on large volumes the page faults of touching it from one thread).
class FloatBuffer
{
public:
    FloatBuffer() = default;
    explicit FloatBuffer(std::size_t count) : m_values(new float[count]), m_size(count) {}

    float* data() { return m_values.get(); }
    float const* data() const { return m_values.get(); }
    std::size_t size() const { return m_size; }

private:
    std::unique_ptr<float[]> m_values;
    std::size_t m_size = 0;
};

}    // namespace Ombrelix
