// The fixed registry of the suite's preference definitions and the value
// migrations that follow it. Preferences::initialize() runs both once.
#pragma once

class Preferences;

// The address that TarnOnlineUrl held in earlier releases; a stored value
// equal to it is moved to the current default.
inline constexpr const char* kLegacyTarnOnlineUrl = "https://my.tarn.invalid";

// Registers every definition of the registry, in its fixed order, with
// `preferences`. Asks IsHardwareCodecPlatform() once along the way.
void RegisterPreferenceDefinitions(Preferences& preferences);

// Rewrites stored values left by earlier releases: TranscoderHEVCEncodingMode
// from TranscoderHEVCEncoding, TarnOnlineUrl from the legacy address and
// IPNetworkType from EnableIPv6. Each change is stored and announced.
void MigratePreferenceValues(Preferences& preferences);
