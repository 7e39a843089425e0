/*
 * Logs the requested step and leaves the ring closed, without emitting displayChanged.
 */
#include "input/SwitchRing.h"

#include "support/Log.h"

void SwitchRing::begin(int step)
{
    Log::line(QStringLiteral("[SwitchRing] 尚无可切换的编程工具 (步进 %@)"), {QString::number(step)});
}

#include "moc_SwitchRing.cpp"
