// The start-up banner that heads every log file. The program's entry registers
// the function that logs it (LogStartupBanner); the logger calls it on its
// writer thread after each log file it opens.
//
// Threading: registration and calls may happen on any thread.
#pragma once

using StartupBannerFunction = void (*)();

// Registers the banner function; nullptr removes it.
void SetStartupBanner(StartupBannerFunction banner);

// Calls the registered banner function; does nothing when none is registered.
void WriteStartupBanner();
