#include "delivery/ScreenReadState.h"

namespace FocusContext {

const QStringList &clippingRoles()
{
    static const QStringList roles{QStringLiteral("AXScrollArea"), QStringLiteral("AXWebArea"),
                                   QStringLiteral("AXWindow")};
    return roles;
}

bool beforeDeadline(const ScreenReadState &state)
{
    return state.clock.elapsed() < state.deadline;
}

void countSkip(ScreenReadState &state, const QString &reason)
{
    ++state.skipReasons[reason];
}

std::optional<AxValue> copyAttribute(ScreenReadState &state, const AxElement &element, const QString &name)
{
    if (!beforeDeadline(state))
        return std::nullopt;
    AxReply reply = state.ax.attribute(element, name, boundedReadTimeout);
    if (!reply.ok()) {
        if (name == AxAttribute::role)
            ++state.axErrorCounts[reply.error];
        return std::nullopt;
    }
    return std::move(reply.value);
}

std::optional<QString> stringValue(const AxValue &value)
{
    if (const auto *text = std::get_if<QString>(&value))
        return *text;
    if (const auto *styled = std::get_if<AxAttributedString>(&value))
        return styled->plain;
    return std::nullopt;
}

std::optional<QString> copyString(ScreenReadState &state, const AxElement &element, const QString &name)
{
    const std::optional<AxValue> value = copyAttribute(state, element, name);
    return value ? stringValue(*value) : std::nullopt;
}

std::optional<QRectF> elementFrame(ScreenReadState &state, const AxElement &element)
{
    const std::optional<AxValue> position = copyAttribute(state, element, AxAttribute::position);
    if (!position)
        return std::nullopt;
    const std::optional<AxValue> size = copyAttribute(state, element, AxAttribute::size);
    if (!size)
        return std::nullopt;
    const auto *origin = std::get_if<QPointF>(&*position);
    const auto *extent = std::get_if<QSizeF>(&*size);
    if (!origin || !extent || !(extent->width() > 0) || !(extent->height() > 0))
        return std::nullopt;
    return QRectF(*origin, *extent);
}

std::optional<AxRange> visibleCharacterRange(ScreenReadState &state, const AxElement &element)
{
    const std::optional<AxValue> value = copyAttribute(state, element, AxAttribute::visibleCharacterRange);
    const auto *range = value ? std::get_if<AxRange>(&*value) : nullptr;
    if (!range || range->location < 0 || range->length < 0)
        return std::nullopt;
    return *range;
}

std::optional<AxElement> elementAttribute(AccessibilityBackend &ax, const AxElement &element, const QString &name)
{
    const AxReply reply = ax.attribute(element, name, elementAttributeTimeout);
    if (const auto *found = reply.as<AxElement>(); found && !found->isNull())
        return *found;
    return std::nullopt;
}

} // namespace FocusContext
