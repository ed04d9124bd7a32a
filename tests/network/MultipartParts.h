#pragma once

#include "tests/network/LoopbackResponder.h"

#include <string>
#include <vector>

namespace Ombrelix::Testing {

/// One part of a multipart/form-data body as it went over the wire.
struct MultipartPart
{
    std::string name;
    /// Empty when the part carries no file name.
    std::string fileName;
    /// Empty when the part carries no Content-Type.
    std::string type;
    std::string content;
};

/// The parts of the exchange's multipart body in order; empty when it has none.
inline std::vector<MultipartPart> multipartParts(HttpExchange const& exchange)
{
    std::string const contentType = exchange.header("content-type");
    std::size_t const at = contentType.find("boundary=");
    if (at == std::string::npos)
        return {};
    std::string const delimiter = "--" + contentType.substr(at + 9);
    auto quoted = [](std::string const& headers, std::string const& key) {
        std::size_t const start = headers.find(key + "=\"");
        if (start == std::string::npos)
            return std::string();
        std::size_t const from = start + key.size() + 2;
        return headers.substr(from, headers.find('"', from) - from);
    };

    std::vector<MultipartPart> parts;
    std::string const& body = exchange.body;
    std::size_t position = body.find(delimiter);
    while (position != std::string::npos)
    {
        std::size_t const headersStart = position + delimiter.size() + 2;
        if (body.compare(position + delimiter.size(), 2, "--") == 0)
            break;
        std::size_t const headersEnd = body.find("\r\n\r\n", headersStart);
        std::size_t const next = body.find("\r\n" + delimiter, headersEnd);
        if (headersEnd == std::string::npos || next == std::string::npos)
            break;
        std::string const headers = body.substr(headersStart, headersEnd - headersStart);
        MultipartPart part{quoted(headers, "name"), quoted(headers, "filename"), {}, body.substr(headersEnd + 4, next - headersEnd - 4)};
        if (std::size_t const typeAt = headers.find("Content-Type: "); typeAt != std::string::npos)
            part.type = headers.substr(typeAt + 14, headers.find("\r\n", typeAt) - typeAt - 14);
        parts.push_back(std::move(part));
        position = next + 2;
    }
    return parts;
}

inline std::vector<std::string> partNames(std::vector<MultipartPart> const& parts)
{
    std::vector<std::string> names;
    for (MultipartPart const& part : parts)
        names.push_back(part.name);
    return names;
}

}    // namespace Ombrelix::Testing
