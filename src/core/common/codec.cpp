/*
 * Converts text between UTF-8 and GBK or CP437 through iconv, applies the percent and form
 * encodings the servers use, and checks and cleans UTF-8 before it is shown. Each conversion
 * builds a short-lived Iconv wrapper and hands convert a replacement string and a skip function.
 * The skip function says how many input bytes a bad sequence covers, and it can also record that
 * one was met, which is how the strict GBK decoder refuses instead of replacing. Encoders aimed at
 * the servers first turn UTF-8 into GBK bytes, then escape those bytes one at a time.
 */
#include "core/common/codec.h"

#include <iconv.h>

#include <cerrno>
#include <stdexcept>

namespace bw {
namespace {

// iconv descriptors are not thread-safe; each call opens its own (cheap next to the I/O
// around every conversion).
class Iconv {
 public:
  // iconv_open reports failure, for example an encoding name the system lacks, as (iconv_t)-1
  // rather than null, so the check must compare against that value; the exception reaches the
  // caller of the public conversion function.
  Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {
    if (cd_ == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv_open failed");
  }
  ~Iconv() { iconv_close(cd_); }
  // Copying is forbidden so the descriptor is closed exactly once, by the one owner's destructor.
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;

  // Converts `in`; on a byte sequence that cannot be converted, appends `replacement`,
  // skips `skip(in)` bytes and goes on.
  template <typename Skip>
  std::string convert(std::string_view in, std::string_view replacement, Skip skip) {
    std::string out;
    // Only a size hint; append grows the string further when the output is longer.
    out.reserve(in.size() * 2 + 8);
    // iconv's POSIX signature takes a non-const char** for its input, and it only reads through
    // that pointer.
    char* src = const_cast<char*>(in.data());
    std::size_t srcLeft = in.size();
    char buf[4096];
    while (srcLeft > 0) {
      char* dst = buf;
      std::size_t dstLeft = sizeof buf;
      std::size_t rc = iconv(cd_, &src, &srcLeft, &dst, &dstLeft);
      // Whatever iconv wrote before stopping is kept before rc is examined, so output is never
      // lost on E2BIG or on a bad sequence.
      out.append(buf, static_cast<std::size_t>(dst - buf));
      if (rc == static_cast<std::size_t>(-1)) {
        // E2BIG only means the 4096-byte buffer is full; src and srcLeft have already advanced, so
        // the next round resumes with an empty buffer.
        if (errno == E2BIG) continue;
        // EILSEQ or EINVAL (cut short at the end): replace and step over.
        out.append(replacement);
        // The skip function must return at least 1 and no more than srcLeft, or the loop would
        // stop making progress or run past the input.
        std::size_t n = skip(std::string_view(src, srcLeft));
        src += n;
        srcLeft -= n;
        // Calling iconv with null input and output returns the descriptor to its initial shift
        // state, so the bytes after the skipped ones are read fresh.
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
      }
    }
    return out;
  }

 private:
  iconv_t cd_;
};

// Only called with a non-empty view, because convert calls skip only while srcLeft > 0. Example:
// the cut-off sequence E4 B8 gives n = 3; s[1] is a continuation byte, so i becomes 2, and then
// the view ends, so 2 bytes are skipped for one '?'.
std::size_t utf8SequenceLength(std::string_view s) {
  auto c = static_cast<unsigned char>(s[0]);
  std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
  // Step over the whole (possibly broken) sequence: lead byte plus continuation bytes.
  std::size_t i = 1;
  while (i < n && i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
  return i;
}

// Returns -1 for any non-hex character; every caller rejects the escape when either digit is
// negative.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isAsciiAlnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

constexpr char kHex[] = "0123456789ABCDEF";

// Upper-case hex, high nibble first. Example: byte 0xD6 becomes "%D6".
void appendPercent(std::string& out, unsigned char c) {
  out.push_back('%');
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 0xF]);
}

}  // namespace

std::string utf8ToGbk(std::string_view utf8) {
  // GB18030 is a superset that can hold any character; servers expect GBK, so characters
  // outside GBK become '?' rather than four-byte GB18030 sequences.
  Iconv cv("GBK", "UTF-8");
  // utf8SequenceLength makes one broken UTF-8 sequence cost a single '?' instead of one per byte.
  return cv.convert(utf8, "?", utf8SequenceLength);
}

std::string gbkToUtf8(std::string_view gbk) {
  Iconv cv("UTF-8", "GBK");
  // Each byte that cannot be decoded becomes its own U+FFFD.
  return cv.convert(gbk, "\xEF\xBF\xBD", [](std::string_view) { return std::size_t{1}; });
}

std::optional<std::string> gbkToUtf8Strict(std::string_view gbk) {
  Iconv cv("UTF-8", "GBK");
  bool bad = false;
  // Decoding runs to the end even after a bad byte; the empty replacement adds nothing, and the
  // flag alone decides the result.
  std::string out = cv.convert(gbk, "", [&](std::string_view) {
    bad = true;
    return std::size_t{1};
  });
  if (bad) return std::nullopt;
  return out;
}

std::string cp437ToUtf8(std::string_view bytes) {
  Iconv cv("UTF-8", "CP437");
  return cv.convert(bytes, "\xEF\xBF\xBD", [](std::string_view) { return std::size_t{1}; });
}

// A structural check. The lead byte's high bits give the sequence length (1 to 4), and every
// following byte must be a continuation byte. A stray continuation byte, a lead byte such as 0xF8
// or a sequence cut off by the end of the text returns false. Example: C3 A9 gives n = 2, and A9 &
// C0 = 80, so the text passes.
bool isValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > text.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

// The result can be longer than maxBytes, because the note is added after the cut. Example: "a" C3
// A9 with maxBytes 2 has A9 at index 2, so cut backs off to 1 and the result is "a…(2 more
// bytes)".
std::string shortenedText(std::string_view text, std::size_t maxBytes) {
  if (text.size() <= maxBytes) return std::string(text);
  std::size_t cut = maxBytes;
  // Never split a character: back off over continuation bytes to the start of the last one.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut)) + "…(" + std::to_string(text.size() - cut) + " more bytes)";
}

// Builds the text one character at a time.
std::string printableText(std::string_view text, bool keepLineBreaks) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  auto escapeByte = [&](unsigned char b) {
    out += "\\x";
    out += hex[b >> 4];
    out += hex[b & 15];
  };
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if ((c < 0x20 && !(keepLineBreaks && c == '\n')) || c == 0x7F)
        escapeByte(c);
      else
        out += static_cast<char>(c);
      ++i;
      continue;
    }
    // For a stray continuation byte or a 0xF8..0xFF lead byte n is 0; that character is refused a
    // few lines below.
    const std::size_t n = (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    char32_t cp = n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
    bool ok = n != 0 && i + n <= text.size();
    for (std::size_t k = 1; ok && k < n; ++k) {
      const auto t = static_cast<unsigned char>(text[i + k]);
      ok = (t & 0xC0) == 0x80;
      cp = (cp << 6) | (t & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not characters.
    static const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    ok = ok && cp >= least[n] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    // Only the lead byte is escaped, and i moves by one, so the following bytes are judged again
    // on their own. Example: overlong C0 80 gives cp 0 < 0x80 and prints as "\xC0\x80".
    if (!ok) {
      escapeByte(c);
      ++i;
      continue;
    }
    // C1 controls are valid UTF-8, but a terminal may act on them, so they are written as their
    // code point.
    if (cp >= 0x80 && cp <= 0x9F) {
      out += "\\u{";
      out += hex[cp >> 4];
      out += hex[cp & 15];
      out += "}";
    } else {
      out.append(text.substr(i, n));
    }
    i += n;
  }
  return out;
}

std::optional<std::string> percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%') {
      // "%%" is tested before the length check, so a trailing "%%" still decodes to one '%'.
      if (i + 1 < text.size() && text[i + 1] == '%') {
        out.push_back('%');
        ++i;
        continue;
      }
      // Examples: "a%4" and a final "%" are refused because fewer than two characters follow;
      // "%D6%D0" gives the two bytes D6 D0.
      if (i + 2 >= text.size()) return std::nullopt;
      int hi = hexValue(text[i + 1]);
      int lo = hexValue(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::optional<std::string> percentDecodeGbk(std::string_view text) {
  auto bytes = percentDecode(text);
  if (!bytes) return std::nullopt;
  // Only malformed escapes give nullopt; bytes that are not GBK become U+FFFD through the lenient
  // decoder.
  return gbkToUtf8(*bytes);
}

std::string formEncodeBytes(std::string_view bytes) {
  std::string out;
  // The worst case is every byte escaped as three characters. Example: "a b/" becomes "a+b%2F".
  out.reserve(bytes.size() * 3);
  for (char ch : bytes) {
    auto c = static_cast<unsigned char>(ch);
    if (isAsciiAlnum(c))
      out.push_back(ch);
    else if (c == ' ')
      out.push_back('+');
    else
      appendPercent(out, c);
  }
  return out;
}

std::string formEncodeValue(std::string_view utf8) { return formEncodeBytes(utf8ToGbk(utf8)); }

// Followed by formEncodeValue-style encoding, "(x y)" first becomes "(x+y)" here and then
// "%28x%2By%29", since formEncodeBytes escapes '(' , '+' and ')'; a '%' from this pass becomes
// "%25".
std::string preEncodeViewName(std::string_view utf8) {
  static constexpr std::string_view kPass = "!$'()*-.@_";
  std::string out;
  for (char ch : utf8ToGbk(utf8)) {
    auto c = static_cast<unsigned char>(ch);
    if (isAsciiAlnum(c) || kPass.find(ch) != std::string_view::npos)
      out.push_back(ch);
    else if (c == ' ')
      out.push_back('+');
    else
      appendPercent(out, c);
  }
  return out;
}

// Unlike formEncodeBytes, a blank becomes "%20", and '/' is escaped too, so one call encodes one
// path segment or one value.
std::string urlEncodeBytes(std::string_view bytes) {
  static constexpr std::string_view kPass = "-._~";
  std::string out;
  for (char ch : bytes) {
    auto c = static_cast<unsigned char>(ch);
    if (isAsciiAlnum(c) || kPass.find(ch) != std::string_view::npos)
      out.push_back(ch);
    else
      appendPercent(out, c);
  }
  return out;
}

std::optional<std::string> formDecodeBytes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%') {
      // No "%%" shortcut: "%%41" fails because '%' is not a hex digit.
      if (i + 2 >= text.size()) return std::nullopt;
      int hi = hexValue(text[i + 1]);
      int lo = hexValue(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace bw
