#include "llm/PostProcess.h"

#include "support/Log.h"

namespace PostProcess {

void migrateLegacySettings(Settings &)
{
    Log::write(QStringLiteral("[PostProcess] 没有需要迁移的旧设置"));
}

} // namespace PostProcess
