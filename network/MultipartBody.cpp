/*
 * Collects the parts of a multipart request as plain data and turns them into a fresh curl body
 * whenever one is asked for. The add methods only record a part; curl objects first appear in the
 * build step, which walks the recorded parts in order and gives up on the first that fails. The
 * helpers at the end encode images as PNG bytes that a caller can add as a part.
 */
#include "network/MultipartBody.h"

#include "network/RequestInternal.h"

#include "files/Thumbnails.h"

#include <QBuffer>
#include <QImage>

#include <curl/curl.h>

namespace Ombrelix::Network {

namespace {

constexpr int UploadThumbnailSize = 400;

}    // namespace

void MimeFree::operator()(curl_mime* mime) const
{
    curl_mime_free(mime);
}

void MultipartBody::addBytes(char const* name, ByteBufferView bytes, char const* type, char const* fileName)
{
    m_parts.push_back(Part{name, bytes, {}, false, type ? type : "", fileName ? fileName : ""});
}

void MultipartBody::addText(char const* name, std::string const& text, char const* type)
{
    m_parts.push_back(Part{name, {}, text, true, type ? type : "", ""});
}

bool MultipartBody::isValid() const
{
    // Builds a complete trial body and frees it at once, so a true result costs one full build.
    return build(threadHandle()) != nullptr;
}

MimeBody MultipartBody::build(CURL* handle) const
{
    // The owning pointer frees the parts added so far on each early return below.
    MimeBody mime(curl_mime_init(handle));
    if (!mime)
        return nullptr;
    for (Part const& part : m_parts)
    {
        char const* const type = part.type.empty() ? nullptr : part.type.c_str();
        if (!part.isText)
        {
            if (!addMimeBytes(mime.get(), part.name.c_str(), part.bytes, type, part.fileName.empty() ? nullptr : part.fileName.c_str()))
                return nullptr;
            continue;
        }
        curl_mimepart* added = curl_mime_addpart(mime.get());
        // The size is passed explicitly, so text with embedded zero bytes is kept whole; curl
        // copies the data here.
        if (!added || curl_mime_name(added, part.name.c_str()) != CURLE_OK || curl_mime_data(added, part.text.data(), part.text.size()) != CURLE_OK ||
            (type && curl_mime_type(added, type) != CURLE_OK))
            return nullptr;
    }
    return mime;
}

QByteArray pngBytes(QImage const& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadWrite);
    if (!image.isNull())
        image.save(&buffer, "png", -1);
    return bytes;
}

QByteArray thumbnailPng(SharedImageSet const& image)
{
    if (std::unique_ptr<QImage> thumbnail = IO::generateThumbnail(image, UploadThumbnailSize); thumbnail && !thumbnail->isNull())
        return pngBytes(*thumbnail);
    // ARGB32 gives the pixel an alpha channel, and the fill is needed because a new QImage holds
    // uninitialised pixels.
    QImage placeholder(1, 1, QImage::Format_ARGB32);
    placeholder.fill(Qt::transparent);
    return pngBytes(placeholder);
}

}    // namespace Ombrelix::Network
