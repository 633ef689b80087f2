// The product page parser on arbitrary HTML: one version or the fixed rejection, never anything
// else; a version it returns is a proper version number.

#include <cstdint>

#include "core/errors.hpp"
#include "fuzz_support.hpp"
#include "update/version_page.hpp"

using namespace velmaro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string version;
  try {
    version = update::parse_version_page(fuzz::as_text(data, size));
  } catch (const InvalidValueError&) {
    return 0;
  }
  if (!update::is_version_number(version)) {
    fuzz::fail("the page gave something that is not a version number");
  }
  (void)update::is_newer_version(version, "0.9.4");
  (void)update::is_newer_version("0.9.4", version);
  return 0;
}
