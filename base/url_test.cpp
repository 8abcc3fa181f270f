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

struct Row {
  std::string text;
  std::string expected;
};

void expectParsed(const std::vector<Row>& rows) {
  for (const Row& row : rows) EXPECT_EQ(parsed(row.text), row.expected) << row.text;
}

TEST(ParseURL, AcceptsAbsoluteWebAddresses) {
  expectParsed({
      {"https://example.com", "https example.com -"},
      {"http://example.com/", "http example.com -"},
      {"https://example.com/a/b.html?q=1&r=two#frag", "https example.com -"},
      {"HTTPS://Example.COM/Path", "https Example.COM -"},
      {"https://user:secret@host.example/", "https host.example -"},
      {"https://[::1]:8080/x", "https ::1 8080"},
      {"http://[2001:db8::7]/", "http 2001:db8::7 -"},
      {"http://192.0.2.1:0/", "http 192.0.2.1 0"},
      {"https://x:65535", "https x 65535"},
      {"https://x:0080/", "https x 80"},
      {"https://x:/", "https x -"},
      {"https://x/caf%C3%A9%20au%20lait", "https x -"},
      {"https://ex%41mple.com/", "https ex%41mple.com -"},
      {"https://x/?q=a/b?c", "https x -"},
      {"https://x?q", "https x -"},
      {"https://x/#/?:@", "https x -"},
      {"https://x/:@!$&'()*+,;=-._~", "https x -"},
      {"https://u%41:p:q@x/", "https x -"},
      {"https://\u00fcser@x/", "https x -"},
      {"https://[::]/", "https :: -"},
      {"https://[1:2:3:4:5:6:7:8]:", "https 1:2:3:4:5:6:7:8 -"},
      {"https://[1:2:3:4:5:6:7::]/", "https 1:2:3:4:5:6:7:: -"},
      {"https://[::ffff:192.0.2.1]/", "https ::ffff:192.0.2.1 -"},
      {"https://[ABCD:ef01::2]/", "https ABCD:ef01::2 -"},
      {"https://999.1.1.1/", "https 999.1.1.1 -"},  // not an IPv4 address, but a name may read so
  });
}

TEST(ParseURL, RejectsMalformedAddressesOtherSchemesAndUnsafeBytes) {
  expectParsed({
      {"", "rejected"},
      {"https://exa mple.com", "rejected"},
      {"https://example.com/a b", "rejected"},
      {"https://example.com ", "rejected"},
      {"https://", "rejected"},
      {"http:/x", "rejected"},
      {"http://:80/", "rejected"},
      {"https://x:65536", "rejected"},
      {"https://x:000000000000000000065536", "rejected"},
      {"https://x:8a", "rejected"},
      {"https://x/%zz", "rejected"},
      {"https://x/#a#b", "rejected"},
      {"https://x\\y", "rejected"},
      {"https://[v1.x]/", "rejected"},
      {"https://x/%4", "rejected"},
      {"https://x/%4z", "rejected"},
      {"https://x/?%g1", "rejected"},
      {"https://x/#%2", "rejected"},
      {"https://ex%4/", "rejected"},
      {"https://u%zz@x/", "rejected"},
      {"https://u@v@x/", "rejected"},
      {"https://x/[y]", "rejected"},
      {"https://x/?a|b", "rejected"},
      {"https://[::1/", "rejected"},
      {"https://[::1]x/", "rejected"},
      {"https://[1:2:3:4:5:6:7:8:9]/", "rejected"},
      {"https://[1:2:3:4:5:6:7]/", "rejected"},
      {"https://[1:2:3:4:5:6:7:8::]/", "rejected"},
      {"https://[1::2::3]/", "rejected"},
      {"https://[:1::]/", "rejected"},
      {"https://[12345::]/", "rejected"},
      {"https://[::ffff:192.0.2.256]/", "rejected"},
      {"https://[::ffff:01.2.3.4]/", "rejected"},
      {"https://[1.2.3.4::]/", "rejected"},
      {"https://[fe80::1%25eth0]/", "rejected"},
      {"//example.com", "rejected"},
      // schemes a link may not open
      {"javascript:alert(1)", "rejected"},
      {"file:///etc/passwd", "rejected"},
      {"httpss://example.com", "rejected"},
      // control characters, NUL bytes, bytes that are not UTF-8
      {"https://x/\x01", "rejected"},
      {"https://x\n", "rejected"},
      {std::string("https://x\0.evil.example/", 24), "rejected"},
      {"https://x/\xff", "rejected"},
      {"https://x/\xc2\x85", "rejected"},  // a C1 control
      // A host typed in Unicode is not opened, so the row shows no label.
      {"https://b\u00fccher.example/", "rejected"},
      {"https://x:8\u0660/", "rejected"},
      {"https://\u00fcser@b\u00fccher.example/", "rejected"},
  });
}

TEST(ParseURL, UnicodeAfterTheHostIsOpenedPercentEncoded) {
  expectParsed({
      {"https://x/caf\u00e9", "https x -"},
      {"https://example.com/\U0001F534", "https example.com -"},
      {"https://example.com/?tag=\u26AB\uFE0F#\U0001F7E2", "https example.com -"},
      {"https://example.com/\U0001F534 x", "rejected"},
      // A percent-escape in the host is not Unicode typed there.
      {"https://ex%41mple.com/caf\u00e9", "https ex%41mple.com -"},
  });
  EXPECT_EQ(parseURL("https://example.com/\U0001F534?q=\u00e9")->href,
            "https://example.com/%F0%9F%94%B4?q=%C3%A9");
  EXPECT_EQ(parseURL("https://example.com/a?b#c")->href, "https://example.com/a?b#c");
}

}  // namespace
}  // namespace quillbox
