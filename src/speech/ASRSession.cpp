/*
 * Asks the settings afresh on each call; nothing is cached here.
 */
#include "speech/ASRSession.h"

#include "support/Settings.h"

bool serverSideCleanupEnabled(const Settings &settings)
{
    return settings.isOnUnlessFalse(QStringLiteral("asr.serverSideCleanup"));
}
