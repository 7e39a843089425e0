#include "delivery/FocusContext.h"

#include "delivery/ScreenReadState.h"
#include "support/Text.h"

namespace FocusContext {

namespace {

// An empty text counts as absent.
std::optional<QString> nonEmpty(std::optional<QString> text)
{
    if (text && text->isEmpty())
        return std::nullopt;
    return text;
}

std::optional<QString> handedOn(const std::optional<QString> &text)
{
    return text ? nonEmpty(withoutObjectReplacements(*text)) : std::nullopt;
}

bool isSecureField(const Snapshot &s)
{
    if (s.role == QLatin1String("AXSecureTextField"))
        return true;
    if (s.subrole && (Text::caseInsensitiveContains(*s.subrole, QStringLiteral("secure")) ||
                      Text::caseInsensitiveContains(*s.subrole, QStringLiteral("password"))))
        return true;
    QStringList hints;
    for (const std::optional<QString> &part : {s.label, s.placeholder})
        if (part)
            hints.append(Text::lowercased(*part));
    const QString hint = hints.join(QLatin1Char(' '));
    return hint.contains(QLatin1String("password")) || hint.contains(QStringLiteral("密码"));
}

} // namespace

const QStringList &excludedAppWords()
{
    static const QStringList words{QStringLiteral("terminal"), QStringLiteral("iterm"),     QStringLiteral("ghostty"),
                                   QStringLiteral("warp"),     QStringLiteral("1password"), QStringLiteral("bitwarden"),
                                   QStringLiteral("keepass")};
    return words;
}

const QStringList &plainTextRoles()
{
    static const QStringList roles{QStringLiteral("AXTextField"), QStringLiteral("AXTextArea"),
                                   QStringLiteral("AXComboBox")};
    return roles;
}

QString withoutObjectReplacements(const QString &text)
{
    QString out = text;
    out.remove(QChar(0xFFFC));
    return out;
}

std::optional<QString> stringAttribute(AccessibilityBackend &ax, const AxElement &element, const QString &name)
{
    const AxReply reply = ax.attribute(element, name, focusTimeout);
    const QString *text = reply.as<QString>();
    if (!text || text->isEmpty())
        return std::nullopt;
    return Text::firstGraphemes(*text, attributeCharacterLimit);
}

std::optional<QString> valueText(AccessibilityBackend &ax, const AxElement &element)
{
    const AxReply reply = ax.attribute(element, AxAttribute::value, focusTimeout);
    if (!reply.ok())
        return std::nullopt;
    return stringValue(reply.value);
}

std::optional<AxRange> selectedRange(AccessibilityBackend &ax, const AxElement &element)
{
    const AxReply reply = ax.attribute(element, AxAttribute::selectedTextRange, focusTimeout);
    if (const AxRange *range = reply.as<AxRange>())
        return *range;
    return std::nullopt;
}

std::optional<std::pair<AxElement, qint32>> focusedElement(AccessibilityBackend &ax)
{
    return searchFocusedElement(ax, focusTimeout).focused;
}

AxFocusSearch searchFocusedElement(AccessibilityBackend &ax, AccessibilityBackend::Timeout timeout)
{
    if (!ax.isTrusted())
        return {};
    AxFocusSearch search = ax.searchFocusedElement(timeout);
    if (search.focused && (search.focused->first.isNull() || search.focused->second == 0))
        search.focused.reset();
    return search;
}

QString fieldWindow(const QString &value, qint64 caret, bool caretRead)
{
    const qint64 length = value.size();
    if (length < 601)
        return value;
    if (!caretRead || caret <= 0)
        caret = length;
    const qint64 c = std::min(length, std::max<qint64>(caret, 0));
    const qint64 start = std::max<qint64>(c - 400, 0);
    const qint64 end = std::min(c + 100, length);
    return value.mid(start, end - start);
}

Snapshot snapshot(const Services &services, const AxElement &element, qint32 pid,
                  std::optional<Clock::Duration> deadline)
{
    AccessibilityBackend &ax = services.ax;
    Snapshot s;
    s.role = stringAttribute(ax, element, AxAttribute::role);
    s.subrole = stringAttribute(ax, element, AxAttribute::subrole);
    s.label = stringAttribute(ax, element, AxAttribute::title);
    if (!s.label)
        s.label = stringAttribute(ax, element, AxAttribute::description);
    s.placeholder = stringAttribute(ax, element, AxAttribute::placeholderValue);
    s.identifier = stringAttribute(ax, element, AxAttribute::identifier);

    s.isSecure = isSecureField(s);
    if (!s.isSecure) {
        const std::optional<AxRange> range = selectedRange(ax, element);
        const std::optional<QString> selected = stringAttribute(ax, element, AxAttribute::selectedText);
        const std::optional<QString> value = valueText(ax, element);
        std::optional<QString> windowed;
        if (value && !value->isEmpty())
            windowed = fieldWindow(*value, range ? range->location : 0, range.has_value());
        // Offsets are taken on the text as the application reports it; what is handed on loses the placeholders of
        // embedded objects only afterwards.
        const std::optional<QString> screen = readScreenText(services, element, pid, windowed, deadline);
        s.fieldText = handedOn(windowed);
        s.screenText = handedOn(screen);
        s.selectedText = handedOn(selected);
        if (range) {
            s.selectionLocation = range->location;
            s.selectionLength = range->length;
        }
    }

    if (const std::optional<AxElement> window = elementAttribute(ax, element, AxAttribute::window))
        if (const std::optional<QString> title = stringAttribute(ax, *window, AxAttribute::title))
            s.windowTitle = Text::firstGraphemes(*title, windowTitleCharacterLimit);
    s.targetPID = pid;
    return s;
}

bool isExcludedApp(const Services &services, qint32 pid)
{
    const std::optional<QString> id = services.applicationIdentifier(pid);
    const QString lowered = Text::lowercased(id.value_or(QString()));
    for (const QString &word : excludedAppWords())
        if (lowered.contains(word))
            return true;
    return false;
}

bool isPlainTextField(AccessibilityBackend &ax, const AxElement &element)
{
    const std::optional<QString> role = stringAttribute(ax, element, AxAttribute::role);
    if (!role || !plainTextRoles().contains(*role))
        return false;
    QStringList parts;
    for (const QString &name :
         {AxAttribute::subrole, AxAttribute::title, AxAttribute::description, AxAttribute::placeholderValue})
        if (const std::optional<QString> part = stringAttribute(ax, element, name))
            parts.append(*part);
    const QString joined = Text::lowercased(parts.join(QLatin1Char(' ')));
    return !joined.contains(QLatin1String("secure")) && !joined.contains(QLatin1String("password")) &&
           !joined.contains(QStringLiteral("密码"));
}

std::optional<EditTarget> editTarget(const Services &services, qint32 selfPid)
{
    // Linux has no system-wide secure keyboard entry to test first.
    const auto focused = focusedElement(services.ax);
    if (!focused)
        return std::nullopt;
    const auto &[element, pid] = *focused;
    if (isExcludedApp(services, pid) || pid == selfPid || !isPlainTextField(services.ax, element))
        return std::nullopt;
    const std::optional<AxRange> range = selectedRange(services.ax, element);
    if (!range)
        return std::nullopt;
    const std::optional<QString> value = valueText(services.ax, element);
    if (!value)
        return std::nullopt;
    const qint64 length = value->size();
    if (length > editTargetMaxUnits || range->location < 0 || range->length < 0 ||
        range->location + range->length > length)
        return std::nullopt;
    return EditTarget{element, pid, *value, *range};
}

} // namespace FocusContext
