// Sends GET requests to the URLs given as arguments, one per line of output ("<status> <body>"). Before every
// request after the first, CURL_CA_BUNDLE is pointed at a file that does not exist, to show that a process keeps
// the bundle it saw first.
#include "network/Request.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    using namespace Ombrelix;
    Network::initManager();
    for (int i = 1; i < argc; ++i)
    {
        if (i > 1)
            setenv("CURL_CA_BUNDLE", "/nonexistent/ca.pem", 1);
        Network::Response const response = Network::blockingGetRequest(Filesystem::Url(argv[i]), nullptr);
        std::printf("%d %s\n", static_cast<int>(response.status), std::string(response.body.begin(), response.body.end()).c_str());
    }
    Network::deinitManager();
    return 0;
}
