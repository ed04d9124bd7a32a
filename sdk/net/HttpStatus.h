#pragma once

#include <cstdint>

namespace Ombrelix::Network {

/// An HTTP status code. Its value is the code itself, and any integer is carried through unchanged; the names
/// cover the codes that code compares with. 0 means that no request was sent.
enum HttpStatus : std::int32_t
{
    NoStatus = 0,
    Ok = 200,
    Unauthorized = 401,
    Forbidden = 403,
    NotFound = 404,
    Conflict = 409,
    InternalServerError = 500,
};

}    // namespace Ombrelix::Network
