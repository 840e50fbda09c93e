#include "platform/extension/url.h"

#include <gtest/gtest.h>

namespace lexora::platform::extension {
namespace {

TEST(UrlTest, ParsesTheComponentsOfAbsoluteAndRelativeUrls) {
  const auto web = Url::parse("HTTPS://user@Example.com:8080/a/b%20c?q=1&t=tok#frag");
  ASSERT_TRUE(web);
  EXPECT_EQ(web->scheme(), "https");
  EXPECT_TRUE(web->isWebUrl());
  EXPECT_EQ(web->host(), "Example.com");
  EXPECT_EQ(web->path(), "/a/b%20c");
  EXPECT_EQ(web->decodedPath(), "/a/b c");
  EXPECT_EQ(web->query(), "q=1&t=tok");
  EXPECT_EQ(web->fragment(), "frag");
  EXPECT_EQ(web->lastPathComponent(), "b c");
  EXPECT_EQ(web->withoutQueryAndFragment(), "HTTPS://user@Example.com:8080/a/b%20c");
  EXPECT_EQ(web->absoluteString(), "HTTPS://user@Example.com:8080/a/b%20c?q=1&t=tok#frag");

  const auto relative = Url::parse("example.com/a");
  ASSERT_TRUE(relative);
  EXPECT_EQ(relative->scheme(), "");
  EXPECT_FALSE(relative->hasAuthority());
  EXPECT_EQ(relative->path(), "example.com/a");

  const auto mail = Url::parse("mailto:a@b.co");
  ASSERT_TRUE(mail);
  EXPECT_EQ(mail->scheme(), "mailto");
  EXPECT_FALSE(mail->isWebUrl());

  const auto ipv6 = Url::parse("http://[::1]:8787/x");
  ASSERT_TRUE(ipv6);
  EXPECT_EQ(ipv6->host(), "[::1]");
}

TEST(UrlTest, RefusesWhatAUrlCannotHold) {
  for (const std::string_view bad : {"", "has space.com", "http://a.com/<x>", "a%2", "a%zz",
                                     "http://a.com/#a#b", "http://a.com:80x/", "http://[::1/", "tab\there",
                                     "http://a.com/{x}", "quote\"d"}) {
    EXPECT_FALSE(Url::parse(bad)) << bad;
  }
}

// Non-ASCII text is sent as a URL can carry it: the host through IDNA, the rest percent-encoded.
TEST(UrlTest, EncodesNonAsciiText) {
  struct Case {
    std::string_view text;
    std::string_view encoded;
  };
  const Case cases[] = {
      {"https://b\xC3\xBC" "cher.example/artikel", "https://xn--bcher-kva.example/artikel"},
      {"https://B\xC3\x9C" "CHER.Example:8443/a", "https://xn--bcher-kva.example:8443/a"},  // IDNA maps case
      {"https://example.org/caf\xC3\xA9-cr\xC3\xA8me", "https://example.org/caf%C3%A9-cr%C3%A8me"},
      {"https://ja.example.org/wiki/\xE6\x9D\xB1\xE4\xBA\xAC", "https://ja.example.org/wiki/%E6%9D%B1%E4%BA%AC"},
      {"https://\xE4\xBE\x8B\xE3\x81\x88.jp/\xE3\x83\x91?q=\xE6\x9D\xB1#\xC3\xA9",
       "https://xn--r8jz45g.jp/%E3%83%91?q=%E6%9D%B1#%C3%A9"},
      {"https://\xD0\xBF\xD1\x80\xD0\xB8\xD0\xBC\xD0\xB5\xD1\x80.\xD1\x80\xD1\x84/",
       "https://xn--e1afmkfd.xn--p1ai/"},
      {"https://stra\xC3\x9F" "e.example/", "https://xn--strae-oqa.example/"},       // ß kept (non-transitional)
      {"https://\xEF\xBD\x85x.example/", "https://ex.example/"},                      // full-width letter mapped
      {"https://j\xC3\xB6rg:p\xC3\xA4ss@b\xC3\xBC" "cher.example/", "https://j%C3%B6rg:p%C3%A4ss@xn--bcher-kva.example/"},
      {"https://example.org/\xF0\x9F\x98\x80", "https://example.org/%F0%9F%98%80"},
      {"https://example.org/a%20b/\xC3\xA9", "https://example.org/a%20b/%C3%A9"},  // escapes already there stay
      {"mailto:j\xC3\xB6rg@example.org", "mailto:j%C3%B6rg@example.org"},
      {"b\xC3\xBC" "cher.example/a", "b%C3%BC" "cher.example/a"},  // a relative reference has no host
  };
  for (const auto& c : cases) {
    const auto url = Url::parse(c.text);
    ASSERT_TRUE(url) << c.text;
    EXPECT_EQ(url->absoluteString(), c.encoded) << c.text;
    EXPECT_EQ(Url::parse(c.encoded), url) << c.text;
  }
  EXPECT_EQ(Url::parse("https://b\xC3\xBC" "cher.example/caf\xC3\xA9")->host(), "xn--bcher-kva.example");
  EXPECT_EQ(Url::parse("https://example.org/caf\xC3\xA9")->decodedPath(), "/caf\xC3\xA9");
}

TEST(UrlTest, RefusesWhatIsNoUrl) {
  for (const std::string_view bad : {
           "https://", "https:///path", "http:///", "https:example.org/a", "http:example.org", "https:", "https://:443/",
           "https://user@/p", "https://example.org:65536/", "https://example.org:99999999999999999999/",
           "http://[::1]:70000/", "lexora://content:65536",
           "https://example.org/\xC3", "https://example.org/\xC3\xA9\xFF",          // not UTF-8
           "https://example.org/\xED\xA0\x80",                                       // a surrogate
           "https://example.org/a\xC2\xA0" "b", "https://example.org/\xE2\x80\xA8",  // Unicode blanks
           "https://example.org/\xC2\x85",                                           // a C1 control
           "https://a\xEF\xBC\x8F" "b.example/",   // a full-width slash would become one in the host
           "https://a\xEF\xBC\x9A" "80.example/",  // and a full-width colon a port
           "https://\xE2\x80\x8D" "a.example/",    // a joiner out of context
           "https://\xD7\x90" "a.example/",         // a label mixing right-to-left and left-to-right
           "https://[\xC3\xA9]/", "https://b\xC3\xBC" "cher..example/"}) {
    EXPECT_FALSE(Url::parse(bad)) << bad;
  }
  for (const std::string_view good : {"https://example.org:65535/", "https://example.org:/", "https://example.org:080/",
                                      "file:///tmp/x", "lexora://content?content_id=1", "mailto:a@b.co", "x:"}) {
    EXPECT_TRUE(Url::parse(good)) << good;
  }
}

// User information never reaches a log or an event; the rest of the URL stays as it was.
TEST(UrlTest, DropsUserInformation) {
  struct Case {
    std::string_view text;
    std::string_view without;
  };
  const Case cases[] = {
      {"https://user:s3cret@example.org/p", "https://example.org/p"},
      {"https://user@example.org", "https://example.org"},
      {"https://:s3cret@example.org:8443/p?q=1#f", "https://example.org:8443/p?q=1#f"},
      {"https://a@b:c@example.org/p", "https://example.org/p"},  // the host follows the last '@'
      {"https://user:pw@[::1]:8787/x", "https://[::1]:8787/x"},
      {"https://example.org/p?mail=a@b.org", "https://example.org/p?mail=a@b.org"},  // '@' outside the authority
      {"https://j\xC3\xB6rg:p\xC3\xA4ss@b\xC3\xBC" "cher.example/", "https://xn--bcher-kva.example/"},
      {"https://example.org/p", "https://example.org/p"},
      {"mailto:a@b.co", "mailto:a@b.co"},
  };
  for (const auto& c : cases) {
    const auto url = Url::parse(c.text);
    ASSERT_TRUE(url) << c.text;
    const Url stripped = url->withoutUserInfo();
    EXPECT_EQ(stripped.absoluteString(), c.without) << c.text;
    EXPECT_FALSE(stripped.hasUserInfo()) << c.text;
    EXPECT_EQ(Url::parse(c.without), stripped) << c.text;
    EXPECT_EQ(stripped.host(), url->host()) << c.text;
    EXPECT_EQ(stripped.withoutQueryAndFragment(), Url::parse(c.without)->withoutQueryAndFragment()) << c.text;
  }
  EXPECT_TRUE(Url::parse("https://user:s3cret@example.org/p")->hasUserInfo());
}

TEST(UrlTest, MakesFileUrlsFromAbsolutePaths) {
  const auto file = Url::fileUrl("/tmp/My Papers/report #1.pdf");
  ASSERT_TRUE(file);
  EXPECT_TRUE(file->isFileUrl());
  EXPECT_EQ(file->absoluteString(), "file:///tmp/My%20Papers/report%20%231.pdf");
  EXPECT_EQ(file->decodedPath(), "/tmp/My Papers/report #1.pdf");
  EXPECT_EQ(file->lastPathComponent(), "report #1.pdf");
  EXPECT_FALSE(Url::fileUrl("relative/path.pdf"));
  EXPECT_EQ(Url::parse("file:///")->lastPathComponent(), "/");
  EXPECT_EQ(Url::parse("https://a.com/dir/")->lastPathComponent(), "dir");
}

}  // namespace
}  // namespace lexora::platform::extension
