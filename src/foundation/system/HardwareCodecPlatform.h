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

// The same answers for callers that ask many times a second (every media
// decision), except that "distribution.txt" is read at most once a second in
// the process: a change of that file is seen within a second. The build
// platform, the variable and the preference are read on every call.
bool IsHardwareCodecPlatformRecently();
bool HardwareCodecsEnabledRecently();

// HardwareCodecsEnabledRecently for a caller that keeps the variable's answer
// itself: `variableSet` says whether TARN_MEDIA_SERVER_IS_TORVEL is set and
// is asked only when the other tests leave the answer open.
bool HardwareCodecsEnabledRecently(bool (*variableSet)());
