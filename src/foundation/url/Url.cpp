/*
 * Wraps a libcurl URL handle and converts text to and from percent-encoding. The handle is created
 * with the object; parts are read through one function and, after construction, set through
 * another, and these two turn libcurl's error codes into exceptions, except that a missing part
 * reads as empty text. The encoders share one table of bytes that need no escape, so a size
 * computed beforehand matches what is then written.
 */
#include "foundation/url/Url.h"

#include <curl/urlapi.h>

#include <array>
#include <charconv>
#include <new>
#include <stdexcept>
#include <utility>

#include "foundation/text/StringUtils.h"

namespace {

// CurlPart casts the enumerators straight to libcurl's numbers, so a reordered or inserted
// enumerator would address another part; this stops the build when one of the four checked here
// moves.
static_assert(static_cast<int>(UrlPart::Whole) == CURLUPART_URL && static_cast<int>(UrlPart::Host) == CURLUPART_HOST &&
                  static_cast<int>(UrlPart::Query) == CURLUPART_QUERY && static_cast<int>(UrlPart::ZoneId) == CURLUPART_ZONEID,
              "UrlPart follows libcurl's numbering");

CURLUPart CurlPart(UrlPart part) { return static_cast<CURLUPart>(part); }

// Any scheme (the suite's "tarn" keys), URLs without an authority, and
// spaces are accepted when parsing and setting.
constexpr unsigned int kUrlFlags = CURLU_NON_SUPPORT_SCHEME | CURLU_NO_AUTHORITY | CURLU_ALLOW_SPACE;

CURLU* NewHandle() {
  CURLU* handle = curl_url();
  if (handle == nullptr) throw std::bad_alloc();
  return handle;
}

// '.' is not in this set, so "a.b" is encoded as "a%2Eb".
constexpr bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '~';
}


}  // namespace

void Url::HandleFree::operator()(Curl_URL* handle) const { curl_url_cleanup(handle); }

Url::Url() : handle_(NewHandle()) {}

Url::Url(const std::string& text) : handle_(NewHandle()) {
  valid_ = curl_url_set(handle_.get(), CURLUPART_URL, text.c_str(), kUrlFlags) == CURLUE_OK;
  if (!valid_) return;
  // libcurl skips the third slash of "scheme:///a/b" and takes "a" as the
  // host; such a URL has no host and the path "/a/b".
  const std::string scheme = GetPart(UrlPart::Scheme);
  if (text.compare(0, scheme.size() + 4, scheme + ":///") == 0) {
    std::string path = "/";
    path += GetPart(UrlPart::Host);
    path += GetPart(UrlPart::Path);
    curl_url_set(handle_.get(), CURLUPART_HOST, "", kUrlFlags);
    curl_url_set(handle_.get(), CURLUPART_PATH, path.c_str(), kUrlFlags);
  }
}

Url::~Url() = default;
// The source is left with a null handle and valid() false; libcurl answers a later use of it with
// CURLUE_BAD_HANDLE, which GetPart and SetPart raise as std::invalid_argument.
Url::Url(Url&& other) noexcept : handle_(std::move(other.handle_)), valid_(std::exchange(other.valid_, false)) {}

Url& Url::operator=(Url&& other) noexcept {
  handle_ = std::move(other.handle_);
  valid_ = std::exchange(other.valid_, false);
  return *this;
}

std::string Url::GetPart(UrlPart part) const {
  char* text = nullptr;
  // Flags of 0 ask for neither decoding nor a scheme's default port.
  const CURLUcode code = curl_url_get(handle_.get(), CurlPart(part), &text, 0);
  switch (code) {
    case CURLUE_OK: {
      std::string result = text == nullptr ? std::string() : std::string(text);
      // libcurl allocated the text, so it goes back through curl_free once copied.
      curl_free(text);
      return result;
    }
    case CURLUE_BAD_HANDLE:
      throw std::invalid_argument("Null CURLU passed to GetPart");
    case CURLUE_UNKNOWN_PART:
      throw std::invalid_argument("Unknown CURLUPart passed to GetPart");
    case CURLUE_OUT_OF_MEMORY:
      throw std::bad_alloc();
    default:
      return {};  // the URL has no such part
  }
}

void Url::SetPart(UrlPart part, const char* text) {
  const CURLUcode code = curl_url_set(handle_.get(), CurlPart(part), text, kUrlFlags);
  switch (code) {
    case CURLUE_OK:
      return;
    case CURLUE_BAD_HANDLE:
    case CURLUE_UNKNOWN_PART:
    case CURLUE_BAD_HOSTNAME:
      throw std::invalid_argument(curl_url_strerror(code));
    case CURLUE_OUT_OF_MEMORY:
      throw std::bad_alloc();
    default:
      throw std::runtime_error(curl_url_strerror(code));
  }
}

int Url::GetPort() const {
  const std::string text = GetPart(UrlPart::Port);
  int port = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, port);
  // from_chars stops at the first non-digit without an error, so the end is compared too: "80x"
  // would give -1, not 80.
  if (text.empty() || error != std::errc() || stop != end) return -1;
  return port;
}

void Url::SetPort(int port) { SetPart(UrlPart::Port, std::to_string(port)); }

namespace {

constexpr char kUrlHexDigits[] = "0123456789ABCDEF";
constexpr std::array<bool, 256> kUrlUnreserved = [] {
  std::array<bool, 256> unreserved{};
  for (int byte = 0; byte < 256; ++byte) unreserved[byte] = IsUnreserved(static_cast<unsigned char>(byte));
  return unreserved;
}();

char* WriteUrlEscape(char* out, unsigned char byte) {
  *out++ = '%';
  *out++ = kUrlHexDigits[byte >> 4];
  *out++ = kUrlHexDigits[byte & 0x0F];
  return out;
}

}  // namespace

std::size_t UrlEncodedSize(std::string_view bytes) {
  std::size_t size = bytes.size();
  for (const char c : bytes) {
    // An escape takes three bytes for one, hence two more: "a b" needs 3 + 2 = 5, as "a%20b".
    if (!kUrlUnreserved[static_cast<unsigned char>(c)]) size += 2;
  }
  return size;
}

char* WriteUrlEncoded(char* out, std::string_view bytes) {
  for (const char c : bytes) {
    // char may be signed; without the cast a byte from 0x80 up could index before the table.
    const auto byte = static_cast<unsigned char>(c);
    if (kUrlUnreserved[byte]) {
      *out++ = c;
    } else {
      out = WriteUrlEscape(out, byte);
    }
  }
  return out;
}

void AppendUrlEncoded(std::string& out, std::string_view bytes) {
  // Sized exactly first: URLs encoded for a query are made for every
  // picture of a listing and kept with its rows.
  const std::size_t start = out.size();
  // Growing may move the buffer, so bytes must not view out itself.
  out.resize(start + UrlEncodedSize(bytes));
  WriteUrlEncoded(out.data() + start, bytes);
}

std::string UrlEncode(std::string_view bytes, std::string_view extraCharacters) {
  std::string encoded;
  if (extraCharacters.empty()) {
    AppendUrlEncoded(encoded, bytes);
    return encoded;
  }
  // Written in place into room for the longest result, then cut to size.
  encoded.resize(bytes.size() * 3);
  char* out = encoded.data();
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (kUrlUnreserved[byte] && extraCharacters.find(c) == std::string_view::npos) {
      *out++ = c;
    } else {
      out = WriteUrlEscape(out, byte);
    }
  }
  // With extraCharacters "~", the text "a~" has room for 6 bytes and uses 4, "a%7E".
  encoded.resize(static_cast<std::size_t>(out - encoded.data()));
  return encoded;
}

bool TryUrlDecode(std::string_view bytes, std::string& out) {
  out.clear();
  size_t i = 0;
  while (i < bytes.size()) {
    if (bytes[i] != '%') {
      out.push_back(bytes[i++]);
      continue;
    }
    // Tested before the length check, since "%%" at the end of the text has only two bytes left.
    // "%%41" gives the text "%41", as the second '%' is used up here.
    if (i + 1 < bytes.size() && bytes[i + 1] == '%') {
      out.push_back('%');
      i += 2;
      continue;
    }
    if (bytes.size() - i < 3) return false;
    const int high = HexDigitValue(bytes[i + 1]);
    const int low = HexDigitValue(bytes[i + 2]);
    // Both characters must be hex digits: "%4z" is malformed, not byte 0x04.
    if (high < 0 || low < 0) return false;
    out.push_back(static_cast<char>(high * 16 + low));
    i += 3;
  }
  return true;
}

std::string UrlDecode(std::string_view bytes) {
  std::string decoded;
  // An empty result can also come from empty input; TryUrlDecode tells the two apart.
  if (!TryUrlDecode(bytes, decoded)) return {};
  return decoded;
}

std::string GetUrlFileExtension(std::string_view url) {
  std::string_view segment = url.substr(0, url.find_first_of("?#"));
  if (const size_t slash = segment.rfind('/'); slash != std::string_view::npos) segment.remove_prefix(slash);
  // The match is case-sensitive, so "%2f" does not cut. "/a.b%2Fpic.jpg?s=1" is reduced to
  // "%2Fpic.jpg" and gives "jpg"; the mark left in front holds no dot.
  if (const size_t encoded = segment.rfind("%2F"); encoded != std::string_view::npos) segment.remove_prefix(encoded);
  const size_t dot = segment.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == segment.size()) return {};
  return std::string(segment.substr(dot + 1));
}
