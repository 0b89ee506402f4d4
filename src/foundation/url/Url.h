// URL text: the `Url` value over libcurl's URL interface, percent encoding
// and decoding, and the file extension of a URL's last path segment. Query
// strings are in QueryString.h.
//
// Threading: no shared state; a `Url` belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

// The parts of a URL, numbered as libcurl's URL interface numbers them
// (CURLUPART_URL, CURLUPART_SCHEME, ...), so that this header does not bring
// curl.h to every file that handles a URL.
enum class UrlPart : int { Whole, Scheme, User, Password, Options, Host, Port, Path, Query, Fragment, ZoneId };

// libcurl's URL handle, declared as libcurl declares it.
struct Curl_URL;

// One URL split into parts. Any scheme is accepted (also the suite's "tarn"
// keys), as is a URL without an authority or with spaces. Parts are read back
// as stored (still percent-encoded); the port only when the text gave one.
class Url {
 public:
  // An empty URL (valid() false) to be filled part by part.
  Url();
  // Parses `text`. Never raises for bad text: valid() tells whether it parsed.
  // A text of the form "scheme:///a/b" keeps an empty host and the path /a/b.
  explicit Url(const std::string& text);
  ~Url();
  Url(Url&& other) noexcept;
  Url& operator=(Url&& other) noexcept;
  Url(const Url&) = delete;
  Url& operator=(const Url&) = delete;

  // True only when the constructing text parsed.
  bool valid() const { return valid_; }

  // The part's text; "" when the URL has no such part. UrlPart::Whole gives
  // the whole URL. Raises std::invalid_argument for a bad handle or an
  // unknown part and std::bad_alloc when out of memory.
  std::string GetPart(UrlPart part) const;
  // Sets the part (nullptr removes it). Raises std::invalid_argument for a
  // bad handle, an unknown part or a bad host name, std::bad_alloc when out
  // of memory and std::runtime_error for any other refusal, with libcurl's
  // text.
  void SetPart(UrlPart part, const char* text);
  void SetPart(UrlPart part, const std::string& text) { SetPart(part, text.c_str()); }

  // The explicit port, -1 when there is none or it is not a whole number.
  int GetPort() const;
  // Sets the port part to the decimal text of `port` (raises as SetPart).
  void SetPort(int port);

 private:
  struct HandleFree {
    void operator()(Curl_URL* handle) const;
  };
  std::unique_ptr<Curl_URL, HandleFree> handle_;
  bool valid_ = false;
};

// Percent-encodes every byte other than ASCII letters, digits, '-', '_' and
// '~' as "%XX" with upper-case hex digits; bytes in `extraCharacters` are
// encoded too.
std::string UrlEncode(std::string_view bytes, std::string_view extraCharacters = {});
// The length of UrlEncode(bytes).
std::size_t UrlEncodedSize(std::string_view bytes);
// Writes UrlEncode(bytes) at `out`, which has room for UrlEncodedSize(bytes)
// bytes, and returns the end of what it wrote: a text made of pieces is
// encoded piece by piece into its place, without joining them first.
char* WriteUrlEncoded(char* out, std::string_view bytes);
// Appends UrlEncode(bytes) to `out`, growing it by exactly that much.
void AppendUrlEncoded(std::string& out, std::string_view bytes);

// Decodes "%XX" escapes into `out` (cleared first); "%%" gives "%" and every
// other byte, '+' included, is copied. False (with `out` holding what was
// decoded so far) when an escape is cut short or is not two hex digits.
bool TryUrlDecode(std::string_view bytes, std::string& out);

// The decoded text, or "" when TryUrlDecode fails.
std::string UrlDecode(std::string_view bytes);

// The extension (without the dot) of the last path segment of `url`, after
// cutting the text at the first '?' or '#' and at the last '/' or encoded
// slash "%2F"; "" when the segment has no period or ends with one.
std::string GetUrlFileExtension(std::string_view url);
