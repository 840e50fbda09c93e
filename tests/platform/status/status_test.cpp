// Status and Result: the one way a platform call fails, and the one value-or-error type.
#include "platform/status/status.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/keychain/keychain.h"
#include "platform/status/result.h"

namespace lexora::platform {
namespace {

using Code = Status::Code;

// The text of a status is the name of its code, followed by a colon and the message if there is
// one. Without a message the colon is left out too.
TEST(Status, FactoriesNameTheirCodeAndKeepTheMessage) {
  EXPECT_TRUE(Status().ok());
  EXPECT_TRUE(Status::success().ok());
  EXPECT_EQ(Status::success().toString(), "ok");
  const Status missing = Status::notFound("no file at /x");
  EXPECT_FALSE(missing.ok());
  EXPECT_EQ(missing.code(), Code::notFound);
  EXPECT_EQ(missing.toString(), "not found: no file at /x");
  EXPECT_EQ(Status::invalidValue().toString(), "invalid value");
  EXPECT_EQ(Status::ioError("write", EIO).detail(), EIO);
  // Equality looks at the message as well, so to test for a kind of failure, compare codes.
  EXPECT_NE(Status::busy("a"), Status::busy("b"));
}

// Several error numbers share a code, as ENOSPC and EIO do, so the detail is what still tells them
// apart.
TEST(Status, SystemErrorsMapToCodesAndKeepTheirNumber) {
  struct Case {
    int error;
    Code code;
  };
  const Case cases[] = {{ENOENT, Code::notFound}, {EACCES, Code::denied}, {EPERM, Code::denied},
                        {EIO, Code::ioError},     {ENOSPC, Code::ioError}};
  for (const auto& c : cases) {
    const Status s = Status::fromErrno(c.error, "writing /x");
    EXPECT_EQ(s.code(), c.code) << c.error;
    EXPECT_EQ(s.detail(), c.error);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test. The text after the prefix comes from the system and is left unchecked.
    EXPECT_EQ(s.message().rfind("writing /x: ", 0), 0u) << s.message();
  }
}

// The way back cannot work from the code alone: two different keychain statuses both become
// denied, and each must return as itself. The original number therefore has to travel inside the
// Status.
TEST(Status, KeychainCodesMapBothWays) {
  struct Case {
    OSStatus status;
    Code code;
  };
  const Case cases[] = {
      {errSecSuccess, Code::ok},
      {errSecItemNotFound, Code::notFound},
      {errSecDuplicateItem, Code::alreadyExists},
      {errSecParam, Code::invalidValue},
      {errSecIO, Code::ioError},
      {errSecNotAvailable, Code::unavailable},
      {errSecInteractionNotAllowed, Code::denied},
      {errSecMissingEntitlement, Code::denied},
      {errSecDecode, Code::unreadable},
      {-25243, Code::failed},  // a code without a case of its own keeps its value
  };
  for (const auto& c : cases) {
    const Status s = keychainStatus(c.status);
    EXPECT_EQ(s.code(), c.code) << c.status;
    EXPECT_EQ(osStatus(s), c.status);
  }
}

// A Result is made directly from either a value or a Status, and statusOf gives one view of both:
// ok for a value, the stored error otherwise.
TEST(Result, HoldsAValueOrAnError) {
  Result<std::string> value = std::string("text");
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(*value, "text");
  EXPECT_EQ(value->size(), 4u);
  EXPECT_TRUE(statusOf(value).ok());

  Result<std::string> error = Status::notFound("gone");
  // Fatal on purpose, because reading the error is meaningful only once the Result is known to
  // hold one.
  ASSERT_FALSE(error.ok());
  EXPECT_EQ(error.error().code(), Code::notFound);
  EXPECT_EQ(statusOf(error).message(), "gone");

  // Calling value on an rvalue lets the string be moved out. The source is not read after this
  // point.
  const auto moved = std::move(value).value();
  EXPECT_EQ(moved, "text");
}

}  // namespace
}  // namespace lexora::platform
