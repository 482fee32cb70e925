#include "manifest_mirrors.h"

#include <gtest/gtest.h>

namespace {

struct Case {
    const char* name;
    Settings mirrors;
    std::vector<std::string> bases;
    std::vector<std::string> refusals;
};

} // namespace

TEST(ManifestMirrors, KeepsUsableBasesAndNamesEveryOtherEntry)
{
    const Case cases[] = {
        {"absent", nullptr, {}, {}},
        {"not a list", "https://a.example.com", {}, {"mirrors is not a list of base URLs."}},
        {"bases kept in order, trailing slashes dropped",
         {"https://b.example.com/emberhollow/", "http://a.example.com:8080", "HTTPS://[::1]:9000"},
         {"https://b.example.com/emberhollow", "http://a.example.com:8080", "HTTPS://[::1]:9000"},
         {}},
        {"every kind of bad entry",
         {42, "ftp://a.example.com", "/relative", "https://", "https://user:pw@a.example.com",
          "https://a.example.com/?x=1", "https://a.example.com/#top", "https://a.example .com",
          "http://a.example.com:0", "http://a.example.com:99999", "http://a.example.com:x"},
         {},
         {"Mirror 42 is not a text.", "Mirror 'ftp://a.example.com' is not an absolute http or https URL.",
          "Mirror '/relative' is not an absolute http or https URL.",
          "Mirror 'https:' is not an absolute http or https URL.",
          "Mirror 'https://user:pw@a.example.com' carries credentials; a mirror serves archives to anyone.",
          "Mirror 'https://a.example.com/?x=1' has a query or fragment; archive paths are appended to it.",
          "Mirror 'https://a.example.com/#top' has a query or fragment; archive paths are appended to it.",
          "Mirror 'https://a.example .com' contains spaces or control characters.",
          "Mirror 'http://a.example.com:0' has an invalid port.",
          "Mirror 'http://a.example.com:99999' has an invalid port.",
          "Mirror 'http://a.example.com:x' has an invalid port."}},
        {"a duplicate, also with a slash",
         {"https://a.example.com", "https://a.example.com/"},
         {"https://a.example.com"},
         {"Mirror 'https://a.example.com' is listed twice."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Settings manifest = {{"client", {{"url", "/client/client.zip"}}}};
        if (!c.mirrors.is_null())
            manifest["mirrors"] = c.mirrors;
        const ManifestMirrors mirrors = manifest_mirrors(manifest);
        EXPECT_EQ(mirrors.bases, c.bases);
        EXPECT_EQ(mirrors.refusals, c.refusals);
    }
}

TEST(ManifestMirrors, UsesNoMoreThanTheLimit)
{
    Settings list = Settings::array();
    for (std::size_t i = 0; i <= MAX_MIRRORS; ++i)
        list.push_back("https://m" + std::to_string(i) + ".example.com");
    const ManifestMirrors mirrors = manifest_mirrors({{"mirrors", list}});
    ASSERT_EQ(mirrors.bases.size(), MAX_MIRRORS);
    ASSERT_EQ(mirrors.refusals.size(), 1u);
    EXPECT_NE(mirrors.refusals[0].find("m16.example.com"), std::string::npos);
}
