// Basic types and result codes of the UPnP layer. Every kit operation returns
// an NPT_Result: 0 (NPT_SUCCESS) on success, a negative code otherwise. The
// codes are plain integers so that callers can log them with "%d".
#pragma once

#include <cstdint>
#include <memory>

using NPT_Result = int;
using NPT_Size = uint32_t;        // one read or write
using NPT_LargeSize = uint64_t;   // a whole stream
using NPT_Position = uint64_t;    // an offset in a stream

// The layer's thread-safe reference-counted holder.
template <typename T>
using NPT_Reference = std::shared_ptr<T>;

constexpr NPT_Result NPT_SUCCESS = 0;
constexpr NPT_Result NPT_FAILURE = -1;

// General errors.
constexpr NPT_Result NPT_ERROR_INVALID_PARAMETERS = -20001;
constexpr NPT_Result NPT_ERROR_NOT_SUPPORTED = -20002;
constexpr NPT_Result NPT_ERROR_INVALID_STATE = -20003;
constexpr NPT_Result NPT_ERROR_OUT_OF_RANGE = -20004;
constexpr NPT_Result NPT_ERROR_NO_SUCH_ITEM = -20005;
// A text (such as a log configuration) that does not follow its syntax.
constexpr NPT_Result NPT_ERROR_INVALID_SYNTAX = -20006;
// End of a stream: Read has no more bytes to give.
constexpr NPT_Result NPT_ERROR_EOS = -20101;
// A file that cannot be created or opened.
constexpr NPT_Result NPT_ERROR_CANNOT_OPEN_FILE = -20102;

// Network and HTTP errors.
constexpr NPT_Result NPT_ERROR_CONNECTION_RESET = -20401;
constexpr NPT_Result NPT_ERROR_CONNECTION_ABORTED = -20402;
constexpr NPT_Result NPT_ERROR_CONNECTION_REFUSED = -20403;
constexpr NPT_Result NPT_ERROR_TIMEOUT = -20404;
constexpr NPT_Result NPT_ERROR_HOST_UNKNOWN = -20405;
constexpr NPT_Result NPT_ERROR_NETWORK_UNREACHABLE = -20406;
constexpr NPT_Result NPT_ERROR_READ_FAILED = -20407;
constexpr NPT_Result NPT_ERROR_WRITE_FAILED = -20408;
constexpr NPT_Result NPT_ERROR_BIND_FAILED = -20409;
constexpr NPT_Result NPT_ERROR_INVALID_URL = -20410;
constexpr NPT_Result NPT_ERROR_HTTP_INVALID_RESPONSE = -20411;
constexpr NPT_Result NPT_ERROR_ADDRESS_IN_USE = -20412;
constexpr NPT_Result NPT_ERROR_HTTP_TOO_LARGE = -20413;
// A request that cannot be sent as given: a target that is not a URI, or a
// method, header name or value that would break the request's lines.
constexpr NPT_Result NPT_ERROR_HTTP_INVALID_REQUEST = -20414;
// The operation was cancelled (the server stopping).
constexpr NPT_Result NPT_ERROR_CANCELLED = -20415;
// A TLS handshake that failed, or a certificate that was refused.
constexpr NPT_Result NPT_ERROR_TLS_FAILED = -20416;

constexpr bool NPT_SUCCEEDED(NPT_Result result) { return result == NPT_SUCCESS; }
constexpr bool NPT_FAILED(NPT_Result result) { return result != NPT_SUCCESS; }
