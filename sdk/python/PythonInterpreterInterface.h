#pragma once

namespace Ombrelix {

/// The embedded Python interpreter, as the Python plug-in reports it. The plug-in owns it.
class PythonInterpreterInterface
{
public:
    virtual ~PythonInterpreterInterface() = default;
};

}    // namespace Ombrelix
