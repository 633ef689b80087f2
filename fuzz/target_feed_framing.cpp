// The receive loop's byte handling: reads of arbitrary sizes (1 to 8192 bytes, chosen by the
// input) each cleaned of telnet negotiation and fed to the line assembler, checked against a
// one-shot framing of the same cleaned bytes. Lines up to the pending bound arrive whole and in
// order; a longer one may lose its beginning but still ends where the stream's line ends.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <vector>

#include "feed/providers.hpp"
#include "fuzz_support.hpp"

using namespace velmaro;

namespace {

constexpr std::size_t READ_SIZE = 8192;

std::vector<std::string> one_shot_lines(std::string_view stream, std::string& rest) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end = stream.find('\n'); end != std::string_view::npos; end = stream.find('\n', start)) {
    lines.emplace_back(stream.substr(start, end - start));
    start = end + 1;
  }
  rest = std::string(stream.substr(start));
  return lines;
}

bool valid_utf8_without_edge_cr(const std::string& text) {
  if (!text.empty() && (text.front() == '\r' || text.back() == '\r')) {
    return false;
  }
  for (const char c : text) {
    // Only ASCII and the replacement character's three bytes may appear.
    const auto byte = static_cast<unsigned char>(c);
    if (byte > 0x7F && byte != 0xEF && byte != 0xBF && byte != 0xBD) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  // The first bytes choose the read sizes; the rest is the stream, sent again while needed so that
  // even a short input can grow past the pending bound.
  std::vector<std::size_t> read_sizes;
  for (int i = 0; i < 16; ++i) {
    read_sizes.push_back(input.ConsumeIntegralInRange<std::size_t>(1, READ_SIZE));
  }
  const auto repeat = input.ConsumeIntegralInRange<std::size_t>(1, 40);
  const std::string pattern = input.ConsumeRemainingBytesAsString();
  std::string stream;
  for (std::size_t i = 0; i < repeat; ++i) {
    stream += pattern;
  }

  FeedLineAssembler assembler;
  std::vector<std::string> framed;
  std::string cleaned_stream;
  std::size_t position = 0;
  std::size_t turn = 0;
  while (position < stream.size()) {
    const std::size_t length = std::min(read_sizes[turn++ % read_sizes.size()], stream.size() - position);
    const std::string cleaned = strip_telnet_negotiation(std::string_view(stream).substr(position, length));
    position += length;
    if (cleaned.size() > length) {
      fuzz::fail("cleaning made a read longer");
    }
    cleaned_stream += cleaned;
    (void)assembler.push(cleaned, [&framed](std::string_view line) { framed.emplace_back(line); });
    if (assembler.pending_size() > FeedLineAssembler::MAX_PENDING_BYTES + READ_SIZE) {
      fuzz::fail("the pending line outgrew its bound");
    }
  }

  std::string rest;
  const auto expected = one_shot_lines(cleaned_stream, rest);
  if (framed.size() != expected.size()) {
    fuzz::fail("a different number of lines than the one-shot framing");
  }
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const std::string& want = expected[i];
    const std::string& got = framed[i];
    const bool whole = got == want;
    const bool cut_long_line = want.size() > FeedLineAssembler::MAX_PENDING_BYTES && got.size() < want.size() &&
                               want.compare(want.size() - got.size(), got.size(), got) == 0;
    if (!whole && !cut_long_line) {
      fuzz::fail("a line differs from the one-shot framing");
    }
    if (!valid_utf8_without_edge_cr(decode_feed_line(got))) {
      fuzz::fail("a decoded line holds a raw byte above 0x7F or a CR at its ends");
    }
  }
  if (assembler.pending_size() > rest.size()) {
    fuzz::fail("more bytes pending than the stream's unfinished line");
  }
  return 0;
}
