/*
 * Returns string literals, so the pointers stay valid throughout the run.
 */
#include "foundation/system/Version.h"

const char* GetAppVersion() { return "9.4.1.21783-0d5e6f7a8"; }

const char* GetBuildPlatform() { return "linux-x86_64"; }
