#pragma once

class Settings;

namespace PostProcess {
// Brings settings of older versions to the current keys; called once per launch. Logs only until polish exists.
void migrateLegacySettings(Settings &settings);
} // namespace PostProcess
