#pragma once

#include "delivery/FocusContext.h"
#include "llm/DictationContext.h"

#include <optional>

namespace DictationContextAbsorb {

constexpr qsizetype fieldTextLimit = 500;
constexpr qsizetype selectedTextLimit = 300;
constexpr qsizetype contextTextBudget = 1200;

// The session's context with what the focus snapshot says about the field and its window. A secure field leaves no
// field, screen or selected text; otherwise the three texts share a budget of 1200 characters, the screen text
// scrubbed into what the field and the selection leave. An absent context stays absent.
std::optional<DictationContext> absorb(const std::optional<DictationContext> &context,
                                       const FocusContext::Snapshot &snapshot);

} // namespace DictationContextAbsorb
