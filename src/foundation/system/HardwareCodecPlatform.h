// Whether this machine is one of the low-power platforms whose media work
// relies on hardware codecs.
#pragma once

// True when the build platform text contains "android", when the
// distribution name contains "nb-ks", or when TARN_MEDIA_SERVER_IS_TORVEL is
// set (to any value). Reads these anew on every call; cannot fail; callable
// from any thread.
bool IsHardwareCodecPlatform();

// The preference HardwareAcceleratedCodecs and IsHardwareCodecPlatform; false
// whenever the preference is off. Reads both on every call.
bool HardwareCodecsEnabled();
