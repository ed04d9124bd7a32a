/*
 * Turns pending Python errors into C++ text and exceptions, and compares the Python headers with
 * the library in the process. The error path runs from throwError through takeErrorText to two
 * local helpers, which clear any error they cause themselves, so building the text leaves none
 * pending.
 */
#include "sdk/python/interpreter/CPythonSupport.h"

#include <frameobject.h>

#include <regex>
#include <stdexcept>

namespace Ombrelix::CPython {

namespace {

std::string textOf(PyObject* object)
{
    if (!object)
        return {};
    // Calls the object's own __str__, which may itself raise; that second error is swallowed so
    // the first can still be reported.
    Ref text(PyObject_Str(object));
    if (!text)
    {
        PyErr_Clear();
        return "<unprintable>";
    }
    Py_ssize_t size = 0;
    // The bytes belong to the string object, so they are copied into the result before the Ref
    // lets go of it.
    char const* utf8 = PyUnicode_AsUTF8AndSize(text.get(), &size);
    if (!utf8)
    {
        PyErr_Clear();
        return "<unprintable>";
    }
    return std::string(utf8, std::size_t(size));
}

std::string attributeText(PyObject* object, char const* name)
{
    Ref attribute(PyObject_GetAttrString(object, name));
    // A missing attribute leaves the Ref null, which textOf turns into an empty text.
    if (!attribute)
        PyErr_Clear();
    return textOf(attribute.get());
}

}    // namespace

std::string takeErrorText()
{
    PyObject* rawType = nullptr;
    PyObject* rawValue = nullptr;
    PyObject* rawTraceback = nullptr;
    // Fetching clears the error indicator and hands over the three references; a null type means
    // no error was pending.
    PyErr_Fetch(&rawType, &rawValue, &rawTraceback);
    if (!rawType)
        return "Unknown Python error";
    // Normalising may replace all three pointers, so the Refs take ownership only afterwards.
    PyErr_NormalizeException(&rawType, &rawValue, &rawTraceback);
    Ref type(rawType);
    Ref value(rawValue);
    Ref traceback(rawTraceback);

    std::string text = attributeText(type.get(), "__name__");
    std::string const message = textOf(value.get());
    // An exception without a message gives just its type, such as "ValueError", with no colon.
    if (!message.empty())
        text += ": " + message;
    if (traceback)
    {
        text += "\n\nAt:\n";
        for (auto* entry = reinterpret_cast<PyTracebackObject*>(traceback.get()); entry; entry = entry->tb_next)
        {
            // PyFrame_GetCode returns a new reference, which the Ref releases on each round.
            Ref code(reinterpret_cast<PyObject*>(PyFrame_GetCode(entry->tb_frame)));
            text += "  " + attributeText(code.get(), "co_filename") + "(" + std::to_string(entry->tb_lineno)
                    + "): " + attributeText(code.get(), "co_name") + "\n";
        }
    }
    return text;
}

void throwError()
{
    throw std::runtime_error(takeErrorText());
}

std::string majorMinor(char const* versionText)
{
    std::cmatch match;
    // Takes the first match: "3.11.2 (main)" gives groups "3" and "11", hence "3.11".
    if (!versionText || !std::regex_search(versionText, match, std::regex(R"((\d+)\.(\d+))")))
        return {};
    return match[1].str() + "." + match[2].str();
}

std::string builtVersion()
{
    return std::to_string(PY_MAJOR_VERSION) + "." + std::to_string(PY_MINOR_VERSION);
}

void requireLibraryVersion(std::string const& component)
{
    // Py_GetVersion works before Python is started, so this check can come first. Patch releases
    // may differ; an unreadable version counts as a mismatch.
    std::string const library = majorMinor(Py_GetVersion());
    if (library != builtVersion())
        throw std::runtime_error(component + " is built for Python " + builtVersion() + ", but the Python library in this process is "
                                 + (library.empty() ? std::string("of an unknown version") : "Python " + library));
}

}    // namespace Ombrelix::CPython
