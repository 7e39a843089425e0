/*
 * Picks the index where the walk starts: AXWebArea, AXGroup, AXWebArea, AXWindow gives 2 with
 * preferWebArea and 3 without.
 */
#include "delivery/SurroundingContext.h"

namespace SurroundingContext {

std::optional<qsizetype> root(const QStringList &roles, bool preferWebArea)
{
    if (preferWebArea) {
        const qsizetype web = roles.lastIndexOf(QStringLiteral("AXWebArea"));
        if (web >= 0)
            return web;
    }
    const qsizetype window = roles.indexOf(QStringLiteral("AXWindow"));
    return window >= 0 ? std::optional<qsizetype>(window) : std::nullopt;
}

} // namespace SurroundingContext
