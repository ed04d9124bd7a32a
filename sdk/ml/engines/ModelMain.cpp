// The model process: loads and runs the networks of model files for the application under the limits it is given
// (see sdk/ml/ModelProcess.h). Started by the application only, with its channel as descriptor 3.
#include "sdk/ml/ModelProcess.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::fputs("ombrelix-model runs models for Ombrelix Dadoru, which starts it; it is not run by hand.\n", stderr);
        return 2;
    }
    Ombrelix::ML::addModelJobs();
    return Ombrelix::runWorkerChild(Ombrelix::ML::modelProgram(), std::atoi(argv[1]), std::atol(argv[2]));
}
