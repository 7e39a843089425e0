#pragma once

#include "delivery/ScreenRects.h"
#include "support/Text.h"

#include <QList>
#include <QRectF>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// The walk that gathers the text a user can see around the focused element. It knows nothing of accessibility
// attributes: a describe callback tells it about each element, and it decides the order of visiting, the clip
// rectangles each element is judged against, when to give up on a branch (reporting why), de-duplication and the
// shared character budget.
namespace SurroundingContext {

// Elements at this depth or deeper are not entered.
constexpr int depthLimit = 60;

template <class Child> struct Content {
    // Text known without a read; taken only when the element is wholly visible and readText is absent.
    std::optional<QString> text;
    // The children to walk, in the element's own order.
    QList<Child> children;
    // The element and its subtree are skipped.
    bool excluded = false;
    std::optional<QRectF> frame;
    // The frame clips what the subtree can show.
    bool clipsChildren = false;
    // The text counts as wholly visible once the frame meets a clip.
    bool hasVisibleTextRange = false;
    // children already lists only visible children.
    bool childrenAreVisible = false;
    // Reads the element's visible text against the clip rectangles.
    std::function<std::optional<QString>(const QList<QRectF> &clips)> readText;
};

// What every level of one walk shares; the caller sets it up and reads it afterwards.
template <class Child> struct Walk {
    // Characters still wanted (may end at -1: each taken text also pays for the line break that joins it).
    qsizetype budget = 1200;
    // Every element entered, in order.
    QList<Child> visited;
    qsizetype maxNodes = 1600;
    // Trimmed texts already taken.
    QSet<QString> seen;
    // The texts taken, in walk order.
    QStringList out;
    // The focused element followed by its ancestors.
    QList<Child> focusPath;
    std::function<bool()> shouldContinue;
    std::function<void(const QString &reason)> onSkip;
    std::function<Content<Child>(const Child &)> describe;
};

// Visits element and its subtree. clips absent: nothing clips the element.
template <class Child>
void collect(const Child &element, int depth, const std::optional<QList<QRectF>> &clips, Walk<Child> &walk)
{
    if (walk.budget < 1)
        return;
    if (!walk.shouldContinue()) {
        walk.onSkip(QStringLiteral("timeBudget"));
        return;
    }
    if (depth >= depthLimit) {
        walk.onSkip(QStringLiteral("depthBudget"));
        return;
    }
    if (walk.visited.size() >= walk.maxNodes) {
        walk.onSkip(QStringLiteral("nodeBudget"));
        return;
    }
    if (walk.visited.contains(element))
        return;
    walk.visited.append(element);

    const Content<Child> c = walk.describe(element);
    if (c.excluded) {
        walk.onSkip(QStringLiteral("excluded"));
        return;
    }

    bool wholeOK = false;
    std::optional<QList<QRectF>> childClips;
    if (!c.frame || !ScreenRects::usable(*c.frame)) {
        if (!clips) {
            wholeOK = true;
        } else if (c.clipsChildren && !c.childrenAreVisible) {
            walk.onSkip(QStringLiteral("missingClipBounds"));
            return;
        } else if (clips->isEmpty()) {
            walk.onSkip(QStringLiteral("emptyViewport"));
            return;
        } else {
            childClips = clips;
        }
    } else if (!clips) {
        wholeOK = true;
    } else {
        if (!ScreenRects::anyIntersects(*clips, *c.frame)) {
            walk.onSkip(QStringLiteral("offscreen"));
            return;
        }
        wholeOK = c.hasVisibleTextRange || ScreenRects::anyContains(*clips, *c.frame);
        if (c.clipsChildren) {
            childClips = ScreenRects::clipped(*clips, *c.frame);
            if (childClips->isEmpty()) {
                walk.onSkip(QStringLiteral("emptyViewport"));
                return;
            }
        } else {
            childClips = clips;
        }
    }

    std::optional<QString> text;
    if (c.readText)
        text = c.readText(childClips.value_or(QList<QRectF>{}));
    else if (wholeOK)
        text = c.text;
    if (text) {
        const QString s = Text::trimmed(*text);
        if (!s.isEmpty() && !walk.seen.contains(s)) {
            walk.seen.insert(s);
            const QString kept = Text::lastGraphemes(s, walk.budget);
            walk.out.append(kept);
            walk.budget -= Text::graphemeCount(kept) + 1;
        }
    }

    // The focused element's own branch first, its siblings alternating around it; elsewhere from the last child.
    const qsizetype count = c.children.size();
    qsizetype onPath = -1;
    for (qsizetype i = 0; i < count && onPath < 0; ++i)
        if (walk.focusPath.contains(c.children[i]))
            onPath = i;
    if (onPath < 0) {
        for (qsizetype i = count - 1; i >= 0; --i)
            collect(c.children[i], depth + 1, childClips, walk);
        return;
    }
    collect(c.children[onPath], depth + 1, childClips, walk);
    for (qsizetype step = 1; onPath - step >= 0 || onPath + step < count; ++step) {
        if (onPath - step >= 0)
            collect(c.children[onPath - step], depth + 1, childClips, walk);
        if (onPath + step < count)
            collect(c.children[onPath + step], depth + 1, childClips, walk);
    }
}

// The index of the walk's root in roles (the focused element's role first, then its ancestors'): for a browser the
// outermost web area on the path, else the first window.
std::optional<qsizetype> root(const QStringList &roles, bool preferWebArea);

} // namespace SurroundingContext
