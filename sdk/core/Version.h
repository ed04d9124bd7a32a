#pragma once

#include <string>
#include <string_view>

namespace Ombrelix::Utils {

/// A version number: major, minor and patch, a pre-release text and a build text (as in "1.2.0-rc1+abc").
///
/// Any version with a negative number is invalid. The default-constructed version (-1.-1.-1), which `fromString`
/// gives for unreadable texts, orders before every valid one.
class Version
{
public:
    Version() = default;
    Version(int major, int minor, int patch, std::string preRelease = {}, std::string build = {});

    /// Reads "MAJOR[.MINOR[.PATCH]][PRE][+BUILD]" with optional surrounding white space. Missing minor and patch
    /// numbers are 0. PRE starts with "-" (not kept), or with a letter, or — after all three numbers — with "."
    /// (not kept), so that "1.2.0rc1", "1.2.0-rc.1" and Python's "3.11.4.final.0" are read; PRE and BUILD consist of
    /// ASCII letters, digits, "." and "-". Any other text gives an invalid version.
    static Version fromString(std::string_view text);

    int major() const { return m_major; }
    int minor() const { return m_minor; }
    int patch() const { return m_patch; }
    std::string const& preRelease() const { return m_preRelease; }
    std::string const& build() const { return m_build; }
    void setPreRelease(std::string preRelease) { m_preRelease = std::move(preRelease); }
    void setBuild(std::string build) { m_build = std::move(build); }

    bool isValid() const;
    /// Valid and not 0.0.0.
    bool isValidAndNotZero() const;

    /// "MAJOR.MINOR.PATCH", then "-PRE" and "+BUILD" when not empty; the numbers are written as they are, also
    /// when the version is invalid.
    std::string toString() const;

    /// Ordering by the numbers, then a version with a pre-release before the same one without; pre-releases
    /// compare by their dot-separated identifiers (numeric ones by value and before textual ones). The build text
    /// only breaks ties, so that the order agrees with equality, which compares every part.
    friend bool operator<(Version const& a, Version const& b) { return compare(a, b) < 0; }
    friend bool operator>(Version const& a, Version const& b) { return compare(a, b) > 0; }
    friend bool operator<=(Version const& a, Version const& b) { return compare(a, b) <= 0; }
    friend bool operator>=(Version const& a, Version const& b) { return compare(a, b) >= 0; }
    friend bool operator==(Version const& a, Version const& b) { return compare(a, b) == 0; }
    friend bool operator!=(Version const& a, Version const& b) { return compare(a, b) != 0; }

private:
    static int compare(Version const& a, Version const& b);

    int m_major = -1;
    int m_minor = -1;
    int m_patch = -1;
    std::string m_preRelease;
    std::string m_build;
};

}    // namespace Ombrelix::Utils
