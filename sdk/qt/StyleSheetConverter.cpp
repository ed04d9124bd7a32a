/*
 * Resolves "@name" variables and imports in a style sheet, leaving comments untouched. The
 * converter splits the text into comment and code pieces, then makes two passes: the first removes
 * definitions and imports and fills the variable map, the second replaces usages. A rule may
 * therefore use a variable defined further down, and the last definition wins. Imported sheets
 * contribute only their definitions; their rules are not copied into the result.
 */
#include "sdk/qt/QtHelpers.h"

#include "sdk/core/Log.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>

#include <vector>

namespace Ombrelix::QtHelpers {

namespace {

constexpr char logCategory[] = "QtHelpers";

/// A stretch of style-sheet text that is either a comment or anything else.
struct Piece
{
    QString text;
    bool comment = false;
};

/// The text cut at the borders of its comments; an unterminated comment runs to the end.
std::vector<Piece> splitComments(QString const& text)
{
    std::vector<Piece> pieces;
    int position = 0;
    while (position < text.size())
    {
        int const start = text.indexOf("/*", position);
        if (start < 0)
        {
            pieces.push_back({text.mid(position), false});
            break;
        }
        if (start > position)
            pieces.push_back({text.mid(position, start - position), false});
        int const end = text.indexOf("*/", start + 2);
        int const next = end < 0 ? int(text.size()) : end + 2;
        pieces.push_back({text.mid(start, next - start), true});
        position = next;
    }
    return pieces;
}

/// An import or a variable definition on a line of its own, with its line break.
QRegularExpression const& statementExpression()
{
    // Group 1 is the import path, groups 2 and 3 are a variable's name and value. The value is
    // matched lazily, so "@accent: red ;" yields "red" without the blank. The closing $ also
    // accepts the end of a piece, where a comment may follow.
    static QRegularExpression const expression(
        R"(^[ \t]*(?:@import[ \t]+url\([ \t]*["']?([^"')]*)["']?[ \t]*\)|@([A-Za-z][A-Za-z0-9]*)[ \t]*:[ \t]*([^;\n]*?))[ \t]*;[ \t]*\r?(?:\n|$))",
        QRegularExpression::MultilineOption);
    return expression;
}

QRegularExpression const& usageExpression()
{
    // The longest run of letters and digits is the name: "@accentDark" never reads as "@accent"
    // followed by "Dark".
    static QRegularExpression const expression("@([A-Za-z][A-Za-z0-9]*)");
    return expression;
}

class StyleSheetConverter
{
public:
    /// Replaces the variables of every piece that is not a comment.
    QString convert(QString const& styleSheet)
    {
        std::vector<Piece> pieces = splitComments(styleSheet);
        for (Piece& piece : pieces)
            if (!piece.comment)
                piece.text = takeStatements(piece.text);
        QString converted;
        for (Piece const& piece : pieces)
            converted += piece.comment ? piece.text : substitute(piece.text);
        return converted;
    }

    QMap<QString, QString> const& variables() const { return m_variables; }

private:
    /// Carries out the imports and definitions of the code in order and returns the code without them.
    QString takeStatements(QString const& code)
    {
        QString rest;
        int position = 0;
        QRegularExpressionMatchIterator matches = statementExpression().globalMatch(code);
        while (matches.hasNext())
        {
            QRegularExpressionMatch const match = matches.next();
            rest += code.midRef(position, match.capturedStart() - position);
            position = match.capturedEnd();
            // Group 2 takes part only in a definition; for an import its start is -1. Usages in a
            // value are resolved now, so after "@a: 1; @b: @a;" on separate lines, redefining a
            // leaves b at 1.
            if (match.capturedStart(2) >= 0)
                m_variables.insert(match.captured(2), substitute(match.captured(3)));
            else
                importSheet(match.captured(1));
        }
        rest += code.midRef(position);
        return rest;
    }

    void importSheet(QString const& path)
    {
        if (m_importedSheets.contains(path))
            return;
        // Recorded before the file is read, so sheets importing each other end the recursion and
        // an unreadable one is reported once. A repeated import is skipped and does not override
        // definitions made since the first.
        m_importedSheets.insert(path);
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
        {
            Log::warn(logCategory, "Could not read the imported style sheet {}", path.toStdString());
            return;
        }
        // The returned code is discarded; the call matters for the variables it collects.
        for (Piece const& piece : splitComments(QString::fromUtf8(file.readAll())))
            if (!piece.comment)
                takeStatements(piece.text);
    }

    QString substitute(QString const& code)
    {
        QString result;
        int position = 0;
        QRegularExpressionMatchIterator matches = usageExpression().globalMatch(code);
        while (matches.hasNext())
        {
            QRegularExpressionMatch const match = matches.next();
            auto const found = m_variables.constFind(match.captured(1));
            if (found == m_variables.constEnd())
            {
                if (!m_reportedNames.contains(match.captured(1)))
                    Log::warn(logCategory, "Unknown style sheet variable @{}", match.captured(1).toStdString());
                m_reportedNames.insert(match.captured(1));
                // The position stays put, so the unknown name is copied verbatim with the next
                // stretch of text. This also keeps at-rules of plain style sheets.
                continue;
            }
            result += code.midRef(position, match.capturedStart() - position);
            // Inserted values are not scanned again, so a variable name left inside one stays as
            // text.
            result += *found;
            position = match.capturedEnd();
        }
        result += code.midRef(position);
        return result;
    }

    QMap<QString, QString> m_variables;
    QSet<QString> m_importedSheets;
    QSet<QString> m_reportedNames;
};

}    // namespace

QMap<QString, QString> convertStyleSheet(QString& styleSheet)
{
    // A new converter for each call keeps variables from leaking between style sheets.
    StyleSheetConverter converter;
    styleSheet = converter.convert(styleSheet);
    return converter.variables();
}

}    // namespace Ombrelix::QtHelpers
