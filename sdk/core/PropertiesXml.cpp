// The XML form of property trees; docs/properties-xml.md is its definition.
#include "sdk/core/Properties.h"
#include "sdk/core/PropertiesFormats.h"
#include "sdk/core/PropertiesIO.h"

#include <QBuffer>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <unordered_set>

namespace Ombrelix::PropertiesDetail {

namespace {

constexpr char rootElement[] = "propertyfile";
constexpr char groupElement[] = "property";
constexpr char paramElement[] = "param";
constexpr char attributePrefix[] = "attr-";

QString qs(std::string const& text)
{
    return QString::fromStdString(text);
}

/// Appends the UTF-8 form of a piece of the document. Nearly all of it is ASCII, which is copied without decoding.
void appendUtf8(std::string& target, QStringRef text)
{
    QChar const* const chars = text.unicode();
    std::size_t const start = target.size();
    target.resize(start + std::size_t(text.size()));
    for (int i = 0; i < text.size(); ++i)
    {
        ushort const code = chars[i].unicode();
        if (code >= 0x80)
        {
            QByteArray const utf8 = text.toUtf8();
            target.replace(start, std::string::npos, utf8.constData(), std::size_t(utf8.size()));
            return;
        }
        target[start + std::size_t(i)] = char(code);
    }
}

std::string str(QStringRef text)
{
    std::string result;
    appendUtf8(result, text);
    return result;
}

/// Whether XML 1.0 can carry the text unchanged: valid UTF-8 without control characters other than tab, LF and CR.
bool isXmlText(std::string const& text)
{
    QString decoded = QString::fromStdString(text);
    if (decoded.toStdString() != text)
        return false;
    for (QChar c : decoded)
    {
        ushort code = c.unicode();
        if ((code < 0x20 && code != '\t' && code != '\n' && code != '\r') || code == 0xFFFE || code == 0xFFFF)
            return false;
    }
    return true;
}

bool isAttributeKey(std::string const& key)
{
    return !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
    });
}

class XmlTreeWriter
{
public:
    explicit XmlTreeWriter(QByteArray* output) : m_xml(output)
    {
        m_xml.setAutoFormatting(true);
        m_xml.setAutoFormattingIndent(2);
    }

    Utils::Expected<void> write(Properties const& tree, std::string const& comment)
    {
        m_xml.writeStartDocument();
        if (!comment.empty())
        {
            if (!isXmlText(comment))
                return Utils::makeUnexpected(std::string("The comment holds characters that XML cannot carry"));
            m_xml.writeComment(" " + commentText(comment) + " ");
        }
        m_xml.writeStartElement(rootElement);
        m_xml.writeAttribute("version", QString::number(PropertiesIO::xmlVersion));
        if (!tree.name().empty())
            m_xml.writeAttribute("name", qs(tree.name()));
        auto written = writeContent(tree, "");
        if (!written)
            return written;
        m_xml.writeEndElement();
        m_xml.writeEndDocument();
        if (m_xml.hasError())
            return Utils::makeUnexpected(std::string("The XML text could not be written"));
        return {};
    }

private:
    /// "--" may not appear in an XML comment, nor may it end with "-".
    static QString commentText(std::string const& comment)
    {
        QString text = qs(comment);
        while (text.contains("--"))
            text.replace("--", "- -");
        return text;
    }

    Utils::Expected<void> writeContent(Properties const& group, std::string const& path)
    {
        auto attributes = writeAttributes(group.attributes(), "group '" + path + "'");
        if (!attributes)
            return attributes;
        for (Properties::Param const& param : group.params())
        {
            auto written = writeParam(param, path);
            if (!written)
                return written;
        }
        for (Properties const* child : group.subProperties())
        {
            std::string childPath = path.empty() ? child->name() : path + "/" + child->name();
            if (!isXmlText(child->name()))
                return Utils::makeUnexpected("The name of group '" + childPath + "' holds characters that XML cannot carry");
            m_xml.writeStartElement(groupElement);
            m_xml.writeAttribute("name", qs(child->name()));
            auto written = writeContent(*child, childPath);
            if (!written)
                return written;
            m_xml.writeEndElement();
        }
        return {};
    }

    Utils::Expected<void> writeParam(Properties::Param const& param, std::string const& path)
    {
        std::string where = "Parameter '" + param.name + "'" + (path.empty() ? "" : " in group '" + path + "'");
        if (!isXmlText(param.name) || !isXmlText(param.value) || (param.defaultValue && !isXmlText(*param.defaultValue)))
            return Utils::makeUnexpected(where + " holds characters that XML cannot carry");
        m_xml.writeStartElement(paramElement);
        m_xml.writeAttribute("name", qs(param.name));
        m_xml.writeAttribute("kind", qs(kindName(param.kind)));
        if (param.type != NoParamType)
            m_xml.writeAttribute("type", QString::number(param.type));
        if (param.defaultValue)
            m_xml.writeAttribute("default", qs(*param.defaultValue));
        auto attributes = writeAttributes(param.attributes, where);
        if (!attributes)
            return attributes;
        writeText(qs(param.value));
        m_xml.writeEndElement();
        return {};
    }

    Utils::Expected<void> writeAttributes(Properties::Attributes const& attributes, std::string const& where)
    {
        for (auto const& [key, value] : attributes)
        {
            if (!isAttributeKey(key) || !isXmlText(value))
                return Utils::makeUnexpected("Attribute '" + key + "' of " + where + " cannot be written as XML");
            m_xml.writeAttribute(qs(attributePrefix + key), qs(value));
        }
        return {};
    }

    /// Readers turn a literal CR into LF, so CR is written as a character reference.
    void writeText(QString const& text)
    {
        QStringList pieces = text.split('\r');
        for (int i = 0; i < pieces.size(); ++i)
        {
            if (i > 0)
                m_xml.writeEntityReference("#13");
            if (!pieces[i].isEmpty())
                m_xml.writeCharacters(pieces[i]);
        }
    }

    QXmlStreamWriter m_xml;
};

class XmlTreeReader
{
public:
    /// Reads from the device in chunks, so that the document is never held decoded as a whole.
    explicit XmlTreeReader(QIODevice* device) : m_xml(device) {}

    Utils::Expected<std::unique_ptr<Properties>> read()
    {
        auto tree = std::make_unique<Properties>();
        if (readDocument(*tree))
            return tree;
        return Utils::makeUnexpected("line " + std::to_string(m_xml.lineNumber()) + ", column " +
                                     std::to_string(m_xml.columnNumber()) + ": " + m_xml.errorString().toStdString());
    }

private:
    bool readDocument(Properties& tree)
    {
        bool rootSeen = false;
        while (!m_xml.atEnd())
        {
            switch (m_xml.readNext())
            {
            case QXmlStreamReader::StartElement:
                // A second root element is reported by the stream reader itself.
                if (!readRoot(tree))
                    return false;
                rootSeen = true;
                break;
            case QXmlStreamReader::DTD:
                return fail("document type declarations are not allowed");
            case QXmlStreamReader::Invalid:
                return false;
            default:
                break;
            }
        }
        if (m_xml.hasError())
            return false;
        return rootSeen || fail("the document has no root element");
    }

    bool readRoot(Properties& tree)
    {
        if (m_xml.name() != QLatin1String(rootElement))
            return fail("the root element is <" + str(m_xml.name()) + ">, not <" + rootElement + ">");
        // By reference: a copy would make the stream reader copy its attributes again for the next element.
        QXmlStreamAttributes const& attributes = m_xml.attributes();
        if (!attributes.hasAttribute("version"))
            return fail(std::string("the root element has no version"));
        std::string version = str(attributes.value("version"));
        if (version != std::to_string(PropertiesIO::xmlVersion))
            return fail("unsupported property file version '" + version + "' (this program reads version " +
                        std::to_string(PropertiesIO::xmlVersion) + ")");
        Properties::Attributes display;
        for (QXmlStreamAttribute const& attribute : attributes)
        {
            if (attribute.name() == QLatin1String("name"))
                tree.setName(str(attribute.value()));
            else if (attribute.name() != QLatin1String("version") && !readDisplayAttribute(attribute, display))
                return fail("unknown attribute '" + str(attribute.name()) + "' of the root element");
        }
        tree.setAttributes(std::move(display));
        return readGroupContent(tree, 0);
    }

    bool readGroupContent(Properties& group, int depth)
    {
        if (depth > maxGroupDepth)
            return fail("groups are nested deeper than " + std::to_string(maxGroupDepth) + " levels");
        ParamNames paramNames;
        while (!m_xml.atEnd())
        {
            switch (m_xml.readNext())
            {
            case QXmlStreamReader::StartElement:
                if (m_xml.name() == QLatin1String(paramElement))
                {
                    if (!readParam(group, paramNames))
                        return false;
                }
                else if (m_xml.name() == QLatin1String(groupElement))
                {
                    if (!readGroup(group, depth))
                        return false;
                }
                else
                    return fail("unexpected element <" + str(m_xml.name()) + ">");
                break;
            case QXmlStreamReader::EndElement:
                return true;
            case QXmlStreamReader::Characters:
                if (!m_xml.isWhitespace())
                    return fail("unexpected text between elements");
                break;
            case QXmlStreamReader::EntityReference:
                return fail("unknown entity '" + str(m_xml.name()) + "'");
            case QXmlStreamReader::Invalid:
                return false;
            default:
                break;
            }
        }
        return false;
    }

    bool readGroup(Properties& parent, int depth)
    {
        QXmlStreamAttributes const& attributes = m_xml.attributes();
        if (!attributes.hasAttribute(QLatin1String("name")))
            return fail("a group has no name");
        Properties* group = parent.addSubProperties(str(attributes.value(QLatin1String("name"))));
        Properties::Attributes display;
        for (QXmlStreamAttribute const& attribute : attributes)
            if (attribute.name() != QLatin1String("name") && !readDisplayAttribute(attribute, display))
                return fail("group '" + group->name() + "': unknown attribute '" + str(attribute.name()) + "'");
        group->setAttributes(std::move(display));
        return readGroupContent(*group, depth + 1);
    }

    /// The names of the parameters read into one group. Scanning the group is quickest for the usual handful of
    /// parameters; large groups switch to a hash set so that reading them stays linear.
    class ParamNames
    {
    public:
        /// Whether the group has no parameter of that name yet.
        bool isNew(Properties const& group, std::string const& name)
        {
            constexpr std::size_t scanLimit = 32;
            if (m_names.empty() && group.params().size() < scanLimit)
                return !group.hasParam(name);
            if (m_names.empty())
                for (Properties::Param const& param : group.params())
                    m_names.insert(param.name);
            return m_names.insert(name).second;
        }

    private:
        std::unordered_set<std::string> m_names;
    };

    bool readParam(Properties& group, ParamNames& names)
    {
        QXmlStreamAttributes const& attributes = m_xml.attributes();
        if (!attributes.hasAttribute(QLatin1String("name")))
            return fail("a parameter has no name");
        Properties::Param param;
        param.name = str(attributes.value(QLatin1String("name")));
        auto const where = [&param] { return "parameter '" + param.name + "'"; };
        if (!names.isNew(group, param.name))
            return fail(where() + " appears twice in its group");
        for (QXmlStreamAttribute const& attribute : attributes)
        {
            QStringRef const name = attribute.name();
            if (name == QLatin1String("name"))
                continue;
            if (name == QLatin1String("kind"))
            {
                std::string const value = str(attribute.value());
                auto kind = kindFromName(value);
                if (!kind)
                    return fail(where() + ": unknown kind '" + value + "'");
                param.kind = *kind;
            }
            else if (name == QLatin1String("type"))
            {
                auto type = parseInt(str(attribute.value()), std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
                if (!type)
                    return fail(where() + ": type " + type.error());
                param.type = int(*type);
            }
            else if (name == QLatin1String("default"))
                param.defaultValue = str(attribute.value());
            else if (!readDisplayAttribute(attribute, param.attributes))
                return fail(where() + ": unknown attribute '" + str(name) + "'");
        }
        if (!readText(param.value))
            return false;
        auto added = group.addNewParamEntry(std::move(param));
        return added || fail(added.error());
    }

    /// The text of the current element up to its end tag, appended piece by piece as the stream reader reports it.
    bool readText(std::string& text)
    {
        for (;;)
        {
            switch (m_xml.readNext())
            {
            case QXmlStreamReader::Characters:
                appendUtf8(text, m_xml.text());
                break;
            case QXmlStreamReader::EndElement:
                return true;
            case QXmlStreamReader::StartElement:
                return fail("Expected character data.");
            case QXmlStreamReader::EntityReference:
                return fail("unknown entity '" + str(m_xml.name()) + "'");
            case QXmlStreamReader::Comment:
            case QXmlStreamReader::ProcessingInstruction:
                break;
            default:
                // Invalid, or the end of the document before the end tag: the stream reader holds the error.
                if (!m_xml.hasError())
                    return fail("Unexpected end of the document.");
                return false;
            }
        }
    }

    static bool readDisplayAttribute(QXmlStreamAttribute const& attribute, Properties::Attributes& target)
    {
        QStringRef const name = attribute.name();
        QLatin1String const prefix(attributePrefix);
        if (!name.startsWith(prefix) || name.size() == prefix.size())
            return false;
        target[str(name.mid(prefix.size()))] = str(attribute.value());
        return true;
    }

    bool fail(std::string const& message)
    {
        m_xml.raiseError(qs(message));
        return false;
    }

    QXmlStreamReader m_xml;
};

}    // namespace

Utils::Expected<std::unique_ptr<Properties>> readXmlTree(std::string const& text)
{
    if (text.size() > std::size_t(std::numeric_limits<int>::max()))
        return Utils::makeUnexpected(std::string("The XML text is too large"));
    QByteArray const bytes = QByteArray::fromRawData(text.data(), int(text.size()));
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return readXmlTree(buffer);
}

Utils::Expected<std::unique_ptr<Properties>> readXmlTree(QIODevice& device)
{
    return XmlTreeReader(&device).read();
}

Utils::Expected<std::string> writeXmlTree(Properties const& tree, std::string const& comment)
{
    QByteArray output;
    auto written = XmlTreeWriter(&output).write(tree, comment);
    if (!written)
        return Utils::makeUnexpected(written.error());
    return output.toStdString();
}

}    // namespace Ombrelix::PropertiesDetail
