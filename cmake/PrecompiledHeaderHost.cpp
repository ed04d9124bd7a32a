// Compiled only to produce the precompiled headers that the libraries and test executables share
// (cmake/OmbrelixTargets.cmake).
int main()
{
    return 0;
}
