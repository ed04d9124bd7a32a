#pragma once

#include "sdk/net/HttpStatus.h"

#include <string>
#include <utility>

namespace Ombrelix::Network {

/// A failed request: its status and a message for the user (which may be empty).
class HttpError
{
public:
    /// Where the failure arose: in the server's answer, or on the way (an answer refused as it arrived).
    enum Origin
    {
        ServerAnswer,
        TransferRefused,
    };

    HttpError(HttpStatus status, std::string message, Origin origin = ServerAnswer)
        : m_status(status), m_message(std::move(message)), m_origin(origin)
    {
    }

    HttpStatus status() const { return m_status; }
    std::string const& message() const { return m_message; }
    /// True when the answer never arrived whole and the message says why; the status then explains nothing.
    bool transferRefused() const { return m_origin == TransferRefused; }

private:
    HttpStatus m_status;
    std::string m_message;
    Origin m_origin;
};

}    // namespace Ombrelix::Network
