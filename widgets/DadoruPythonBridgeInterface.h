#pragma once

namespace Ombrelix {

/// The application's Python bridge, loaded at start-up when Python is available.
class DadoruPythonBridgeInterface
{
public:
    virtual ~DadoruPythonBridgeInterface() = default;
};

}    // namespace Ombrelix
