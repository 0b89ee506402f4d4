// File extension to MIME type, for responses and resources.
#pragma once

#include <string>
#include <string_view>

// The MIME type of a file extension (no dot), the extension compared with
// the whole text ignoring ASCII case; "application/octet-stream" when the
// table has none.
std::string MimeTypeForExtension(std::string_view extension);
