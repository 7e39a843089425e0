#pragma once

#include "agent/tools/MacToolRegistry.h"
#include "platform/Accessibility.h"
#include "platform/AppCatalog.h"
#include "support/Clock.h"
#include "support/SerialQueue.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QPointF>
#include <QRect>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <functional>
#include <mutex>
#include <optional>

class MouseSynthesizer;
class WindowSystem;

// Reads and operates other applications' interfaces for the agent and the voice commands: the element snapshot with
// references that stay stable between snapshots, actions on those references, menu commands by path, the window
// tool, the real mouse click and scroll, and the check before a focused field is emptied. Every answer is a success
// flag and a sentence for the model.
//
// Accessibility work runs on a worker thread of its own (one operation at a time) with a 2 s reply timeout per
// message; the window system, the mouse and the application list are used on the main thread. The coroutines are
// started and awaited on the main thread. The product's own process is never a target.
class AXControl {
public:
    struct AXResult {
        bool ok = false;
        QString message;

        bool operator==(const AXResult &) const = default;
    };

    // One remembered element of a snapshot.
    struct RefEntry {
        AxElement element;
        qint32 pid = 0;
        QDateTime touched; // when a snapshot last rendered it or an action last used it
        bool secure = false;
    };

    struct Dependencies {
        AccessibilityBackend &ax;
        Clock &clock;
        WindowSystem &windows;
        AppCatalog &catalog;
        MouseSynthesizer &mouse;
        // Blocking wait on the worker thread (the pause after a press before looking for its effect).
        std::function<void(Clock::Duration)> sleep;
        qint32 selfPid = 0;
    };

    static constexpr AccessibilityBackend::Timeout messageTimeout{2000};
    static constexpr int maxDepth = 22;
    static constexpr int maxVisited = 8000;
    static constexpr qsizetype maxCollectedLines = 500;
    static constexpr qsizetype maxReturnedLines = 300;
    static constexpr std::chrono::seconds refLifetime{900};
    static constexpr qsizetype maxRefs = 3000;
    static constexpr Clock::Duration pressSettle{300};
    static constexpr Clock::Duration activationSettle{150};
    static constexpr Clock::Duration menuActivationSettle{150};
    static constexpr Clock::Duration windowActivationSettle{120};
    static constexpr Clock::Duration clickMoveGap{60};
    static constexpr Clock::Duration clickButtonGap{40};
    static constexpr Clock::Duration scrollSettle{120};

    static const QString &permissionMessage();
    // Roles that receive references.
    static const QStringList &interactiveRoles();

    explicit AXControl(Dependencies deps);

    // The tool entries menu_click, window_manage, ui_snapshot and ui_action, in that order, for the tool table.
    // The control must outlive them.
    QList<MacToolRegistry::Spec> makeSpecs();

    // The operations. Main thread.
    QCoro::Task<AXResult> uiSnapshot(std::optional<QString> app, std::optional<QString> filter);
    QCoro::Task<AXResult> uiAction(QString ref, QString action, std::optional<QString> value);
    QCoro::Task<AXResult> menuClick(std::optional<QString> app, QStringList path);
    QCoro::Task<AXResult> windowAction(std::optional<QString> app, QString action);
    // ok with the focused element's role (or "可写文本元素") when it is a writable text element.
    QCoro::Task<AXResult> checkClearable();
    // A left click at the point; refused (ok false) where one of our own windows is on top there.
    QCoro::Task<AXResult> clickAt(QPointF point);
    // False for a direction other than up, down, left and right.
    QCoro::Task<bool> scrollAt(QPointF point, QString direction, int lines);

    // The running application by identifier or name (none or empty: the front one); never our own process. Main
    // thread.
    std::optional<RunningApplication> resolveApp(const std::optional<QString> &name);

    // Whether the reference names a secure (password) element; its values are never shown. Any thread.
    bool isSecureRef(const QString &ref) const;

    // The worker halves, synchronous on the calling thread.
    AXResult snapshotNow(const RunningApplication &app, const std::optional<QString> &filter);
    struct ClickRequest {
        QPointF point;
        std::optional<qint32> pid; // the element's application, activated first
    };
    struct ScrollRequest {
        QPointF point;
        QString direction;
        int lines = 0;
    };
    struct ActionStep {
        AXResult result; // the answer, unless a request below is left to the main thread
        std::optional<ClickRequest> click;
        std::optional<ScrollRequest> scroll;
    };
    ActionStep uiActionNow(const QString &ref, const QString &action, const std::optional<QString> &value);
    AXResult menuClickNow(const RunningApplication &app, const QStringList &path);
    AXResult checkClearableNow();

    // Pure rules.
    // Whitespace runs become one space; beyond limit characters the first limit and "…".
    static QString collapseWhitespace(const QString &text, qsizetype limit);
    // Without "…" and "...", trimmed, lower-cased.
    static QString normalizeMenuTitle(const QString &title);
    // The screen that holds the window's centre (else the first) less panels; none without screens.
    static std::optional<QRect> screenVisibleFrame(const std::optional<QRect> &window, const QList<QRect> &screens,
                                                   const std::optional<QRect> &workArea);
    // The frame for a tiling action within the visible frame; none for an action it does not know.
    static std::optional<QRect> tiledFrame(const QString &action, const QRect &visible,
                                           const std::optional<QSize> &currentSize);

    // The reference table, for tests and diagnostics. Any thread.
    qsizetype refCount() const;
    std::optional<RefEntry> refEntry(const QString &ref) const;

private:
    class Reader;
    struct Walk;

    void renderNode(Reader &reader, const AxElement &element, qint32 pid, const QString &path, int depth, Walk &walk);
    void pruneRefs();
    QString referenceFor(const QString &key, const AxElement &element, qint32 pid, bool secure);
    bool isOwnWindowAt(QPoint point);
    QCoro::Task<void> activatePid(qint32 pid, Clock::Duration settle);

    Dependencies m_deps;
    mutable std::mutex m_refLock;
    QHash<QString, RefEntry> m_refTable;
    QHash<QString, QString> m_refKeys;
    quint64 m_refCounter = 0;
    SerialQueue m_queue{QStringLiteral("ax-control")};
};
