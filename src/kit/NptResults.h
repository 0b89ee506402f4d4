// Result codes of the UPnP layer: integers, 0 for success and negative for a
// failure, as the layer's callers compare them. The values are this layer's
// own, grouped by concern; only the address-in-use code is fixed by callers.
#pragma once

using NPT_Result = int;

constexpr NPT_Result NPT_SUCCESS = 0;
constexpr NPT_Result NPT_FAILURE = -1;

// General errors
constexpr NPT_Result NPT_ERROR_INVALID_PARAMETERS = -20001;
constexpr NPT_Result NPT_ERROR_INVALID_SYNTAX = -20002;

// File errors
constexpr NPT_Result NPT_ERROR_CANNOT_OPEN_FILE = -20101;

// Socket errors
constexpr NPT_Result NPT_ERROR_ADDRESS_IN_USE = -20412;

constexpr bool NPT_SUCCEEDED(NPT_Result result) { return result == NPT_SUCCESS; }
constexpr bool NPT_FAILED(NPT_Result result) { return result != NPT_SUCCESS; }
