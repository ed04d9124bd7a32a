#include "app/Start.h"

int main(int argc, char** argv)
{
    return start(argc, argv);
}
