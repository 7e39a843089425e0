#pragma once

#include "delivery/ScreenReadState.h"
#include "delivery/SurroundingContext.h"

#include <QStringList>

// The per-element half of screen-text reading: whether the walk skips an element, its frame, a text reader for
// text-bearing elements and the children to visit next.
namespace FocusContext {

// From "AXChildren" at most this many children, the last ones, are listed.
constexpr qint64 maxListedChildren = 1600;

// Roles that get a text reader (the focused element gets one whatever its role).
const QStringList &textRoles();

SurroundingContext::Content<AxElement> describeNode(ScreenReadState &state, const AxElement &element);

} // namespace FocusContext
