#pragma once

#include "sdk/core/ByteBuffer.h"

#include <QByteArray>

#include <string>

struct curl_mime;
class QImage;

namespace Ombrelix {

class SharedImageSet;

namespace Network {

/// A multipart request body built on the calling thread's request handle, freed on every way out of its scope.
class MultipartBody
{
public:
    MultipartBody();
    ~MultipartBody();
    MultipartBody(MultipartBody const&) = delete;
    MultipartBody& operator=(MultipartBody const&) = delete;

    /// A part read from `bytes` while the request runs, without a copy: the bytes must outlive the request.
    /// `type` and `fileName` are left out when null.
    void addBytes(char const* name, ByteBufferView bytes, char const* type, char const* fileName);
    /// A part holding a copy of `text`; `type` is left out when null.
    void addText(char const* name, std::string const& text, char const* type);

    /// False when the body or one of its parts could not be created.
    bool isValid() const { return m_mime && m_complete; }
    curl_mime* mime() const { return m_mime; }

private:
    curl_mime* m_mime;
    bool m_complete = true;
};

/// The image as PNG bytes (empty for a null image).
QByteArray pngBytes(QImage const& image);
/// A PNG thumbnail of the set, 400 pixels on its longer side. A set that gives no thumbnail gives one transparent
/// pixel, so that the server always receives an image.
QByteArray thumbnailPng(SharedImageSet const& image);

}    // namespace Network
}    // namespace Ombrelix
