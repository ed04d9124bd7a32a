#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace Ombrelix::Filesystem {
class Url;
}

/// Rules that every HTTP transfer of the process follows, whoever sends it.
namespace Ombrelix::Network {

/// The certificate bundle of every request: the value of CURL_CA_BUNDLE when first asked (empty when unset),
/// fixed for the rest of the process. Logs once at debug level when it is used.
std::string const& certificateBundlePath();

/// "localhost", 127.0.0.0/8 and ::1 (with or without brackets).
bool isLoopbackHost(std::string_view host);

/// Whether an address from a server may be handed to the browser: https, or http to a loopback host.
bool isBrowserAddress(std::string const& address);

/// Whether credentials (authorisation headers, passwords, tokens) may be sent to this URL: always over https,
/// over plain http only to a loopback host or to a server allowed explicitly.
bool mayCarryCredentials(Filesystem::Url const& url);
/// Allows (or withdraws) credentials over plain http to one server, for a server inside a trusted network. The
/// server is its host and port (80 when none is given); no server is allowed by default.
void setPlainHttpCredentialsAllowed(Filesystem::Url const& server, bool allowed);
/// Whether plain http to the server of this URL was allowed explicitly.
bool plainHttpCredentialsAllowed(Filesystem::Url const& url);

/// A transfer that moves no byte for this long is aborted (long polls excepted). 120 s by default.
std::chrono::seconds stallTimeout();
void setStallTimeout(std::chrono::seconds timeout);

/// Requests block their thread until the server answers, and the GUI thread must never wait for a server once its
/// event loop runs or a window shows. With the check on (the environment variable OMBRELIX_CHECK_REQUEST_THREAD set to 1 when first
/// asked, as the tests set it), a request started there ends the program with a line naming `request`, so that no
/// such request goes unnoticed; without it the request is sent.
void checkRequestThread(std::string_view request);

}    // namespace Ombrelix::Network
