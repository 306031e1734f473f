/*
 * Runs the update library's unit and end-to-end tests: Base64, version, date, Content-Length and
 * URL parsing; release-feed decoding and platform choice; installer detection and Windows argument
 * building; ZIP unpacking; signature checks; and the updater's check, download and install steps.
 * The updater tests go through an in-memory HTTP client and a recording launcher held by a
 * Fixture, and each test follows the order check, then download, then install. The last two tests
 * swap in the real transport against a loopback HTTPS server whose certificate only a test CA
 * trusts, and let a script installer record the arguments it was started with. Most failing cases
 * compare exact error texts, so a changed message fails a test.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "update_manager/base64.h"
#include "update_manager/http_client.h"
#include "update_manager/installer.h"
#include "update_manager/minisign.h"
#include "update_manager/release_feed.h"
#include "update_manager/rfc3339.h"
#include "update_manager/semver.h"
#include "update_manager/testing/update_testing.h"
#include "update_manager/updater.h"
#include "update_manager/url.h"

namespace update_manager {
namespace {

using update_testing::TempDir;
using Json = nlohmann::json;

// ---- Base64 ----------------------------------------------------------------------------------------------------

struct Base64Case {
    // Input handed to base64_decode; for accepted cases it must also be exactly what base64_encode
    // gives back for the decoded bytes.
    const char* text;
    const char* decoded;  // nullptr: refused
    // Exact error text expected when decoded is null; ignored for accepted cases.
    const char* error;
};

// Only canonical padded standard-alphabet text is accepted: the length must be a multiple of four,
// '=' may only end the text, and the last symbol before padding may not carry bits that the
// decoded bytes would drop. In "TR==", 'R' sets such bits, so it is refused even though "TQ=="
// decodes. Error texts name the offending byte's code and its offset, e.g. '!' at offset 2 reports
// 33.
TEST(Base64, DecodesOnlyCanonicalText) {
    const Base64Case cases[] = {
        {"", "", nullptr},
        {"TWFu", "Man", nullptr},
        {"TWE=", "Ma", nullptr},
        {"TQ==", "M", nullptr},
        {"TWE", nullptr, "Invalid padding"},
        {"TQ=", nullptr, "Invalid padding"},
        {"TQ===", nullptr, "Invalid padding"},
        {"TWFuT", nullptr, "Invalid input length: 5"},
        {"TW!u", nullptr, "Invalid symbol 33, offset 2."},
        {"TW=u", nullptr, "Invalid symbol 61, offset 2."},
        {"TW u", nullptr, "Invalid symbol 32, offset 2."},
        {"TR==", nullptr, "Invalid last symbol 82, offset 1."},
        {"TWF=", nullptr, "Invalid last symbol 70, offset 2."},
        {"TW-_", nullptr, "Invalid symbol 45, offset 2."},  // URL-safe alphabet is not accepted
    };
    for (const auto& c : cases) {
        auto r = base64_decode(c.text);
        if (c.decoded) {
            ASSERT_TRUE(r.ok()) << c.text << ": " << r.error();
            EXPECT_EQ(*r, c.decoded);
            // Encoding the decoded bytes must reproduce the input, which only holds because
            // non-canonical spellings are refused above.
            EXPECT_EQ(base64_encode(*r), c.text);
        } else {
            ASSERT_FALSE(r.ok()) << c.text;
            EXPECT_EQ(r.error(), c.error) << c.text;
        }
    }
}

// ---- versions ----------------------------------------------------------------------------------------------------

TEST(SemVer, ParsesStrictly) {
    // Refused inputs cover missing or extra components, leading zeros in numeric parts, empty
    // identifiers, characters outside the allowed set (including path-like text and a leading
    // 'v'), and a major version one past the largest 64-bit unsigned value.
    const std::pair<const char*, bool> cases[] = {
        {"0.1.6", true},        {"1.2.3-rc.1", true},  {"1.2.3+build.007", true}, {"1.2.3-alpha-1.x+b", true},
        {"", false},           {"1.2", false},        {"1.2.3.4", false},         {"01.2.3", false},
        {"1.2.3-01", false},   {"1.2.3-", false},     {"1.2.3+", false},          {"1.2.3-a..b", false},
        {"1.2.3/../x", false}, {"1.2.3-a b", false},  {"v1.2.3", false},          {"18446744073709551616.0.0", false},
    };
    for (const auto& [text, ok] : cases) {
        auto v = parse_semver(text);
        EXPECT_EQ(v.ok(), ok) << text;
        if (v.ok()) {
            // Accepted versions must print back unchanged, build metadata included.
            EXPECT_EQ(v->to_string(), text);
        }
    }
}

// Pre-release versions sort below their release, numeric identifiers compare as numbers (beta.2 <
// beta.11), numeric below alphanumeric, and a shorter identifier list is lower when it is a prefix
// of the longer. Unlike plain SemVer precedence, build metadata here also orders: 0.1.6 < 0.1.6+1
// < 0.1.6+10 < 0.1.6+build.2, which is why the updater offers a build-only bump.
TEST(SemVer, OrdersByPrecedenceThenBuildMetadata) {
    // Each is lower than the next.
    const char* ascending[] = {"0.1.5",          "0.1.6-alpha",    "0.1.6-alpha.1", "0.1.6-alpha.beta",
                               "0.1.6-beta",     "0.1.6-beta.2",   "0.1.6-beta.11", "0.1.6-rc.1",
                               "0.1.6",          "0.1.6+1",        "0.1.6+2",       "0.1.6+10",
                               "0.1.6+build.2",  "0.1.6+build.2.a", "0.1.7",        "0.2.0",
                               "1.0.0",          "10.0.0"};
    for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
        auto a = parse_semver(ascending[i]);
        auto b = parse_semver(ascending[i + 1]);
        ASSERT_TRUE(a.ok() && b.ok());
        // Each adjacent pair is checked in both directions and for equality with itself, so
        // compare_semver must be antisymmetric and reflexive.
        EXPECT_LT(compare_semver(*a, *b), 0) << ascending[i] << " < " << ascending[i + 1];
        EXPECT_GT(compare_semver(*b, *a), 0);
        EXPECT_EQ(compare_semver(*a, *a), 0);
    }
}

// ---- dates -------------------------------------------------------------------------------------------------------

TEST(Rfc3339, KeepsTheOffset) {
    // expected is only compared when the text should parse; refused cases leave it
    // value-initialised.
    struct Case {
        const char* text;
        bool ok;
        DateTime expected;
    };
    // The offset is kept in seconds rather than folded into the time: "+07:00" yields 25200 and
    // "-05:30" yields -19800. Fractions become nanoseconds, so ".12" gives 120000000 and ten
    // digits keep only the first nine. Lower-case 't' and 'z' are accepted; a missing offset, a
    // space separator, an empty fraction, an offset without colon, trailing text and impossible
    // dates (29 February 2025, month 13, hour 24) are refused.
    const Case cases[] = {
        {"2025-01-02T03:04:05.12+07:00", true, {2025, 1, 2, 3, 4, 5, 120000000, 7 * 3600}},
        {"2025-01-02t03:04:05z", true, {2025, 1, 2, 3, 4, 5, 0, 0}},
        {"2024-02-29T23:59:59.1234567891-05:30", true, {2024, 2, 29, 23, 59, 59, 123456789, -(5 * 3600 + 1800)}},
        {"2025-02-29T00:00:00Z", false, {}},
        {"2025-13-01T00:00:00Z", false, {}},
        {"2025-01-01T24:00:00Z", false, {}},
        {"2025-01-01T00:00:00", false, {}},
        {"2025-01-01 00:00:00Z", false, {}},
        {"2025-01-01T00:00:00.Z", false, {}},
        {"2025-01-01T00:00:00+0700", false, {}},
        {"2025-01-01T00:00:00Zjunk", false, {}},
        {"yesterday", false, {}},
    };
    for (const auto& c : cases) {
        auto r = parse_rfc3339(c.text);
        EXPECT_EQ(r.ok(), c.ok) << c.text;
        // Checking both flags avoids dereferencing a failed result when the ok expectation above
        // already failed.
        if (r.ok() && c.ok) {
            EXPECT_EQ(*r, c.expected) << c.text;
        }
    }
}

// ---- Content-Length and status texts ----------------------------------------------------------------------------

TEST(ContentLength, AnnouncedOnlyWhenItReadsAsAnUnsigned64BitNumber) {
    // A missing header and anything that is not plain ASCII decimal digits with an optional
    // leading '+' give no length; 18446744073709551615 is the largest accepted value and one more
    // is refused as overflow.
    const std::pair<std::optional<std::string>, std::optional<std::uint64_t>> cases[] = {
        {std::nullopt, std::nullopt},
        {"350", 350},
        {"+350", 350},
        {"0", 0},
        {"18446744073709551615", 18446744073709551615ull},
        {"18446744073709551616", std::nullopt},
        {"-1", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"3 50", std::nullopt},
        {"0x10", std::nullopt},
        {"35\xC3\xA9", std::nullopt},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(parse_content_length(value), expected) << value.value_or("<none>");
}

// Codes without a known phrase get a fixed placeholder instead of an error; the download failure
// texts below rely on this.
TEST(ReasonPhrase, KnownAndUnknownCodes) {
    EXPECT_EQ(reason_phrase(404), "Not Found");
    EXPECT_EQ(reason_phrase(500), "Internal Server Error");
    EXPECT_EQ(reason_phrase(299), "<unknown status code>");
}

// ---- feed decoding -----------------------------------------------------------------------------------------------

const char* const kSig = "c2lnbmF0dXJl";

// Unknown top-level keys such as "extra" are ignored, and a leading 'v' on the version is removed
// before parsing, so "v0.1.7" becomes 0.1.7.
TEST(ReleaseFeed, DecodesAcceptedDocuments) {
    auto feed = decode_release_feed(Json::parse(R"({"version":"v0.1.7","notes":"Fixes","pub_date":
        "2025-01-02T03:04:05.12+07:00","platforms":{"windows-x86_64":{"url":"https://u.example/a.exe","signature":"s"}},
        "extra":1})"));
    ASSERT_TRUE(feed.ok()) << feed.error();
    EXPECT_EQ(feed->version.to_string(), "0.1.7");
    EXPECT_EQ(feed->notes, "Fixes");
    ASSERT_TRUE(feed->pub_date);
    EXPECT_EQ(feed->pub_date->offset_seconds, 7 * 3600);

    // "name" is accepted in place of "version", and "vv1.0.0" still becomes 1.0.0. Without a
    // platforms object the top-level url and signature form the single entry, and absent notes and
    // pub_date stay empty.
    auto named = decode_release_feed(Json::parse(R"({"name":"vv1.0.0","url":"https://u.example/x","signature":"s"})"));
    ASSERT_TRUE(named.ok()) << named.error();
    EXPECT_EQ(named->version.to_string(), "1.0.0");
    EXPECT_FALSE(named->notes);
    EXPECT_FALSE(named->pub_date);
    EXPECT_EQ(named->url, "https://u.example/x");
}

TEST(ReleaseFeed, RefusesBadDocumentsWithTheirTexts) {
    // Each field is checked in turn and the first failure wins: url before signature, a null
    // platforms treated as absent, and both version and name counting as a duplicate. Inside
    // platforms, errors gain the platform key as a suffix, so one bad entry refuses the whole feed
    // even when another entry is fine.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"version":"0.1.7"})", "the `url` field was not set on the updater response"},
        {R"({"version":"0.1.7","url":"https://u.example/x"})",
         "the `signature` field was not set on the updater response"},
        {R"({"version":"0.1.7","platforms":null,"url":"https://u.example/x"})",
         "the `signature` field was not set on the updater response"},
        {R"({"version":"0.1.7","pub_date":"yesterday","url":"https://u.example/x","signature":"s"})",
         "invalid value for `pub_date`: the 'year' component could not be parsed"},
        {R"({"url":"https://u.example/x","signature":"s"})", "missing field `version`"},
        {R"({"version":"0.1.7","name":"0.1.7","url":"https://u.example/x","signature":"s"})",
         "duplicate field `version`"},
        {R"({"version":7,"url":"https://u.example/x","signature":"s"})",
         "invalid type: number, expected a string for field `version`"},
        {R"({"version":"0.1.7/../../x","url":"https://u.example/x","signature":"s"})",
         "invalid value for `version`: unexpected character '.' after patch version number"},
        {R"({"version":"0.1.7","platforms":{"windows-x86_64":{"url":"https://u.example/a","signature":"s"},
             "linux-x86_64":{"url":"https://u.example/b"}}})",
         "missing field `signature` in platform `linux-x86_64`"},
        {R"({"version":"0.1.7","platforms":{"windows-x86_64":{"url":"not a url","signature":"s"}}})",
         "invalid value for `url`: URL parse failure: invalid character in URL in platform `windows-x86_64`"},
        {R"({"version":"0.1.7","notes":5,"url":"https://u.example/x","signature":"s"})",
         "invalid type: number, expected a string for field `notes`"},
        {R"([1,2])", "invalid type: array, expected a JSON object for field `release feed`"},
    };
    for (const auto& [text, error] : cases) {
        auto feed = decode_release_feed(Json::parse(text));
        ASSERT_FALSE(feed.ok()) << text;
        EXPECT_EQ(feed.error(), error) << text;
    }
}

// Whitespace around the document is allowed, but duplicate keys are refused at any nesting depth
// and text after the value is refused with the body-decoding prefix that check() also reports.
TEST(ReleaseFeed, StrictJsonRefusesDuplicateKeysAndTrailingText) {
    EXPECT_TRUE(parse_json_strict(R"( {"a":1} )").ok());
    EXPECT_EQ(parse_json_strict(R"({"a":1,"a":2})").error(), "duplicate key `a`");
    EXPECT_EQ(parse_json_strict(R"({"p":{"x":{"u":1,"u":1}}})").error(), "duplicate key `u`");
    auto trailing = parse_json_strict(R"({"a":1} x)");
    ASSERT_FALSE(trailing.ok());
    EXPECT_THAT(trailing.error(), ::testing::StartsWith("error decoding response body: "));
}

// Candidates run from most to least specific, bundle type first, and the first key present in
// platforms wins, so an nsis entry beats the plain one whatever its position in the object. Keys
// match case-sensitively, so "Windows-x86_64" is not taken.
TEST(ReleaseFeed, ChoosesTheMostSpecificPlatformEntry) {
    const auto windows = platform_candidates("windows", "x86_64", "nsis");
    ASSERT_EQ(windows, (std::vector<std::string>{"windows-x86_64-nsis", "windows-x86_64"}));
    struct Case {
        const char* platforms;
        const char* url;  // nullptr: refused with the fallback text
    };
    const Case cases[] = {
        {R"({"windows-x86_64":{"url":"https://u.example/plain","signature":"s"}})", "https://u.example/plain"},
        {R"({"windows-x86_64":{"url":"https://u.example/plain","signature":"s"},
             "windows-x86_64-nsis":{"url":"https://u.example/nsis","signature":"s"}})", "https://u.example/nsis"},
        {R"({"Windows-x86_64":{"url":"https://u.example/case","signature":"s"}})", nullptr},
        {R"({"darwin-aarch64":{"url":"https://u.example/mac","signature":"s"}})", nullptr},
    };
    for (const auto& c : cases) {
        auto doc = Json::parse(R"({"version":"0.1.7"})");
        // Only platforms changes between cases; the version stays fixed, so each decode succeeds
        // and only choose_platform decides.
        doc["platforms"] = Json::parse(c.platforms);
        auto feed = decode_release_feed(doc);
        ASSERT_TRUE(feed.ok()) << feed.error();
        auto entry = choose_platform(*feed, windows);
        if (c.url) {
            ASSERT_TRUE(entry.ok()) << entry.error();
            EXPECT_EQ(entry->url, c.url);
        } else {
            ASSERT_FALSE(entry.ok());
            EXPECT_EQ(entry.error(),
                      "None of the fallback platforms `[\"windows-x86_64-nsis\", \"windows-x86_64\"]` were found in "
                      "the response `platforms` object");
        }
    }
    // Pins the compiled build constants to linux, x86_64 and zip; the updater tests below expect
    // the same candidate list in their error text.
    EXPECT_EQ(platform_candidates(kBuildTarget, kBuildArch, kBuildBundleType),
              (std::vector<std::string>{"linux-x86_64-zip", "linux-x86_64"}));
}

// Placeholders are replaced whether written literally or percent-encoded as %7B%7B...%7D%7D.
// Values are percent-encoded, so the '+' in "0.1.6+b.1" becomes %2B, and a URL without
// placeholders passes through unchanged.
TEST(Endpoint, ExpandsBothSpellingsOfTheNames) {
    EXPECT_EQ(expand_endpoint("https://h/{{target}}/{{arch}}/{{current_version}}?b={{bundle_type}}", "0.1.6+b.1",
                              "windows", "x86_64", "nsis"),
              "https://h/windows/x86_64/0.1.6%2Bb.1?b=nsis");
    EXPECT_EQ(expand_endpoint("https://h/%7B%7Btarget%7D%7D-%7B%7Barch%7D%7D/%7B%7Bcurrent_version%7D%7D", "1.0.0",
                              "linux", "x86_64", "zip"),
              "https://h/linux-x86_64/1.0.0");
    EXPECT_EQ(expand_endpoint("https://h/feed.json", "1.0.0", "linux", "x86_64", "zip"), "https://h/feed.json");
}

// Scheme and host are lower-cased in the stored text while path, query and fragment keep their
// case. Relative paths and host names without a scheme are refused; other schemes such as ftp
// parse, so refusing plain http happens in the builder and transport instead.
TEST(Url, ParsesAbsoluteUrlsOnly) {
    auto u = parse_absolute_url("HTTPS://Updates.Example.COM/a/B.MSI?x=1#f");
    ASSERT_TRUE(u.ok()) << u.error();
    EXPECT_EQ(u->scheme, "https");
    EXPECT_EQ(u->path, "/a/B.MSI");
    EXPECT_EQ(u->text, "https://updates.example.com/a/B.MSI?x=1#f");
    EXPECT_FALSE(parse_absolute_url("/relative/path").ok());
    EXPECT_FALSE(parse_absolute_url("updates.example.com/feed.json").ok());
    EXPECT_TRUE(parse_absolute_url("ftp://h/x").ok());
}

// ---- installer kinds and arguments ------------------------------------------------------------------------------

TEST(Installer, KindComesFromTheContent) {
    // The kind comes only from leading bytes: "PK" followed by one of three byte pairs is a ZIP,
    // "MZ" an NSIS executable, and the eight-byte MSI signature an MSI. A seven-byte prefix of
    // that signature, plain text, an empty string and a single 'M' all give no kind.
    const std::pair<std::string, std::optional<InstallerKind>> cases[] = {
        {std::string("PK\3\4rest", 8), InstallerKind::Zip},
        {std::string("PK\5\6rest", 8), InstallerKind::Zip},
        {std::string("PK\7\x08rest", 8), InstallerKind::Zip},
        {std::string("PK\1\2rest", 8), std::nullopt},
        {"MZ\x90\0", InstallerKind::Nsis},
        {std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1rest", 12), InstallerKind::Msi},
        {std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A", 7), std::nullopt},
        {"hello, I am a text file", std::nullopt},
        {"", std::nullopt},
        {"M", std::nullopt},
    };
    // Each case is checked whether or not an earlier one failed, since EXPECT keeps the loop
    // running.
    for (const auto& [bytes, kind] : cases) EXPECT_EQ(detect_installer_kind(bytes), kind);
}

// Arguments are wrapped in quotes when empty, when they contain a space or tab, or when they start
// with '/'. Embedded quotes get a backslash without wrapping, and backslashes directly before a
// quote are doubled first. Trailing backslashes are doubled only when the argument is wrapped, so
// the closing quote is not escaped: "C:\dir with space\" ends in two backslashes plus the quote,
// while "plain\path\" is left as is.
TEST(Installer, QuotesWindowsArguments) {
    const std::pair<const char*, const char*> cases[] = {
        {"--autostart", "--autostart"},
        {"", "\"\""},
        {"a b", "\"a b\""},
        {"a\tb", "\"a\tb\""},
        {"/flag", "\"/flag\""},
        {"say\"hi\"", "say\\\"hi\\\""},
        {"back\\\"quote", "back\\\\\\\"quote"},
        {"C:\\dir with space\\", "\"C:\\dir with space\\\\\""},
        {"plain\\path\\", "plain\\path\\"},
    };
    for (const auto& [arg, quoted] : cases) EXPECT_EQ(quote_windows_argument(arg), quoted) << arg;
    // MSI property values escape a quote by doubling it instead of with a backslash.
    EXPECT_EQ(escape_msi_property("say \"hi\""), "say \"\"hi\"\"");
}

// The default NSIS mode passes /P /UPDATE /R /ARGS followed by the program's own arguments;
// windows_parameters is the same list joined with spaces after quoting each argument.
TEST(Installer, BuildsNsisAndMsiArguments) {
    InstallerArgsInput nsis{InstallerKind::Nsis, "C:\\Temp\\setup.exe"};
    nsis.own_arguments = {"--autostart"};
    auto cmd = build_installer_command(nsis);
    EXPECT_EQ(cmd.file, "C:\\Temp\\setup.exe");
    EXPECT_EQ(cmd.arguments, (std::vector<std::string>{"/P", "/UPDATE", "/R", "/ARGS", "--autostart"}));
    EXPECT_EQ(cmd.windows_parameters, "/P /UPDATE /R /ARGS --autostart");

    nsis.own_arguments = {"--debug", "a b"};
    nsis.mode = InstallMode::Quiet;
    // Quiet mode replaces /P with /S, and "a b" is quoted in the joined parameters.
    EXPECT_EQ(build_installer_command(nsis).windows_parameters, "/S /UPDATE /R /ARGS --debug \"a b\"");
    nsis.mode = InstallMode::BasicUi;
    // BasicUi drops both /P and /R, keeping only /UPDATE and /ARGS before the program's arguments.
    EXPECT_EQ(build_installer_command(nsis).windows_parameters, "/UPDATE /ARGS --debug \"a b\"");

    // For an MSI the installer path becomes an argument of msiexec, quoted here because it
    // contains a space.
    InstallerArgsInput msi{InstallerKind::Msi, "C:\\Temp dir\\p.msi"};
    msi.own_arguments = {"--autostart", "x\"y"};
    msi.system_root = "C:\\Windows";
    auto m = build_installer_command(msi);
    EXPECT_EQ(m.file, "C:\\Windows\\System32\\msiexec.exe");
    // The program's arguments are joined with spaces into a single LAUNCHAPPARGS value whose inner
    // quotes are doubled, so x"y appears as x""y.
    EXPECT_EQ(m.windows_parameters,
              "/i \"C:\\Temp dir\\p.msi\" /passive /promptrestart AUTOLAUNCHAPP=True "
              "LAUNCHAPPARGS=\"--autostart x\"\"y\"");
    msi.system_root.reset();
    // Without a system root the bare executable name is used and the system search path decides
    // which msiexec runs.
    EXPECT_EQ(build_installer_command(msi).file, "msiexec.exe");
}

// ---- ZIP ---------------------------------------------------------------------------------------------------------

TEST(Zip, FindsTheFirstTopLevelInstaller) {
    // Entries are written in the listed order; the nested .exe and the later setup.exe show which
    // entry is chosen.
    TempDir dir;
    const auto zip = update_testing::make_zip({{"readme.txt", "hi"},
                                               {"sub/", ""},
                                               {"sub/nested.exe", "MZ"},
                                               {"setup.msi", "msi"},
                                               {"setup.exe", "MZ"}});
    // Every entry is unpacked, and the first top-level .msi or .exe in archive order is returned,
    // so setup.msi wins over the setup.exe after it and sub/nested.exe is never a candidate.
    auto found = unpack_zip_installer(zip, dir.path());
    ASSERT_TRUE(found.ok()) << found.error();
    EXPECT_EQ(found->path, dir.path() / "setup.msi");
    // Inside an archive the kind follows the entry name: the entry holds "msi", which has no MSI
    // signature, yet it is reported as Msi.
    EXPECT_EQ(found->kind, InstallerKind::Msi);
    // Entries that are not chosen are still written under the target folder, subfolders included.
    EXPECT_EQ(update_testing::read_file(dir.path() / "sub" / "nested.exe"), "MZ");
}

TEST(Zip, RefusesWhatCouldEscapeOrIsMissing) {
    // An upper-case "SETUP.EXE" is not taken as the installer. Names with parent segments (with
    // either slash), absolute paths and drive prefixes are refused, and so is a symbolic-link
    // entry (third field true); each is reported with the entry name.
    const std::pair<std::vector<update_testing::ZipEntry>, const char*> cases[] = {
        {{{"notes.txt", "hi"}, {"SETUP.EXE", "MZ"}}, "binary for the current target not found in the archive"},
        {{{"../evil.exe", "MZ"}}, "invalid Zip archive: unsafe entry name `../evil.exe`"},
        {{{"/abs.exe", "MZ"}}, "invalid Zip archive: unsafe entry name `/abs.exe`"},
        {{{"a\\..\\b.exe", "MZ"}}, "invalid Zip archive: unsafe entry name `a\\..\\b.exe`"},
        {{{"C:x.exe", "MZ"}}, "invalid Zip archive: unsafe entry name `C:x.exe`"},
        {{{"link.exe", "/etc/passwd", true}}, "unsupported Zip archive: symbolic link entry `link.exe`"},
    };
    for (const auto& [entries, error] : cases) {
        TempDir dir;
        auto found = unpack_zip_installer(update_testing::make_zip(entries), dir.path());
        ASSERT_FALSE(found.ok()) << error;
        EXPECT_EQ(found.error(), error);
    }
    TempDir dir;
    // A valid local-header start followed by junk still fails as an invalid archive; only the
    // message prefix is fixed.
    auto broken = unpack_zip_installer(std::string("PK\3\4 this is no archive", 24), dir.path());
    ASSERT_FALSE(broken.ok());
    EXPECT_THAT(broken.error(), ::testing::StartsWith("invalid Zip archive: "));

    // The unpacked-size cap counts decompressed bytes, so a 100-byte entry exceeds a 10-byte cap
    // however small the archive itself is.
    ZipLimits small;
    small.max_unpacked_bytes = 10;
    auto big = unpack_zip_installer(update_testing::make_zip({{"setup.exe", std::string(100, 'x')}}), dir.path(), small);
    ASSERT_FALSE(big.ok());
    EXPECT_EQ(big.error(), "unsupported Zip archive: unpacked size exceeds 10 bytes");
}

// ---- signatures --------------------------------------------------------------------------------------------------

class Signatures : public ::testing::Test {
protected:
    // Includes control bytes, so the signed data is binary rather than text.
    const std::string data = "installer bytes \x01\x02\x03 and more";
    // The trusted public key, Base64 text whose decoded form has a line of key bytes after its
    // first line.
    const std::string& key = update_testing::test_key().public_key_base64;
};

TEST_F(Signatures, LegacyAndPrehashedVerify) {
    // Guards the encoded public key's length so a change in the test key is noticed here first.
    EXPECT_EQ(key.size(), 152u);
    // Both signing modes of the test helper must verify with the same key.
    for (bool legacy : {false, true}) {
        auto st = verify_signature(data, update_testing::sign(data, update_testing::test_key(), legacy), key);
        EXPECT_TRUE(st.ok()) << (legacy ? "legacy: " : "prehashed: ") << st.error();
    }
}

TEST_F(Signatures, RefusalsCarryTheirTexts) {
    // good_file is the whole signature file as text; verify_signature takes it Base64-encoded,
    // which is why cases wrap it with base64_encode.
    const auto good_file = update_testing::sign_file_text(data, update_testing::test_key());
    // Replaces the whole "trusted comment: ..." line with the given text, keeping the rest of the
    // file, so only that line changes between cases.
    auto with_comment = [&](const std::string& comment) {
        std::string text = good_file;
        // Searching for the newline before the prefix skips the untrusted comment line at the top;
        // the +1 moves past that newline to the start of the trusted comment line.
        auto start = text.find("\ntrusted comment: ") + 1;
        auto end = text.find('\n', start);
        return base64_encode(text.replace(start, end - start, comment));
    };
    std::string changed = data;
    // Flipping the lowest bit of one byte is enough for both the prehashed and the legacy check to
    // fail.
    changed[3] ^= 1;
    struct Case {
        const char* name;
        std::string bytes;
        std::string signature;
        std::string error;
    };
    // A signature from another key stops at the key-id check before any cryptography. Editing the
    // trusted comment fails verification because the comment is covered by its own signature,
    // while a comment line missing its prefix is a format error. Base64 errors pass through with
    // the decoder's own text, e.g. the space at offset 3 of "not base64!" is reported as 32.
    const Case cases[] = {
        {"another key", data, update_testing::sign(data, update_testing::other_key()), std::string(kUnexpectedKeyId)},
        {"one changed byte", changed, base64_encode(good_file), std::string(kVerificationFailed)},
        {"changed byte, legacy", changed, update_testing::sign(data, update_testing::test_key(), true),
         std::string(kVerificationFailed)},
        {"changed trusted comment", data, with_comment("trusted comment: timestamp:2"), std::string(kVerificationFailed)},
        {"trusted comment line without its prefix", data, with_comment("timestamp:1"), std::string(kInvalidEncoding)},
        {"bad Base64", data, "not base64!", "Invalid symbol 32, offset 3."},
        {"missing padding", data, base64_encode(good_file).substr(0, 10) + "=", "Invalid padding"},
        {"not UTF-8", data, base64_encode("\xff\xfe garbage"), std::string(kSignatureNotText)},
        {"too few lines", data, base64_encode("untrusted comment: x\n"), std::string(kInvalidEncoding)},
    };
    for (const auto& c : cases) {
        auto st = verify_signature(c.bytes, c.signature, key);
        ASSERT_FALSE(st.ok()) << c.name;
        EXPECT_EQ(st.error(), c.error) << c.name;
    }
}

// The second line of the signature file holds the Base64 binary signature; changing its first byte
// changes the algorithm field, which must be refused before verification.
TEST_F(Signatures, UnknownAlgorithmsAreRefused) {
    auto text = update_testing::sign_file_text(data, update_testing::test_key());
    auto line_start = text.find('\n') + 1;
    auto line_end = text.find('\n', line_start);
    auto bin = base64_decode(text.substr(line_start, line_end - line_start));
    ASSERT_TRUE(bin.ok());
    std::string other = *bin;
    other[0] = 'X';
    std::string sig = text;
    sig.replace(line_start, line_end - line_start, base64_encode(other));
    // The signature argument is the Base64 of the whole edited file text, as in the other cases.
    EXPECT_EQ(verify_signature(data, base64_encode(sig), key).error(), kUnsupportedAlgorithm);

    // The public key is edited the same way: its second line is decoded, byte 1 of the algorithm
    // field is changed, and it is re-encoded, giving a key whose algorithm the signature does not
    // match.
    auto pub = *base64_decode(key);
    auto key_start = pub.find('\n') + 1;
    auto key_bin = *base64_decode(pub.substr(key_start, pub.find('\n', key_start) - key_start));
    key_bin[1] = 'D';
    pub.replace(key_start, pub.find('\n', key_start) - key_start, base64_encode(key_bin));
    EXPECT_EQ(verify_signature(data, update_testing::sign(data, update_testing::test_key()), base64_encode(pub)).error(),
              kUnexpectedAlgorithm);
}

// ---- updater over the in-memory transport -------------------------------------------------------------------------

struct Fixture {
    // Serves canned responses keyed by exact URL and records each request, so tests can inspect
    // accept headers and user agents.
    std::shared_ptr<MemoryHttpClient> http = std::make_shared<MemoryHttpClient>();
    // Records each started command instead of running it; setting fail_with makes starting fail
    // with that text.
    std::shared_ptr<RecordingLauncher> launcher = std::make_shared<RecordingLauncher>();
    TempDir temp;
    // Counts calls of before_exit, so tests can tell whether the hook ran after a start.
    int hook_runs = 0;

    // Baseline settings: current version 0.1.6, one https feed URL and the trusted test key; tests
    // copy and change single fields.
    UpdaterSettings settings() {
        UpdaterSettings s;
        s.product_name = "Morrin Halvane Voice";
        s.current_version = "0.1.6";
        s.endpoints = {"https://updates.test/feed.json"};
        s.public_key = update_testing::test_key().public_key_base64;
        s.own_arguments = {"--autostart"};
        s.before_exit = [this] { ++hook_runs; };
        return s;
    }
    // The executable path is fixed and no environment variable is set, so builds do not depend on
    // the machine; installers are written under the fixture's own temporary folder.
    UpdaterServices services() {
        UpdaterServices s;
        s.http = http;
        s.launcher = launcher;
        s.executable_path = [] { return common::Result<std::filesystem::path>(std::filesystem::path("/opt/app/bin")); };
        s.environment = [](const std::string&) { return std::optional<std::string>(); };
        s.temp_dir = temp.path();
        return s;
    }
    // A build failure is recorded as a test failure here, so callers pass only settings that
    // should build.
    Updater updater(UpdaterSettings s) {
        auto u = UpdaterBuilder(std::move(s), services()).build();
        EXPECT_TRUE(u.ok()) << u.error();
        return std::move(u).value();
    }
    Updater updater() { return updater(settings()); }
    // Sets the feed URL's response as one body chunk with the given status and no headers.
    void feed(const std::string& body, int status = 200) {
        http->set("https://updates.test/feed.json", {status, {}, {body}});
    }
};

// The signature default is a placeholder: check() does not verify it, only download() does.
std::string flat_feed(const std::string& version, const std::string& url = "https://updates.test/setup.zip",
                       const std::string& signature = "c2ln") {
    return Json{{"version", version}, {"url", url}, {"signature", signature}}.dump();
}

// Each refusal has its own error constant: no endpoints, a plain-http endpoint passed to
// endpoints() (an upper-case HTTPS scheme is accepted), and an empty public key. An executable
// path of "/" has no folder to extract into, and a failing executable_path lookup passes its error
// text through unchanged.
TEST(UpdaterBuild, RefusesWithTheTexts) {
    Fixture f;
    auto empty = f.settings();
    empty.endpoints.clear();
    EXPECT_EQ(UpdaterBuilder(empty, f.services()).build().error(), kNoEndpoints);

    UpdaterBuilder insecure(f.settings(), f.services());
    EXPECT_EQ(insecure.endpoints({"http://127.0.0.1/feed.json"}).error(), kInsecureEndpoint);
    EXPECT_TRUE(insecure.endpoints({"HTTPS://updates.test/other.json"}).ok());

    auto no_key = f.settings();
    no_key.public_key.clear();
    EXPECT_EQ(UpdaterBuilder(no_key, f.services()).build().error(), kNoPublicKey);

    auto root = f.services();
    root.executable_path = [] { return common::Result<std::filesystem::path>(std::filesystem::path("/")); };
    EXPECT_EQ(UpdaterBuilder(f.settings(), root).build().error(), kNoExtractPath);
    auto unknown = f.services();
    unknown.executable_path = [] { return common::Result<std::filesystem::path>(common::error("No such file")); };
    EXPECT_EQ(UpdaterBuilder(f.settings(), unknown).build().error(), "No such file");
}

// Against current version 0.1.6: the same version, a lower one and its own pre-release are not
// offered, while a newer build-metadata version, a 'v'-prefixed newer version and a newer
// pre-release are, each with the version printed without the 'v'.
TEST(UpdaterCheck, OffersOnlyNewerVersions) {
    const std::pair<const char*, const char*> cases[] = {
        {"0.1.6", nullptr},          {"0.1.6+build.2", "0.1.6+build.2"}, {"0.1.6-rc.1", nullptr},
        {"0.1.5", nullptr},          {"v0.1.7", "0.1.7"},                {"0.2.0-beta", "0.2.0-beta"},
    };
    for (const auto& [version, offered] : cases) {
        Fixture f;
        f.feed(flat_feed(version));
        auto r = f.updater().check();
        ASSERT_TRUE(r.ok()) << version << ": " << r.error();
        if (offered) {
            ASSERT_TRUE(r->has_value()) << version;
            EXPECT_EQ((*r)->version, offered);
            EXPECT_EQ((*r)->download_url, "https://updates.test/setup.zip");
        } else {
            EXPECT_FALSE(r->has_value()) << version;
        }
    }
}

TEST(UpdaterCheck, StatusesAndPlatformFallback) {
    Fixture f;
    // A 204 answer means no update and is not an error, even with an empty body.
    f.feed("", 204);
    auto none = f.updater().check();
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(none->has_value());

    // Any other non-200 status, the 302 redirect included, is reported as the same fixed error
    // from the in-memory client.
    for (int status : {404, 500, 302}) {
        f.feed("{}", status);
        EXPECT_EQ(f.updater().check().error(), kBadFeedStatus) << status;
    }

    // A feed only for another platform fails even when its version is not newer.
    f.feed(R"({"version":"0.1.0","platforms":{"darwin-aarch64":{"url":"https://u.test/m","signature":"s"}}})");
    // Platform choice happens before the version comparison, so a feed that is older but lists
    // only other platforms still fails with the candidate list.
    EXPECT_EQ(f.updater().check().error(),
              "None of the fallback platforms `[\"linux-x86_64-zip\", \"linux-x86_64\"]` were found in the response "
              "`platforms` object");

    f.feed("not json");
    EXPECT_THAT(f.updater().check().error(), ::testing::StartsWith("error decoding response body"));

    // The last request is the "not json" check above; feed requests ask for JSON and always carry
    // a user agent.
    const auto& request = f.http->requests().back();
    EXPECT_EQ(request.accept, "application/json");
    EXPECT_FALSE(request.user_agent.empty());
}

// The endpoint is expanded before the request, so the response is keyed by the expanded URL with
// '+' as %2B. The feed cap is counted across chunks: "1234" fits within 8 bytes, but "56789"
// brings the total to 9 and the feed is refused.
TEST(UpdaterCheck, ExpandsTheEndpointAndCapsTheFeed) {
    Fixture f;
    auto s = f.settings();
    s.current_version = "0.1.6+b";
    s.endpoints = {"https://updates.test/{{target}}/{{arch}}/{{current_version}}"};
    s.max_feed_bytes = 8;
    f.http->set("https://updates.test/linux/x86_64/0.1.6%2Bb", {200, {}, {"1234", "56789"}});
    EXPECT_EQ(f.updater(s).check().error(), "the release feed is larger than 8 bytes");
}

TEST(UpdaterDownload, ReportsEveryChunkAndVerifies) {
    Fixture f;
    // Three chunks of 100, 200 and 50 bytes, 350 in all, so the expected progress calls can be
    // spelled out.
    const std::string body = std::string(100, 'a') + std::string(200, 'b') + std::string(50, 'c');
    UpdateOffer offer{"0.1.7", {}, {}, "https://updates.test/setup.zip", update_testing::sign(body, update_testing::test_key())};
    struct Case {
        std::vector<std::pair<std::string, std::string>> headers;
        std::optional<std::uint64_t> total;
    };
    // Only a valid Content-Length gives a total; without one, or with "abc", every progress call
    // reports no total.
    const Case cases[] = {{{{"Content-Length", "350"}}, 350}, {{}, std::nullopt}, {{{"Content-Length", "abc"}}, std::nullopt}};
    for (const auto& c : cases) {
        f.http->set(offer.download_url, {200, c.headers, {body.substr(0, 100), body.substr(100, 200), body.substr(300)}});
        std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> calls;
        auto bytes = f.updater().download(offer, [&](std::uint64_t n, std::optional<std::uint64_t> total) {
            calls.emplace_back(n, total);
        });
        ASSERT_TRUE(bytes.ok()) << bytes.error();
        EXPECT_EQ(*bytes, body);
        using P = std::pair<std::uint64_t, std::optional<std::uint64_t>>;
        // The callback is called once per received chunk with that chunk's size, not a running
        // sum, and the signature is verified over the joined body.
        EXPECT_EQ(calls, (std::vector<P>{{100, c.total}, {200, c.total}, {50, c.total}}));
    }
    EXPECT_EQ(f.http->requests().back().accept, "application/octet-stream");
}

TEST(UpdaterDownload, FailuresCarryTheirTexts) {
    Fixture f;
    const std::string body = "MZ installer";
    UpdateOffer offer{"0.1.7", {}, {}, "https://updates.test/setup.exe", update_testing::sign(body, update_testing::test_key())};
    f.http->set(offer.download_url, {404, {}, {"gone"}});
    // Failure statuses use reason_phrase, so an unknown code such as 599 gets the placeholder
    // phrase inside the backtick-quoted text.
    EXPECT_EQ(f.updater().download(offer, {}).error(), "`Download request failed with status: 404 Not Found`");
    f.http->set(offer.download_url, {599, {}, {}});
    EXPECT_EQ(f.updater().download(offer, {}).error(), "`Download request failed with status: 599 <unknown status code>`");

    f.http->set(offer.download_url, {200, {}, {body}});
    offer.signature = update_testing::sign(body, update_testing::other_key());
    // The body is downloaded in full and then refused because the signature's key id is not the
    // trusted key's.
    EXPECT_EQ(f.updater().download(offer, {}).error(), kUnexpectedKeyId);

    auto s = f.settings();
    s.max_download_bytes = 5;
    offer.signature = update_testing::sign(body, update_testing::test_key());
    // A Content-Length of 12 above the 5-byte limit is refused before any progress is reported.
    f.http->set(offer.download_url, {200, {{"Content-Length", "12"}}, {body}});
    EXPECT_EQ(f.updater(s).download(offer, {}).error(), "the download is larger than the limit of 5 bytes");
    int calls = 0;
    f.http->set(offer.download_url, {200, {}, {"MZ ", "installer"}});
    // Without a length header the limit is counted as chunks arrive: "MZ " (3 bytes) is reported,
    // then "installer" would bring the total to 12 and the download stops before reporting it, so
    // the callback runs once.
    EXPECT_EQ(f.updater(s).download(offer, [&](auto, auto) { ++calls; }).error(),
              "the download is larger than the limit of 5 bytes");
    EXPECT_EQ(calls, 1);
}

TEST(UpdaterInstall, StartsTheInstallerThenRunsTheHook) {
    Fixture f;
    // The signature is empty because install() does not verify; download() does that first.
    UpdateOffer offer{"0.1.7", {}, {}, "https://updates.test/setup.zip", ""};
    auto u = f.updater();
    // The archive is unpacked into a new folder under the temporary directory named after the
    // product, the version, "-updater-" and a suffix, and the first top-level .exe is started with
    // the default NSIS arguments and the configured own arguments.
    ASSERT_TRUE(u.install(offer, update_testing::make_zip({{"notes.txt", "x"}, {"setup.exe", "MZ!"}})).ok());
    ASSERT_EQ(f.launcher->started.size(), 1u);
    const auto& cmd = f.launcher->started[0];
    EXPECT_EQ(cmd.arguments, (std::vector<std::string>{"/P", "/UPDATE", "/R", "/ARGS", "--autostart"}));
    const std::filesystem::path file = cmd.file;
    EXPECT_EQ(file.filename(), "setup.exe");
    EXPECT_THAT(file.parent_path().filename().string(), ::testing::StartsWith("Morrin Halvane Voice-0.1.7-updater-"));
    EXPECT_EQ(file.parent_path().parent_path(), f.temp.path());
    // before_exit runs once, after the launcher has started the installer.
    EXPECT_EQ(f.hook_runs, 1);

    // A bare executable is written directly into the temporary directory as
    // "<product>-<version>-installer.exe" with its bytes unchanged.
    ASSERT_TRUE(u.install(offer, "MZ bare executable").ok());
    EXPECT_EQ(std::filesystem::path(f.launcher->started[1].file).filename(), "Morrin Halvane Voice-0.1.7-installer.exe");
    EXPECT_EQ(update_testing::read_file(f.launcher->started[1].file), "MZ bare executable");
}

TEST(UpdaterInstall, AFailedStartLeavesTheProgramAsItWas) {
    Fixture f;
    UpdateOffer offer{"0.1.7", {}, {}, "", ""};
    auto u = f.updater();
    // Content of unknown kind, an archive with no lower-case top-level .exe or .msi, and a
    // launcher failure are each refused with their own text, and in none of them does before_exit
    // run.
    EXPECT_EQ(u.install(offer, "just some text").error(), kInvalidBinaryFormat);
    EXPECT_EQ(u.install(offer, update_testing::make_zip({{"a.txt", "x"}, {"b.EXE", "MZ"}})).error(), kBinaryNotFound);
    f.launcher->fail_with = "Permission denied (os error 13)";
    EXPECT_EQ(u.install(offer, "MZ").error(), "Permission denied (os error 13)");
    EXPECT_EQ(f.hook_runs, 0);
}

TEST(UpdaterInstall, EveryRefusalRemovesItsTemporaryFolder) {
    Fixture f;
    UpdateOffer offer{"0.1.7", {}, {}, "https://updates.test/setup.zip", ""};
    auto settings = f.settings();
    // The unpack cap is set to 1000 bytes so the 4000-byte entry below exceeds it.
    settings.zip_limits.max_unpacked_bytes = 1000;
    auto u = f.updater(std::move(settings));
    // Signed with the trusted key, so only the unpacking can refuse it.
    const std::string past_the_cap =
        update_testing::make_zip({{"setup.exe", "MZ small"}, {"data.bin", std::string(4000, 'x')}});
    // Confirms the archive's signature is good, so the refusal that follows can only come from
    // unpacking.
    ASSERT_TRUE(u.verify(past_the_cap, update_testing::sign(past_the_cap, update_testing::test_key())).ok());
    EXPECT_EQ(u.install(offer, past_the_cap).error(), "unsupported Zip archive: unpacked size exceeds 1000 bytes");
    EXPECT_EQ(u.install(offer, update_testing::make_zip({{"readme.txt", "x"}})).error(), kBinaryNotFound);
    f.launcher->fail_with = "Permission denied (os error 13)";
    EXPECT_FALSE(u.install(offer, update_testing::make_zip({{"setup.exe", "MZ"}})).ok());
    EXPECT_FALSE(u.install(offer, "MZ bare executable").ok());
    // After every refusal the temporary directory is empty, whether the failure came from
    // unpacking, from finding no installer or from the launcher, for archives and bare executables
    // alike.
    EXPECT_TRUE(std::filesystem::is_empty(f.temp.path()));

    // A started installer keeps its folder: it runs from there.
    f.launcher->fail_with.reset();
    // With the launcher working again the install succeeds and its files stay, since the started
    // installer runs from that folder.
    ASSERT_TRUE(u.install(offer, "MZ bare executable").ok());
    EXPECT_FALSE(std::filesystem::is_empty(f.temp.path()));
}

// ---- the real transport, on loopback ----------------------------------------------------------------------------

UpdaterSettings loopback_settings(const update_testing::LoopbackHttpsServer& server, int& hook_runs) {
    // Settings like the fixture's, but the endpoint points at the loopback server and the own
    // arguments include one with a space, so the recorded arguments show it arriving as one
    // argument.
    UpdaterSettings s;
    s.product_name = "Morrin Halvane Voice";
    s.current_version = "0.1.6";
    s.endpoints = {server.url("/companion-updates/companion-latest.json")};
    s.public_key = update_testing::test_key().public_key_base64;
    s.own_arguments = {"--autostart", "two words"};
    s.before_exit = [&hook_runs] { ++hook_runs; };
    return s;
}

// The ZIP holds a script named as a setup .exe that writes each argument it receives on its own
// line into record, so the test can see what the real launcher passed.
TEST(LoopbackHttps, ChecksDownloadsVerifiesAndStartsTheInstaller) {
    update_testing::LoopbackHttpsServer server;
    TempDir temp;
    const auto record = temp.path() / "installer-args.txt";
    const std::string zip = update_testing::make_zip(
        {{"readme.txt", "x"}, {"Morrin Halvane Voice_0.1.7_x64-setup.exe", update_testing::recording_installer_script(record)}});
    const std::string sig = update_testing::sign(zip, update_testing::test_key());
    server.set("/companion-updates/companion-latest.json",
               {200, "OK", {{"Content-Type", "application/json"}},
                {Json{{"version", "v0.1.7"},
                      {"notes", "Better voice"},
                      {"pub_date", "2025-01-02T03:04:05Z"},
                      {"platforms", {{"linux-x86_64", {{"url", server.url("/files/setup.zip")}, {"signature", sig}}}}}}
                     .dump()}});
    // The archive is served in three chunks; the last one takes the remainder when the size is not
    // divisible by three.
    const std::size_t third = zip.size() / 3;
    server.set("/files/setup.zip",
               {200, "OK", {}, {zip.substr(0, third), zip.substr(third, third), zip.substr(2 * third)}});

    int hook_runs = 0;
    // The system transport is told to trust the loopback server's CA file; the temporary folder is
    // replaced so installers land inside this test's directory.
    auto services = UpdaterServices::system(server.ca_path().string());
    services.temp_dir = temp.path();
    auto built = UpdaterBuilder(loopback_settings(server, hook_runs), services).build();
    ASSERT_TRUE(built.ok()) << built.error();
    auto offer = built->check();
    ASSERT_TRUE(offer.ok()) << offer.error();
    ASSERT_TRUE(offer->has_value());
    EXPECT_EQ((*offer)->version, "0.1.7");
    EXPECT_EQ((*offer)->notes, "Better voice");

    std::vector<std::uint64_t> chunks;
    auto bytes = built->download(**offer, [&](std::uint64_t n, std::optional<std::uint64_t> total) {
        chunks.push_back(n);
        // The real server sends a Content-Length, so every progress call must report the whole
        // archive size as the total.
        EXPECT_EQ(total, zip.size());
    });
    ASSERT_TRUE(bytes.ok()) << bytes.error();
    EXPECT_EQ(*bytes, zip);
    EXPECT_EQ(chunks, (std::vector<std::uint64_t>{third, third, zip.size() - 2 * third}));

    ASSERT_TRUE(built->install(**offer, *bytes).ok());
    EXPECT_EQ(hook_runs, 1);
    // The installer runs as a separate process, so the test polls for the record file for up to
    // 200 × 20 ms, about 4 seconds, before reading it.
    for (int i = 0; i < 200 && !std::filesystem::exists(record); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Arguments arrive one per line in the default NSIS order, and "two words" stays a single
    // argument.
    EXPECT_EQ(update_testing::read_file(record), "/P\n/UPDATE\n/R\n/ARGS\n--autostart\ntwo words\n");

    // Exactly two requests: check() and download() each fetch once, with the accept header
    // matching what they expect.
    const auto lines = server.request_lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "GET /companion-updates/companion-latest.json HTTP/1.1 accept=application/json");
    EXPECT_EQ(lines[1], "GET /files/setup.zip HTTP/1.1 accept=application/octet-stream");
}

TEST(LoopbackHttps, RefusesUntrustedCertificatesPlainHttpAndStalls) {
    update_testing::LoopbackHttpsServer server;
    int hook_runs = 0;
    server.set("/companion-updates/companion-latest.json", {200, "OK", {}, {flat_feed("0.1.7")}});

    // The system trust store does not know the loopback certificate.
    auto untrusted = UpdaterBuilder(loopback_settings(server, hook_runs), UpdaterServices::system()).build();
    ASSERT_TRUE(untrusted.ok());
    EXPECT_THAT(untrusted->check().error(), ::testing::HasSubstr("error sending request for url"));

    auto services = UpdaterServices::system(server.ca_path().string());
    auto s = loopback_settings(server, hook_runs);
    // A one-second stall limit keeps the slow-body case below short.
    s.limits.stall_timeout = std::chrono::seconds(1);
    auto u = UpdaterBuilder(s, services).build();
    ASSERT_TRUE(u.ok());
    UpdateOffer plain{"0.1.7", {}, {}, "http://127.0.0.1:1/setup.zip", "c2ln"};
    // A plain-http download URL is refused by the real transport with its send-error text.
    EXPECT_THAT(u->download(plain, {}).error(), ::testing::HasSubstr("error sending request for url"));

    // Statuses over the real transport.
    auto missing_feed = loopback_settings(server, hook_runs);
    missing_feed.endpoints = {server.url("/missing.json")};
    // A missing path on the real server gives the same fixed feed-status error as the in-memory
    // client.
    EXPECT_EQ(UpdaterBuilder(missing_feed, services).build()->check().error(), kBadFeedStatus);
    server.set("/empty-feed.json", {204, "No Content", {}, {}, false});
    missing_feed.endpoints = {server.url("/empty-feed.json")};
    // A real 204 response still means no update rather than an error.
    auto no_update = UpdaterBuilder(missing_feed, services).build()->check();
    ASSERT_TRUE(no_update.ok()) << no_update.error();
    EXPECT_FALSE(no_update->has_value());
    UpdateOffer gone{"0.1.7", {}, {}, server.url("/gone.exe"), "c2ln"};
    // The download status text carries the server's 404 code with the client's own phrase.
    EXPECT_EQ(u->download(gone, {}).error(), "`Download request failed with status: 404 Not Found`");

    // Redirects are followed over https only.
    const std::string body = "MZ redirected";
    server.set("/real.exe", {200, "OK", {}, {body}});
    server.set("/moved.exe", {302, "Found", {{"Location", server.url("/real.exe")}}, {}});
    server.set("/downgrade.exe", {302, "Found", {{"Location", "http://127.0.0.1:1/real.exe"}}, {}});
    UpdateOffer moved{"0.1.7", {}, {}, server.url("/moved.exe"), update_testing::sign(body, update_testing::test_key())};
    // A 302 to another https URL is followed and the final body is verified with the signature
    // made for it.
    auto followed = u->download(moved, {});
    ASSERT_TRUE(followed.ok()) << followed.error();
    EXPECT_EQ(*followed, body);
    moved.download_url = server.url("/downgrade.exe");
    // A redirect from https to plain http is refused, surfacing as a send error.
    EXPECT_THAT(u->download(moved, {}).error(), ::testing::HasSubstr("error sending request for url"));

    // A body that stalls after the headers for far longer than the stall limit (1 s): the download gives up at the
    // limit, long before the server would send it (the server stops waiting when it is stopped).
    server.set("/slow.zip", {200, "OK", {}, {"MZ"}, true, std::chrono::milliseconds(120000)});
    // The signature is a placeholder; the download fails on the stall before any verification
    // would run.
    UpdateOffer slow{"0.1.7", {}, {}, server.url("/slow.zip"), "c2ln"};
    const auto started = std::chrono::steady_clock::now();
    EXPECT_THAT(u->download(slow, {}).error(), ::testing::HasSubstr("error sending request for url"));
    // The 60-second bound is far below the 120-second server delay, so passing shows the stall
    // limit ended the download, not the server.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
}

}  // namespace
}  // namespace update_manager
