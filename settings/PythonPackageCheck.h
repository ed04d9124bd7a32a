#pragma once

#include <QString>

#include <string>

namespace Ombrelix {

/// What the Python page says about the application's package in an environment: a text and the style variable
/// of its colour ("lightGreen" compatible, "darkYellow" missing, "lightRed" incompatible or unknown).
struct PythonPackageStatus
{
    QString text;
    char const* colour = "";
};

/// The version of the package "ombrelix-sdk-dadoru" the application needs.
inline constexpr char requiredPythonPackageVersion[] = "1.2.0";

/// Looks for the package in the environment of the interpreter `interpreterPath` (normally <root>/bin/python3):
/// reads the Python version from <root>/pyvenv.cfg and the package's dist-info folder name in that version's
/// site-packages (else <root>/lib/site-packages). Reads files only; never starts Python.
PythonPackageStatus checkPythonPackage(std::string const& interpreterPath);

}    // namespace Ombrelix
