/*
 * Picks the wait from the model name alone; "flash" matches in any letter case.
 */
#include "speech/ASRFinalizationPolicy.h"

#include "support/Text.h"

ASRFinalizationPolicy ASRFinalizationPolicy::forDashScopeModel(const QString &model)
{
    if (Text::lowercased(model).contains(QStringLiteral("flash")))
        return idleFallback(2.0, 8.0);
    return explicitFinal(10.0);
}
