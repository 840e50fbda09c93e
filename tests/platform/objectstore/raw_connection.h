// A connection straight to a store file through SQLCipher, keyed as the store keys it: for
// tests that play another program on the same file (one that deletes rows, holds a write
// transaction open, or reads the journal mode).
#pragma once

#include <gtest/gtest.h>
#include <sqlcipher/sqlite3.h>

#include <filesystem>
#include <string>

#include "platform/objectstore/store_key.h"
#include "platform/security/bytes.h"

namespace lexora::platform::store::testing {

class RawConnection {
 public:
  RawConnection(const std::filesystem::path& path, const Bytes& key) {
    EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK);
    auto text = sqlcipherKeyText(key);
    sqlite3_key(db_, text->data(), static_cast<int>(text->size()));
    exec("PRAGMA cipher_page_size = " + std::to_string(kCipherPageSize));
  }
  ~RawConnection() { sqlite3_close(db_); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  // Runs `sql`; false (with a test failure) when it fails.
  bool exec(const std::string& sql) {
    char* error = nullptr;
    const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error);
    EXPECT_EQ(rc, SQLITE_OK) << sql << ": " << (error ? error : "");
    sqlite3_free(error);
    return rc == SQLITE_OK;
  }

  // The first column of the first row of `sql` as text ("" when there is none).
  std::string text(const std::string& sql) {
    sqlite3_stmt* s = nullptr;
    std::string out;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW) {
      const auto* t = sqlite3_column_text(s, 0);
      if (t) out = reinterpret_cast<const char*>(t);
    }
    sqlite3_finalize(s);
    return out;
  }

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace lexora::platform::store::testing
