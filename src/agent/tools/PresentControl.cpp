#include "agent/tools/PresentControl.h"

const QHash<QString, PresentControl::Profile> &PresentControl::profiles() const
{
    static const QHash<QString, Profile> none;
    return none;
}

QCoro::Task<PresentControl::Outcome> PresentControl::perform(Action, bool)
{
    co_return Outcome{false, QStringLiteral("演示控制暂不可用")};
}
