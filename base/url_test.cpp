#include "base/url.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillbox {
namespace {

// "scheme host port" of the parsed address ("-" for no port), or "rejected".
std::string parsed(const std::string& text) {
  const std::optional<URL> url = parseURL(text);
  if (!url) return "rejected";
  if (url->text != text) return "text changed: " + url->text;
  return url->scheme + " " + url->host + " " + (url->port ? std::to_string(*url->port) : "-");
}

// Each case "text -> scheme host port", the text either side of the first " -> ".
void expectParsed(const std::vector<std::string>& cases) {
  for (const std::string& c : cases) {
    const std::size_t at = c.find(" -> ");
    EXPECT_EQ(parsed(c.substr(0, at)), c.substr(at + 4)) << c;
  }
}

// 999.1.1.1 is not an IPv4 address, but a name may read so.
TEST(ParseURL, AcceptsAbsoluteWebAddresses) {
  expectParsed({"https://example.com -> https example.com -", "http://example.com/ -> http example.com -",
                "https://example.com/a/b.html?q=1&r=two#frag -> https example.com -",
                "HTTPS://Example.COM/Path -> https Example.COM -",
                "https://user:secret@host.example/ -> https host.example -",
                "https://[::1]:8080/x -> https ::1 8080", "http://[2001:db8::7]/ -> http 2001:db8::7 -",
                "http://192.0.2.1:0/ -> http 192.0.2.1 0", "https://x:65535 -> https x 65535",
                "https://x:0080/ -> https x 80"});
  expectParsed({"https://[::]/ -> https :: -", "https://[1:2:3:4:5:6:7:8]: -> https 1:2:3:4:5:6:7:8 -",
                "https://[1:2:3:4:5:6:7::]/ -> https 1:2:3:4:5:6:7:: -",
                "https://[::ffff:192.0.2.1]/ -> https ::ffff:192.0.2.1 -",
                "https://[ABCD:ef01::2]/ -> https ABCD:ef01::2 -", "https://999.1.1.1/ -> https 999.1.1.1 -",
                "https://ex%41mple.com/ -> https ex%41mple.com -"});
  for (const char* text :
       {"https://x:/", "https://x/caf%C3%A9%20au%20lait", "https://x/?q=a/b?c", "https://x?q",
        "https://x/#/?:@", "https://x/:@!$&'()*+,;=-._~", "https://u%41:p:q@x/", "https://\u00fcser@x/"})
    EXPECT_EQ(parsed(text), "https x -") << text;
}

// Besides malformed addresses: schemes a link may not open; control characters (a C1 one too), NUL
// bytes and bytes that are not UTF-8; a host typed in Unicode (not opened, so the row shows no label).
TEST(ParseURL, RejectsMalformedAddressesOtherSchemesAndUnsafeBytes) {
  auto expectRejected = [](const std::vector<std::string>& texts) {
    for (const std::string& text : texts) EXPECT_EQ(parsed(text), "rejected") << text;
  };
  expectRejected({"", "https://exa mple.com", "https://example.com/a b", "https://example.com ", "https://",
                  "http:/x", "http://:80/", "https://x:65536", "https://x:000000000000000000065536",
                  "https://x:8a", "https://x/%zz", "https://x/#a#b", "https://x\\y", "https://[v1.x]/",
                  "https://x/%4", "https://x/%4z", "https://x/?%g1", "https://x/#%2", "https://ex%4/"});
  expectRejected({"https://u%zz@x/", "https://u@v@x/", "https://x/[y]", "https://x/?a|b", "https://[::1/",
                  "https://[::1]x/", "https://[1:2:3:4:5:6:7:8:9]/", "https://[1:2:3:4:5:6:7]/",
                  "https://[1:2:3:4:5:6:7:8::]/", "https://[1::2::3]/", "https://[:1::]/",
                  "https://[12345::]/", "https://[::ffff:192.0.2.256]/", "https://[::ffff:01.2.3.4]/",
                  "https://[1.2.3.4::]/", "https://[fe80::1%25eth0]/", "//example.com"});
  expectRejected({"javascript:alert(1)", "file:///etc/passwd", "httpss://example.com", "https://x/\x01",
                  "https://x\n", std::string("https://x\0.evil.example/", 24), "https://x/\xff",
                  "https://x/\xc2\x85", "https://b\u00fccher.example/", "https://x:8\u0660/",
                  "https://\u00fcser@b\u00fccher.example/"});
}

// A percent-escape in the host is not Unicode typed there.
TEST(ParseURL, UnicodeAfterTheHostIsOpenedPercentEncoded) {
  expectParsed({"https://x/caf\u00e9 -> https x -", "https://example.com/\U0001F534 -> https example.com -",
                "https://example.com/?tag=\u26AB\uFE0F#\U0001F7E2 -> https example.com -",
                "https://example.com/\U0001F534 x -> rejected",
                "https://ex%41mple.com/caf\u00e9 -> https ex%41mple.com -"});
  EXPECT_EQ(parseURL("https://example.com/\U0001F534?q=\u00e9")->href,
            "https://example.com/%F0%9F%94%B4?q=%C3%A9");
  EXPECT_EQ(parseURL("https://example.com/a?b#c")->href, "https://example.com/a?b#c");
}

}  // namespace
}  // namespace quillbox
