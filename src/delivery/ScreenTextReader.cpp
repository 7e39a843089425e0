#include "delivery/ScreenTextReader.h"

#include "delivery/ScreenNodeDescription.h"
#include "delivery/ScreenReadState.h"
#include "delivery/ScreenRects.h"
#include "delivery/SurroundingContext.h"
#include "support/Log.h"
#include "support/Text.h"

#include <algorithm>

namespace FocusContext {

namespace {

constexpr int maxFocusPathParents = 30;
constexpr int maxClipWalkSteps = 30;
constexpr qsizetype maxDisplays = 16;
constexpr qsizetype sparseCharacters = 80;
constexpr int maxSparseRetries = 3;
// Characters and elements one collection attempt may take.
constexpr qsizetype characterBudget = 1200;
constexpr qsizetype maxWalkNodes = 1600;

void buildFocusPath(ScreenReadState &state, QStringList &roles)
{
    state.focusPath = {state.focusedElement};
    for (int i = 0; i < maxFocusPathParents; ++i) {
        const AxElement current = state.focusPath.last();
        if (!beforeDeadline(state))
            return;
        const QString role = copyString(state, current, AxAttribute::role).value_or(QString());
        roles.append(role);
        if (role == QLatin1String("AXWindow"))
            return;
        const std::optional<AxValue> value = copyAttribute(state, current, AxAttribute::parent);
        const auto *parent = value ? std::get_if<AxElement>(&*value) : nullptr;
        // A cycle or a parent in another process ends the path: the scope never leaves the focused application.
        if (!parent || parent->isNull() || state.focusPath.contains(*parent) ||
            state.ax.pid(*parent) != std::optional<qint32>(state.targetPID))
            return;
        state.focusPath.append(*parent);
    }
}

// The parts of the window on the displays, cut by every clipping element between the scope and the window.
QList<QRectF> visibleRegions(ScreenReadState &state, const AxElement &window, const QRectF &windowFrame,
                             const QList<QRectF> &displays)
{
    QList<QRectF> regions;
    for (const QRectF &display : displays.first(std::min(displays.size(), maxDisplays)))
        if (const std::optional<QRectF> r = ScreenRects::intersection(display, windowFrame))
            regions.append(*r);

    std::optional<AxElement> element = state.scope;
    for (int i = 0; i < maxClipWalkSteps && element; ++i) {
        if (!beforeDeadline(state))
            break;
        const std::optional<QString> role = copyString(state, *element, AxAttribute::role);
        if (role && clippingRoles().contains(*role))
            if (const std::optional<QRectF> frame = elementFrame(state, *element))
                regions = ScreenRects::clipped(regions, *frame);
        if (*element == window)
            break;
        const std::optional<AxValue> parent = copyAttribute(state, *element, AxAttribute::parent);
        const auto *next = parent ? std::get_if<AxElement>(&*parent) : nullptr;
        element = next && !next->isNull() ? std::optional<AxElement>(*next) : std::nullopt;
    }
    return regions;
}

std::optional<QString> collectionAttempt(ScreenReadState &state, const QList<QRectF> &regions)
{
    SurroundingContext::Walk<AxElement> walk;
    walk.budget = characterBudget;
    walk.maxNodes = maxWalkNodes;
    walk.focusPath = state.focusPath;
    walk.shouldContinue = [&state] { return beforeDeadline(state); };
    walk.onSkip = [&state](const QString &reason) { countSkip(state, reason); };
    walk.describe = [&state](const AxElement &element) { return describeNode(state, element); };
    SurroundingContext::collect(state.scope, 0, std::optional<QList<QRectF>>(regions), walk);
    if (walk.out.isEmpty())
        return std::nullopt;
    return walk.out.join(QLatin1Char('\n'));
}

qsizetype characters(const std::optional<QString> &text)
{
    return text ? Text::graphemeCount(*text) : 0;
}

// Everything between the start and the log lines; scopeLabel names the scope once one was found.
std::optional<QString> read(const Services &services, ScreenReadState &state, QString &scopeLabel)
{
    QStringList roles;
    buildFocusPath(state, roles);

    const std::optional<qsizetype> index = SurroundingContext::root(roles, state.isBrowser);
    if (!index)
        return std::nullopt;
    state.scope = state.focusPath[*index];
    scopeLabel = roles[*index];
    state.scopeIsWebArea = scopeLabel == QLatin1String("AXWebArea");

    const std::optional<AxElement> window = elementAttribute(state.ax, state.focusedElement, AxAttribute::window);
    if (!window)
        return std::nullopt;
    const std::optional<QRectF> windowFrame = elementFrame(state, *window);
    if (!windowFrame)
        return std::nullopt;

    const std::optional<QList<QRectF>> displays = services.displays();
    if (!displays)
        return std::nullopt;
    const QList<QRectF> regions = visibleRegions(state, *window, *windowFrame, *displays);
    if (regions.isEmpty())
        return std::nullopt;

    const std::optional<QString> first = collectionAttempt(state, regions);
    if (!state.sawScrollArea || characters(first) >= sparseCharacters)
        return first;

    // Scrolling content that shows little text may still be filling in: look again a few times.
    std::optional<QString> best = first;
    for (int retry = 0; retry < maxSparseRetries; ++retry) {
        if (state.deadline - state.clock.elapsed() <= sparseRetryMargin)
            break;
        if (services.sleep)
            services.sleep(sparseRetryPause);
        countSkip(state, QStringLiteral("sparseRetry"));
        const std::optional<QString> next = collectionAttempt(state, regions);
        const qsizetype nextCount = characters(next);
        if ((!best && nextCount >= 1) || nextCount > characters(best)) {
            best = next;
            break;
        }
    }
    return best;
}

QString keyText(qint32 code)
{
    return QString::number(code);
}
QString keyText(const QString &reason)
{
    return reason;
}

// "key=count" entries in key order, joined with ",". Reasons may hold text from other applications (their roles),
// so they are never used as a format pattern.
template <class Key> QString tallies(const std::map<Key, int> &map)
{
    QStringList entries;
    for (const auto &[key, count] : map)
        entries.append(keyText(key) + QLatin1Char('=') + QString::number(count));
    return entries.join(QLatin1Char(','));
}

void logRead(const ScreenReadState &state, const QString &scopeLabel)
{
    const auto yesNo = [](bool b) { return b ? QStringLiteral("yes") : QStringLiteral("no"); };
    Log::line(QStringLiteral("[ContextAX] roleReadErrors=%@"), {tallies(state.axErrorCounts)});
    Log::line(QStringLiteral("[ContextAX] skipped=%@"), {tallies(state.skipReasons)});
    const auto number = [](int n) { return QString::number(n); };
    Log::line(QStringLiteral("[ContextAX] scope=%@ browser=%@ visited=%@ excluded=%@ textNodes=%@ readableChars=%@ "
                             "emptyText=%@ timedOut=%@"),
              {scopeLabel, yesNo(state.isBrowser), number(state.visitedCount), number(state.excludedCount),
               number(state.textNodeCount), number(state.readableCharCount), number(state.emptyTextCount),
               yesNo(!beforeDeadline(state))});
}

} // namespace

const QStringList &browserBundleIDs()
{
    static const QStringList ids{
        QStringLiteral("com.apple.Safari"),           QStringLiteral("com.google.Chrome"),
        QStringLiteral("com.google.Chrome.canary"),   QStringLiteral("org.chromium.Chromium"),
        QStringLiteral("com.microsoft.edgemac"),      QStringLiteral("org.mozilla.firefox"),
        QStringLiteral("com.brave.Browser"),          QStringLiteral("com.vivaldi.Vivaldi"),
        QStringLiteral("company.thebrowser.Browser"), QStringLiteral("com.operasoftware.Opera"),
    };
    return ids;
}

std::optional<QString> readScreenText(const Services &services, const AxElement &focusedElement, qint32 targetPID,
                                      const std::optional<QString> &fieldText, std::optional<Clock::Duration> deadline)
{
    ScreenReadState state(services.ax, services.clock);
    state.deadline = std::min(services.clock.elapsed() + screenReadBudget, deadline.value_or(Clock::Duration::max()));
    state.targetPID = targetPID;
    state.focusedElement = focusedElement;
    state.fieldText = fieldText;
    const std::optional<QString> id = services.applicationIdentifier(targetPID);
    state.isBrowser = id && browserBundleIDs().contains(*id);

    QString scopeLabel = QStringLiteral("none");
    const std::optional<QString> text = read(services, state, scopeLabel);
    logRead(state, scopeLabel);
    return text;
}

} // namespace FocusContext
