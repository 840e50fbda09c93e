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
  for (const std::string_view bad : {"", "has space.com", "http://a.com/\xC3\xA9", "http://a.com/<x>", "a%2", "a%zz",
                                     "http://a.com/#a#b", "http://a.com:80x/", "http://[::1/", "tab\there",
                                     "http://a.com/{x}", "quote\"d"}) {
    EXPECT_FALSE(Url::parse(bad)) << bad;
  }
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
