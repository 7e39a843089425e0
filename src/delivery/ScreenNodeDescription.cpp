#include "delivery/ScreenNodeDescription.h"

#include "delivery/ElementVisibleText.h"
#include "support/Text.h"

namespace FocusContext {

namespace {

using Content = SurroundingContext::Content<AxElement>;

Content excludedContent()
{
    Content c;
    c.excluded = true;
    return c;
}

// Words that mark a password field in its subrole, title, description or placeholder.
bool looksSecret(const QString &descriptor)
{
    return descriptor.contains(QLatin1String("password")) || descriptor.contains(QLatin1String("secure")) ||
           descriptor.contains(QStringLiteral("密码"));
}

QList<AxElement> listedChildren(ScreenReadState &state, const AxElement &element, bool &childrenAreVisible)
{
    childrenAreVisible = false;
    if (const std::optional<AxValue> visible = copyAttribute(state, element, AxAttribute::visibleChildren)) {
        const auto *list = std::get_if<QList<AxElement>>(&*visible);
        if (list && !list->isEmpty()) {
            childrenAreVisible = true;
            return *list;
        }
    }
    QList<AxElement> children;
    if (beforeDeadline(state)) {
        const AxReply countReply = state.ax.attributeValueCount(element, AxAttribute::children, boundedReadTimeout);
        const qint64 *count = countReply.as<qint64>();
        if (count && *count >= 1 && beforeDeadline(state)) {
            const qint64 take = std::min(*count, maxListedChildren);
            const AxReply slice =
                state.ax.attributeValues(element, AxAttribute::children, *count - take, take, boundedReadTimeout);
            if (const auto *list = slice.as<QList<AxElement>>())
                children = *list;
            // The branch towards the focused element is walked even when it lies outside the listed slice.
            const qsizetype onPath = state.focusPath.indexOf(element);
            if (onPath >= 1 && !children.contains(state.focusPath[onPath - 1]))
                children.append(state.focusPath[onPath - 1]);
        }
    }
    return children;
}

} // namespace

const QStringList &textRoles()
{
    static const QStringList roles{QStringLiteral("AXStaticText"), QStringLiteral("AXTextArea"),
                                   QStringLiteral("AXTextField"),  QStringLiteral("AXHeading"),
                                   QStringLiteral("AXLink"),       QStringLiteral("AXGroup")};
    return roles;
}

SurroundingContext::Content<AxElement> describeNode(ScreenReadState &state, const AxElement &element)
{
    ++state.visitedCount;
    if (!beforeDeadline(state))
        return excludedContent();
    const std::optional<qint32> pid = state.ax.pid(element);
    if (!pid)
        return excludedContent();
    const std::optional<QString> role = copyString(state, element, AxAttribute::role);
    if (!role || *role == QLatin1String("AXApplication") ||
        (*role == QLatin1String("AXWindow") && !(element == state.scope)))
        return excludedContent();
    if (*pid != state.targetPID)
        countSkip(state, QStringLiteral("remoteProcessNodes"));
    if (*role == QLatin1String("AXScrollArea"))
        state.sawScrollArea = true;

    QStringList parts;
    for (const QString &name :
         {AxAttribute::subrole, AxAttribute::title, AxAttribute::description, AxAttribute::placeholderValue})
        parts.append(copyString(state, element, name).value_or(QString()));
    const QString descriptor = Text::lowercased(parts.join(QLatin1Char(' ')));
    if (*role == QLatin1String("AXSecureTextField") || looksSecret(descriptor)) {
        ++state.excludedCount;
        return excludedContent();
    }
    if (const std::optional<AxValue> hidden = copyAttribute(state, element, AxAttribute::hidden)) {
        if (const bool *flag = std::get_if<bool>(&*hidden); flag && *flag) {
            ++state.excludedCount;
            return excludedContent();
        }
    }
    // In a browser read from its window, only the page that holds the focus is read, not the other tabs' pages.
    if (state.isBrowser && *role == QLatin1String("AXWebArea") && !state.scopeIsWebArea &&
        !state.focusPath.contains(element))
        return excludedContent();

    Content c;
    c.frame = elementFrame(state, element);
    const bool isFocused = element == state.focusedElement;
    if (isFocused || textRoles().contains(*role)) {
        c.readText = [&state, element, role = *role, frame = c.frame, isFocused](const QList<QRectF> &clips) {
            return visibleText(state, element, role, frame, isFocused, clips);
        };
    }
    c.clipsChildren = clippingRoles().contains(*role);
    c.children = listedChildren(state, element, c.childrenAreVisible);
    return c;
}

} // namespace FocusContext
