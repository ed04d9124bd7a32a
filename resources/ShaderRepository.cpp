#include "sdk/core/Log.h"
#include "sdk/core/Resource.h"

#include <QFile>
#include <QString>

namespace Ombrelix {

namespace {

/// The application's GL shader sources, kept as plain text under ":/shaders/" of the resource bundle and served to
/// the platform's program loading by file name.
class QuorbelShaders : public Resource::Repository
{
public:
    QuorbelShaders() { Resource::addRepository(this); }

    std::string name() const override { return "QuorbelShaders"; }

    bool contains(std::string const& key) const override { return isFileName(key) && QFile::exists(resourcePath(key)); }

    std::optional<ByteBuffer> query(std::string const& key) const override
    {
        if (!contains(key))
            return std::nullopt;
        QFile file(resourcePath(key));
        if (!file.open(QIODevice::ReadOnly))
        {
            Log::error("Core.Resource.Repository", "Could not read resource {} from repository {}", key, name());
            return std::nullopt;
        }
        QByteArray const bytes = file.readAll();
        return ByteBuffer(ByteBufferView(bytes.constData(), std::size_t(bytes.size())));
    }

private:
    /// Keys name files of the shader folder itself, nothing beside or below it.
    static bool isFileName(std::string const& key)
    {
        return !key.empty() && key != "." && key != ".." && key.find_first_of("/\\") == std::string::npos;
    }

    static QString resourcePath(std::string const& key) { return ":/shaders/" + QString::fromStdString(key); }
};

// Registered while the library is loaded; the base class unregisters it when the library unloads.
QuorbelShaders const repository;

}    // namespace

}    // namespace Ombrelix
