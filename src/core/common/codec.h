#pragma once
// Text at the program's borders. Inside, every string is UTF-8; the maker's servers speak
// GBK. This module is the only place that converts between the two.
#include <optional>
#include <string>
#include <string_view>

namespace bw {

// UTF-8 -> GBK. A character GBK cannot hold becomes '?'; invalid UTF-8 bytes become '?'.
std::string utf8ToGbk(std::string_view utf8);

// GBK -> UTF-8. A byte sequence that is not GBK becomes U+FFFD, one per bad byte.
std::string gbkToUtf8(std::string_view gbk);

// GBK -> UTF-8 that refuses instead of replacing: nullopt when any byte sequence is not
// GBK (archive entry names try GBK first and fall back to CP437 on refusal).
std::optional<std::string> gbkToUtf8Strict(std::string_view gbk);

// IBM code page 437 -> UTF-8 (the ZIP format's historical name encoding); every byte maps.
std::string cp437ToUtf8(std::string_view bytes);

// True when the text is well-formed UTF-8.
bool isValidUtf8(std::string_view text);

// Text safe to show on a terminal, and always valid UTF-8: a byte that is not part of a
// well-formed character becomes "\xNN", a control character (C0, DEL, C1; also the line
// break unless `keepLineBreaks`) "\xNN" or "\u{NN}". A name from a server can then
// neither retitle nor recolour the terminal nor break the output's encoding.
std::string printableText(std::string_view text, bool keepLineBreaks = false);

// `text` cut to at most `maxBytes` bytes at a character boundary, followed by a note of how
// much was left out. A value from a page or a server may be any size; echoing all of it
// would bury what the message says.
std::string shortenedText(std::string_view text, std::size_t maxBytes);

// The server's percent decoding: '+' a blank, "%XX" that byte, "%%" one percent sign, every
// other byte copied. A '%' followed by fewer than two characters or by non-hex digits is an
// error (nullopt). Works on bytes; callers decode the result from GBK.
std::optional<std::string> percentDecode(std::string_view text);

// Percent-decodes and then converts from GBK to UTF-8 (the catalog's and the server's
// encoded texts). nullopt on a malformed escape.
std::optional<std::string> percentDecodeGbk(std::string_view text);

// The form-value encoding of interface requests, over bytes: ASCII letters and digits pass,
// a blank is '+', every other byte is "%XX" (upper-case hex).
std::string formEncodeBytes(std::string_view bytes);

// Form-encodes a UTF-8 value as the servers expect it: GBK bytes, then formEncodeBytes.
std::string formEncodeValue(std::string_view utf8);

// The program's own first encoding of a pack name before it is form-encoded once more:
// letters, digits and ! $ ' ( ) * - . @ _ pass, a blank is '+', other bytes "%XX". Over
// the GBK bytes of the UTF-8 input.
std::string preEncodeViewName(std::string_view utf8);

// Percent-encodes bytes for a URL path or a query value (RFC 3986 unreserved pass).
std::string urlEncodeBytes(std::string_view bytes);

// Form decoding as a server reads a body value: '+' blank, "%XX" byte. Stricter than
// percentDecode: "%%" is not special. nullopt on a malformed escape.
std::optional<std::string> formDecodeBytes(std::string_view text);

}  // namespace bw
