#pragma once

#include "sdk/net/HttpStatus.h"

#include <string>
#include <utility>

namespace Ombrelix::Network {

/// A failed request: its status and a message for the user (which may be empty).
class HttpError
{
public:
    HttpError(HttpStatus status, std::string message) : m_status(status), m_message(std::move(message)) {}

    HttpStatus status() const { return m_status; }
    std::string const& message() const { return m_message; }

private:
    HttpStatus m_status;
    std::string m_message;
};

}    // namespace Ombrelix::Network
