#include "delivery/DictationContextAbsorb.h"

#include "delivery/ScreenTextScrubber.h"
#include "support/Text.h"

namespace DictationContextAbsorb {

namespace {

std::optional<QString> first(const std::optional<QString> &text, qsizetype n)
{
    return text ? std::optional<QString>(Text::firstGraphemes(*text, n)) : std::nullopt;
}

qsizetype absorbedCharacters(const std::optional<QString> &text)
{
    return text ? Text::graphemeCount(*text) : 0;
}

} // namespace

std::optional<DictationContext> absorb(const std::optional<DictationContext> &context,
                                       const FocusContext::Snapshot &snapshot)
{
    if (!context)
        return std::nullopt;
    DictationContext c = *context;
    c.windowTitle = snapshot.windowTitle;
    if (snapshot.targetPID)
        c.targetPID = snapshot.targetPID;
    c.fieldRole = snapshot.role ? snapshot.role : snapshot.subrole;
    c.fieldLabel = snapshot.label;
    c.fieldPlaceholder = snapshot.placeholder;
    c.fieldIdentifier = snapshot.identifier;
    c.selectionLocation = snapshot.selectionLocation;
    c.selectionLength = snapshot.selectionLength;
    c.isSecureField = snapshot.isSecure;
    if (snapshot.isSecure) {
        c.fieldText.reset();
        c.screenText.reset();
        c.selectedText.reset();
        return c;
    }
    c.fieldText = first(snapshot.fieldText, fieldTextLimit);
    c.selectedText = first(snapshot.selectedText, selectedTextLimit);
    const qsizetype rest = contextTextBudget - absorbedCharacters(c.fieldText) - absorbedCharacters(c.selectedText);
    c.screenText = ScreenTextScrubber::clean(snapshot.screenText, rest, rest);
    return c;
}

} // namespace DictationContextAbsorb
