#pragma once

#include "app/Export.h"

/// The application's entry: runs the whole program on the process arguments and returns the exit code.
extern "C" QUORBEL_EXPORT int start(int argc, char** argv);
