// Arbitrary bytes as the offline queue file: what decodes encodes to text that decodes to the
// same requests; every URL goes through the origin check.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_check.h"
#include "shared/service/offline/offline_queue.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lexora;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  OfflineQueueDecoding decoding = decodeOfflineQueue(text);
  if (!decoding.requests) {
    FUZZ_CHECK(!decoding.errors.empty());
    return 0;
  }
  for (NetworkRequest& request : *decoding.requests) {
    if (auto origin = parseUrlOrigin(request.url)) FUZZ_CHECK(!origin->host.empty() && origin->port > 0);
    (void)isLoopbackUrl(request.url);
    removeAuthorization(request);
  }
  const OfflineQueueEncoding encoding = encodeOfflineQueue(*decoding.requests);
  const OfflineQueueDecoding again = decodeOfflineQueue(encoding.text);
  FUZZ_CHECK(again.requests && again.errors.empty());
  if (encoding.errors.empty()) FUZZ_CHECK(*again.requests == *decoding.requests);
  return 0;
}
