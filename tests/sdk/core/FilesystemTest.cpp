/*
 * Checks paths and URLs as text values that can be taken apart, changed and put together again.
 * Path operations are lexical, apart from the existence queries and the working folder needed for
 * absolute paths. A URL keeps its parts as written, so a parsed one prints the same text again.
 * Percent coding is a separate step for the caller, except when a URL is built from a Path or
 * turned back into a local file.
 */
#include "sdk/core/Filesystem.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <filesystem>
#include <random>
#include <unordered_set>

using namespace Ombrelix;
using Filesystem::Path;
using Filesystem::Url;

TEST(Path, JoinsWithOneSeparatorAndKeepsTheLastTrailingSlash)
{
    struct Case
    {
        char const* left;
        char const* right;
        char const* joined;
    };
    // Slashes at the joint collapse into one, and an empty side adds none. A right side that
    // starts with a slash is still appended, whereas std::filesystem::path would let it replace
    // the left. A trailing slash on the right survives, as in "a" with "b/".
    for (Case const& c : {Case{"a", "b", "a/b"},
                          Case{"a/", "b", "a/b"},
                          Case{"a//", "/b", "a/b"},
                          Case{"/", "b", "/b"},
                          Case{"", "b", "b"},
                          Case{"a", "", "a"},
                          Case{"a", "b/", "a/b/"},
                          Case{"a", "b/c", "a/b/c"}})
        EXPECT_EQ((Path(c.left) / c.right).string(), c.joined) << c.left << " / " << c.right;

    Path const dataPath = std::string("/home/user/.local/share");
    std::string const app = "Dadoru";
    EXPECT_EQ((dataPath / "Ombrelix" / app / "mlmodels/").string(), "/home/user/.local/share/Ombrelix/Dadoru/mlmodels/");
    Path folder("/p");
    folder /= "data";
    EXPECT_EQ(folder, Path("/p/data"));
}

TEST(Path, SplitsIntoFolderNameAndExtensions)
{
    struct Case
    {
        char const* path;
        char const* filename;
        char const* parent;
        char const* baseName;
        char const* extension;
        char const* fullExtension;
    };
    // The extension starts after the last dot of the name and the full extension after the first,
    // so scan.nii.gz gives "gz" and "nii.gz". A leading dot belongs to the name, dots in folder
    // names do not count, and a trailing slash is ignored. A bare name has the parent ".", while
    // the empty path has an empty one.
    for (Case const& c : {Case{"/data/scan.nii.gz", "scan.nii.gz", "/data", "scan", "gz", "nii.gz"},
                          Case{"scan.oxf", "scan.oxf", ".", "scan", "oxf", "oxf"},
                          Case{"dir/sub/", "sub", "dir", "sub", "", ""},
                          Case{"/a//b", "b", "/a", "b", "", ""},
                          Case{"/top", "top", "/", "top", "", ""},
                          Case{"/", "", "/", "", "", ""},
                          Case{"", "", "", "", "", ""},
                          Case{".config.json", ".config.json", ".", ".config", "json", "json"},
                          Case{"..", "..", ".", "..", "", ""},
                          Case{"v1.2/file", "file", "v1.2", "file", "", ""},
                          Case{"archive.", "archive.", ".", "archive", "", ""}})
    {
        Path const path(c.path);
        EXPECT_EQ(path.filename(), c.filename) << c.path;
        EXPECT_EQ(path.parentDirectory().string(), c.parent) << c.path;
        EXPECT_EQ(path.baseName(), c.baseName) << c.path;
        EXPECT_EQ(path.extension(), c.extension) << c.path;
        EXPECT_EQ(path.fullExtension(), c.fullExtension) << c.path;
    }
}

TEST(Path, NormalizesLexically)
{
    struct Case
    {
        char const* path;
        char const* normalized;
    };
    // A ".." removes the part before it. With nothing left to remove it stays in a relative path
    // and vanishes at the root, so "../x/.." gives ".." and "/.." gives "/". A path that cancels
    // out becomes ".", but an empty one stays empty.
    for (Case const& c : {Case{"a/./b//c", "a/b/c"},
                          Case{"a/b/../c", "a/c"},
                          Case{"a/b/../", "a/"},
                          Case{"/a/b/", "/a/b/"},
                          Case{"../x/..", ".."},
                          Case{"../../x", "../../x"},
                          Case{"/../a", "/a"},
                          Case{"/..", "/"},
                          Case{"a/..", "."},
                          Case{"./", "."},
                          Case{"", ""}})
        EXPECT_EQ(Path(c.path).makeNormalized().string(), c.normalized) << c.path;
}

TEST(Path, MakesAbsoluteAndRelativePaths)
{
    std::string const workingFolder = std::filesystem::current_path().string();
    EXPECT_EQ(Path("sub/../scan.nii").makeAbsolute().string(), workingFolder + "/scan.nii");
    EXPECT_EQ(Path("/x/./y").makeAbsolute().string(), "/x/y");
    EXPECT_TRUE(Path("rel").makeAbsolute().isAbsolute());

    struct Case
    {
        char const* path;
        char const* base;
        char const* relative;
    };
    // Paths are compared part by part, not as strings: "/pa/x" is not inside "/p" although it
    // begins with the same letters. Both sides are normalized first, so "/p/a/../b" from "/p/./c"
    // is "/p/b" from "/p/c", giving "../b".
    for (Case const& c : {Case{"/p/data/x.nii", "/p", "data/x.nii"},
                          Case{"/p/data/x.nii", "/p/", "data/x.nii"},
                          Case{"/p/data/x.nii", "/p/other", "../data/x.nii"},
                          Case{"/pa/x", "/p", "../pa/x"},
                          Case{"/p", "/p/a/b", "../.."},
                          Case{"/p", "/p", "."},
                          Case{"/p/data/", "/p", "data/"},
                          Case{"/p/a/../b", "/p/./c", "../b"}})
        EXPECT_EQ(Path(c.path).makeRelativeTo(c.base).string(), c.relative) << c.path << " from " << c.base;
    // The relative path is resolved against the working folder first, so taking it relative to
    // that folder gives it back unchanged.
    EXPECT_EQ(Path("data/x.nii").makeRelativeTo(workingFolder).string(), "data/x.nii");
}

TEST(Path, AsksTheDiskOnlyForExistence)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    Path const root = folder.path().toStdString();
    QFile file(QString::fromStdString((root / "file.txt").string()));
    // Opening for writing creates the file, and an empty one is enough, as only existence is
    // asked.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    EXPECT_TRUE(root.exists());
    EXPECT_TRUE(root.isDirectory());
    EXPECT_TRUE((root / "file.txt").exists());
    EXPECT_FALSE((root / "file.txt").isDirectory());
    EXPECT_FALSE((root / "missing").exists());
    EXPECT_FALSE(Path().exists());
    EXPECT_TRUE(Path().isEmpty());
    EXPECT_LT(Path("a"), Path("b"));
    // Comparison goes by the text, so a trailing slash makes a different path.
    EXPECT_NE(Path("a/"), Path("a"));
}

TEST(Url, ParsesAndFormatsEveryPart)
{
    struct Case
    {
        char const* text;
        char const* scheme;
        char const* userInfo;
        char const* host;
        std::optional<int> port;
        char const* path;
        char const* query;
        char const* fragment;
    };
    for (Case const& c :
         {Case{"https://user:pw@labels.example.org:8443/api/v1/projects/12?x=1&y=2#top", "https", "user:pw", "labels.example.org", 8443,
               "/api/v1/projects/12", "x=1&y=2", "top"},
          Case{"http://127.0.0.1:5000", "http", "", "127.0.0.1", 5000, "", "", ""},
          Case{"http://[::1]:8080/x", "http", "", "[::1]", 8080, "/x", "", ""},
          Case{"http://[::1]/x", "http", "", "[::1]", std::nullopt, "/x", "", ""},
          Case{"file:///home/a%20b/scan.nii", "file", "", "", std::nullopt, "/home/a%20b/scan.nii", "", ""},
          Case{"rezudedideruvu:open-project?project=%2Fdata&dataset=7", "rezudedideruvu", "", "", std::nullopt, "open-project",
               "project=%2Fdata&dataset=7", ""},
          Case{"/home/user/scan #1.nii", "", "", "", std::nullopt, "/home/user/scan ", "", "1.nii"},
          Case{"relative/scan.nii.gz", "", "", "", std::nullopt, "relative/scan.nii.gz", "", ""},
          Case{"mailto:someone@example.org", "mailto", "", "", std::nullopt, "someone@example.org", "", ""},
          Case{"2http://x", "", "", "", std::nullopt, "2http://x", "", ""},
          Case{"dicomweb://pacs/studies?a#b?c", "dicomweb", "", "pacs", std::nullopt, "/studies", "a", "b?c"}})
    {
        Url const url(c.text);
        EXPECT_EQ(url.scheme(), c.scheme) << c.text;
        EXPECT_EQ(url.userInfo(), c.userInfo) << c.text;
        EXPECT_EQ(url.host(), c.host) << c.text;
        EXPECT_EQ(url.port(), c.port) << c.text;
        EXPECT_EQ(url.path(), c.path) << c.text;
        EXPECT_EQ(url.query(), c.query) << c.text;
        EXPECT_EQ(url.fragment(), c.fragment) << c.text;
        // Formatting must restore the input exactly, including what was odd about it. No part may
        // be normalized on the way.
        EXPECT_EQ(url.string(), c.text);
        EXPECT_EQ(Url(url.string()), url) << c.text;
    }
    EXPECT_EQ(Url("https://u@h:1/p").authority(), "u@h:1");
}

TEST(Url, ServerAddressKeepsSchemeHostAndPortOnly)
{
    struct Case
    {
        char const* projectUrl;
        char const* server;
    };
    for (Case const& c : {Case{"https://user:pw@labels.example.org:8443/api/v1/projects/42?x=1#frag", "https://labels.example.org:8443"},
                          Case{"http://localhost:5000/api/v1/projects/3/", "http://localhost:5000"},
                          Case{"http://labels.example.org/prefix/api/v1/projects/7", "http://labels.example.org"}})
    {
        Url url(c.projectUrl);
        // Emptying a part removes its delimiter as well, so no "?", "#" or "@" remains. The port
        // is not part of the user info and stays.
        url.setPath({});
        url.setFragment({});
        url.setQuery({});
        url.setUserInfo({});
        EXPECT_EQ(url.string(), c.server);
        EXPECT_TRUE(url.isValid());
    }
}

TEST(Url, TellsValidFromMalformed)
{
    // Ports 0 and 65535 are the accepted ends of the range. Text without a scheme counts as a
    // valid path, and a space is allowed there, though not in a host.
    for (char const* valid : {"https://labels.example.org:8443/api", "http://127.0.0.1:0", "file:///data/x.nii", "file://localhost/x",
                              "rezudedideruvu:open-project?project=x", "relative/path.nii", "/abs/path with space.nii", "http://[::1]:65535/"})
        EXPECT_TRUE(Url(valid).isValid()) << valid;
    for (char const* invalid : {"", "http://", "http://:80/", "http://user@/x", "http://host:65536/", "http://host:12a/", "http://ho st/",
                                "http://host/a\x01", "http://[::1/x", "http://[zz]/x"})
        EXPECT_FALSE(Url(invalid).isValid()) << invalid;
    // A port out of range reads as absent. It must not wrap round, which would turn 65536 into 0
    // in 16 bits.
    EXPECT_FALSE(Url("http://host:65536/").port().has_value());
    EXPECT_FALSE(Url().isValid());
    EXPECT_TRUE(Url().isEmpty());
}

TEST(Url, BuildsShareLinksFromPartsAndReadsSubqueries)
{
    // The parts are scheme, authority, path, query and fragment. An empty authority leaves out the
    // "//", giving "scheme:path".
    Url link("rezudedideruvu", "", "open-project", "", "");
    std::string const folder = "/data/my project+1/100%";
    // Subqueries are appended as given, so the caller has to encode a value that may hold "&", "+"
    // or "%". The raw "ab/c" below goes in unchanged.
    link.appendSubquery({"project", Url::percentEncoded(folder, "!#$%&*+,;=?@[]:/")});
    link.appendSubquery({"dataset", "ab/c"});
    EXPECT_EQ(link.string(), "rezudedideruvu:open-project?project=%2Fdata%2Fmy%20project%2B1%2F100%25&dataset=ab/c");

    Url const parsed(link.string());
    EXPECT_EQ(parsed, link);
    std::optional<Url::Subquery> const project = parsed.findSubquery("project");
    ASSERT_TRUE(project);
    // findSubquery returns the encoded text, so decoding is the caller's task here too.
    EXPECT_EQ(Url::percentDecoded(project->value()), folder);
    EXPECT_EQ(parsed.findSubquery("dataset")->value(), "ab/c");
    EXPECT_FALSE(parsed.findSubquery("image"));

    Url const web("https", "user@host:8080", "/api", "a=1", "f");
    EXPECT_EQ(web.string(), "https://user@host:8080/api?a=1#f");
    EXPECT_EQ(web.port(), 8080);
}

TEST(Url, SplitsTheQueryIntoRawItems)
{
    Url const url("http://h/p?a=1&&flag&=v&b=x=y&a=2&enc=%2F");
    // The query has seven pieces between the "&" signs, and the empty one is dropped, leaving six.
    // Each is split at its first "=", so "b=x=y" has the value "x=y".
    std::vector<Url::Subquery> const items = url.subqueries();
    ASSERT_EQ(items.size(), 6u);
    EXPECT_EQ(items[0].key(), "a");
    EXPECT_EQ(items[0].value(), "1");
    // A piece without "=" is a value without a key, and so is "=v". This is why looking up "flag"
    // as a key finds nothing below.
    EXPECT_FALSE(items[1].hasKey());
    EXPECT_EQ(items[1].value(), "flag");
    EXPECT_FALSE(items[2].hasKey());
    EXPECT_EQ(items[2].value(), "v");
    EXPECT_EQ(items[3].key(), "b");
    EXPECT_EQ(items[3].value(), "x=y");
    // The key "a" occurs twice, and the first one wins.
    EXPECT_EQ(url.findSubquery("a")->value(), "1");
    EXPECT_EQ(url.findSubquery("enc")->value(), "%2F");
    EXPECT_FALSE(url.findSubquery("flag"));

    Url dicom("file:///data/series");
    // The first item opens the query with "?", later ones are joined with "&".
    dicom.appendSubquery({"series", "1.2.3"});
    dicom.appendSubquery({"recursive", "1"});
    EXPECT_EQ(dicom.string(), "file:///data/series?series=1.2.3&recursive=1");
}

TEST(Url, ConvertsLocalFilesBothWays)
{
    // Unencoded, "#" and "?" would end the path and "%" could be read as an escape. The slashes
    // stay as they are, since they separate the folders.
    Path const odd("/tmp/a b/100%/x#1?.nii");
    Url const url(odd);
    EXPECT_EQ(url.string(), "file:///tmp/a%20b/100%25/x%231%3F.nii");
    EXPECT_EQ(url.toLocalFile(), odd.string());
    EXPECT_TRUE(url.isValid());

    Url const relative(Path("data/../scan.nii"));
    // A relative path is made absolute and normalized before it becomes a URL. The result is
    // decoded for the comparison because the working folder may hold characters that get encoded.
    EXPECT_EQ(Url::percentDecoded(relative.path()), std::filesystem::current_path().string() + "/scan.nii");
    EXPECT_TRUE(Url(Path()).isEmpty());

    // Only a file URL with no host or with "localhost" names a file on this machine, and the
    // scheme is matched in either case. Anything else gives an empty string, including a plain
    // path without a scheme.
    EXPECT_EQ(Url("file://localhost/x/y.nii").toLocalFile(), "/x/y.nii");
    EXPECT_EQ(Url("FILE:///x%20y").toLocalFile(), "/x y");
    EXPECT_EQ(Url("file://otherhost/x").toLocalFile(), "");
    EXPECT_EQ(Url("https://h/x").toLocalFile(), "");
    EXPECT_EQ(Url("/plain/path").toLocalFile(), "");
}

TEST(Url, PercentCodingTable)
{
    struct Case
    {
        // std::string and not a C string, because one case contains a zero byte.
        std::string text;
        std::string encoded;
    };
    // Coding works on bytes, not characters, so the two UTF-8 bytes C3 BC become two escapes.
    // Letters, digits and "-._~" stay as they are, and the digits of an escape are written in
    // upper case.
    for (Case const& c : {Case{"a b", "a%20b"},
                          Case{"100%", "100%25"},
                          Case{"+", "%2B"},
                          Case{"k=v&x", "k%3Dv%26x"},
                          Case{"\xC3\xBC", "%C3%BC"},
                          Case{std::string("\0\xff", 2), "%00%FF"},
                          Case{"AZaz09-._~", "AZaz09-._~"},
                          Case{"", ""}})
    {
        EXPECT_EQ(Url::percentEncoded(c.text), c.encoded);
        EXPECT_EQ(Url::percentDecoded(c.encoded), c.text);
    }
    // The second argument names characters to encode in addition, even ones that would otherwise
    // stay.
    EXPECT_EQ(Url::percentEncoded("a.b~c", ".~"), "a%2Eb%7Ec");

    // Text that no encoder made decodes as it stands where it is not a %XX sequence.
    for (Case const& c : {Case{"%", "%"}, Case{"%4", "%4"}, Case{"%zz", "%zz"}, Case{"100%", "100%"}, Case{"%%41", "%A"},
                          Case{"%4a%4A", "JJ"}, Case{"a+b", "a+b"}, Case{"%2", "%2"}, Case{"%g0", "%g0"}})
        EXPECT_EQ(Url::percentDecoded(c.text), c.encoded) << c.text;
}

TEST(Url, PercentDecodingInvertsEncodingForArbitraryBytes)
{
    // A fixed seed repeats the same inputs on each run, so a failure can be reproduced.
    std::mt19937 random(20240607);
    std::uniform_int_distribution<int> length(0, 64);
    std::uniform_int_distribution<int> byte(0, 255);
    std::string const unreserved = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";
    std::string const upperHex = "0123456789ABCDEF";
    for (int round = 0; round < 5000; ++round)
    {
        std::string text(static_cast<std::size_t>(length(random)), '\0');
        for (char& c : text)
            c = static_cast<char>(byte(random));
        // Odd rounds ask for reserved characters, which get encoded anyway. Even rounds ask for
        // two that would normally stay, so the extra list has a visible effect.
        std::string const alsoEncode = round % 2 ? "!#$%&*+,;=?@[]:/" : "._";
        std::string const encoded = Url::percentEncoded(text, alsoEncode);
        ASSERT_EQ(Url::percentDecoded(encoded), text);
        for (std::size_t i = 0; i < encoded.size(); ++i)
        {
            if (encoded[i] == '%')
            {
                // Makes sure that both digits exist before they are read.
                ASSERT_LT(i + 2, encoded.size());
                ASSERT_NE(upperHex.find(encoded[i + 1]), std::string::npos);
                ASSERT_NE(upperHex.find(encoded[i + 2]), std::string::npos);
                // Skips the two digits, and the loop's own step then passes the "%" that was
                // found.
                i += 2;
            }
            else
            {
                ASSERT_NE(unreserved.find(encoded[i]), std::string::npos) << encoded;
                ASSERT_EQ(alsoEncode.find(encoded[i]), std::string::npos) << encoded;
            }
        }
    }
}

TEST(Url, ServesAsHashKey)
{
    std::unordered_set<Url> servers{Url("https://a.example.org"), Url("https://b.example.org")};
    EXPECT_EQ(servers.count(Url("https://a.example.org")), 1u);
    // A trailing slash makes a different key, so server addresses must be brought to one form
    // before they are stored or looked up.
    EXPECT_EQ(servers.count(Url("https://a.example.org/")), 0u);
    // Both have the path "/x", but one has an empty authority and the other none. They print
    // differently and so must not be equal.
    EXPECT_NE(Url("file:///x"), Url("file:/x"));
}
