// Build facts of this server: its full version and the build platform text.
#pragma once

// The full version text, e.g. "9.4.1.21783-0d5e6f7a8".
const char* GetAppVersion();

// The build platform: operating system, then processor ("linux-x86_64").
const char* GetBuildPlatform();
