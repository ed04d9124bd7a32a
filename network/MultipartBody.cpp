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

MultipartBody::MultipartBody() : m_mime(curl_mime_init(threadHandle())) {}

MultipartBody::~MultipartBody()
{
    curl_mime_free(m_mime);
}

void MultipartBody::addBytes(char const* name, ByteBufferView bytes, char const* type, char const* fileName)
{
    if (!m_mime || !addMimeBytes(m_mime, name, bytes, type, fileName))
        m_complete = false;
}

void MultipartBody::addText(char const* name, std::string const& text, char const* type)
{
    curl_mimepart* part = m_mime ? curl_mime_addpart(m_mime) : nullptr;
    if (!part || curl_mime_name(part, name) != CURLE_OK || curl_mime_data(part, text.data(), text.size()) != CURLE_OK ||
        (type && curl_mime_type(part, type) != CURLE_OK))
        m_complete = false;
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
    QImage placeholder(1, 1, QImage::Format_ARGB32);
    placeholder.fill(Qt::transparent);
    return pngBytes(placeholder);
}

}    // namespace Ombrelix::Network
