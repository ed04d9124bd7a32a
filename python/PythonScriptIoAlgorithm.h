#pragma once

#include "sdk/algorithm/AlgorithmController.h"
#include "sdk/algorithm/AlgorithmFactory.h"
#include "sdk/algorithm/IoAlgorithm.h"

namespace Ombrelix {

/// Opens a Python script file ("py") by running it in the Python plug-in's interpreter. Produces no data.
///
/// A script that changes the process's numeric locale is reported with a warning, and the locale is set back.
class PythonScriptIoAlgorithm : public IoAlgorithm
{
public:
    PythonScriptIoAlgorithm();

    /// Only for opening a file: true, with a new instance in `out` when it is given, for an empty data list.
    static bool createCompatible(DataList const& data, Algorithm** out);

    /// Success when the script ran to its end; an error, logged under "Python", when it raised or Python is not
    /// available.
    void compute() override;
    std::vector<std::string> supportedFileExtensions() const override;
    /// The script is code from outside: hosts run it only with the user's consent.
    bool runsCode() const override { return true; }
};

/// Lists the script IO algorithm as "PYTHON.PythonScriptIo" under the menu path "IO;Python Script".
class PythonScriptIoAlgorithmFactory : public AlgorithmFactory
{
public:
    PythonScriptIoAlgorithmFactory();
};

/// Gives the script IO algorithm the host's standard IO panel.
class PythonScriptIoAlgorithmControllerFactory : public AlgorithmControllerFactory
{
public:
    PythonScriptIoAlgorithmControllerFactory();
    std::unique_ptr<AlgorithmController> create(Algorithm* algorithm) const override;
};

}    // namespace Ombrelix
