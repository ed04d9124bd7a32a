#pragma once

#include "sdk/core/ByteBuffer.h"

#include <QByteArray>

#include <memory>
#include <string>
#include <vector>

struct curl_mime;
class QImage;
typedef void CURL;

namespace Ombrelix {

class SharedImageSet;

namespace Network {

/// Frees a multipart body built by MultipartBody::build.
struct MimeFree
{
    void operator()(curl_mime* mime) const;
};
using MimeBody = std::unique_ptr<curl_mime, MimeFree>;

/// What a multipart request body holds. Every attempt of a request gets a body of its own built from it, so that a
/// request repeated (after a renewed login) sends all its parts again: libcurl does not rewind the parts of a body
/// once its handle has been reset.
class MultipartBody
{
public:
    /// A part read from `bytes` while the request runs, without a copy: the bytes must outlive the request.
    /// `type` and `fileName` are left out when null.
    void addBytes(char const* name, ByteBufferView bytes, char const* type, char const* fileName);
    /// A part holding a copy of `text`; `type` is left out when null.
    void addText(char const* name, std::string const& text, char const* type);

    /// False when the body or one of its parts could not be created.
    bool isValid() const;
    /// A new curl body of all parts for one transfer on `handle`; null when it could not be built.
    MimeBody build(CURL* handle) const;

private:
    struct Part
    {
        std::string name;
        ByteBufferView bytes;
        /// Holds the content of a text part; `bytes` of a text part are empty.
        std::string text;
        bool isText = false;
        std::string type;
        std::string fileName;
    };
    std::vector<Part> m_parts;
};

/// The image as PNG bytes (empty for a null image).
QByteArray pngBytes(QImage const& image);
/// A PNG thumbnail of the set, 400 pixels on its longer side. A set that gives no thumbnail gives one transparent
/// pixel, so that the server always receives an image.
QByteArray thumbnailPng(SharedImageSet const& image);

}    // namespace Network
}    // namespace Ombrelix
