// The fixed registry of the suite's preference definitions and the value
// migrations that follow it. Preferences::initialize() runs both once.
#pragma once

class Preferences;

// The suite's web services. The names lie under a reserved domain that never
// resolves; deployments set the real endpoints through the preferences. The
// production host is the default of TarnOnlineEnvironment; the staging hosts
// are its other choices.
inline constexpr const char* kOnlineEnvironmentHost = "online.tarn.invalid";
inline constexpr const char* kOnlineStagingHosts[] = {"staging.online.tarn.invalid", "staging-2.online.tarn.invalid",
                                                      "staging-3.online.tarn.invalid", "dev.online.tarn.invalid"};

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
