// Test helper: the settings the main-server client reads (TarnOnlineUrl,
// TarnOnlineToken, ProcessedMachineIdentifier, ...) as a map that tests fill.
// Installing it turns logDebug on, so the client's DEBUG lines are written.
#pragma once

#include "support/TestSettings.h"

using MainServerTestSettings = TestSettings;
