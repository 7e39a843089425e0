#pragma once

#include "support/Clock.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

class AppController;

// The input method Qt serves Quillon's own fields with, settled before the application object exists. Where
// QT_IM_MODULE names ibus (as an ibus desktop sets it), the application object's constructor makes Qt's ibus context,
// which connects to ibus's bus and waits for the daemon's answer on the main thread, before anything of Quillon's runs:
// a stopped or hung ibus would hold the whole start (the chords, the icon) for as long as it stands still. So ibus's
// bus is asked first, at the address Qt's context takes, within kAnswerBound; when it does not answer, this run goes
// without Qt's ibus context (Qt's compose context serves Quillon's fields) and says so. An address where nobody listens
// (left by an ibus that crashed) refuses the connection at once: no ibus runs now, and Qt's context is kept, as in any
// Qt program, to take ibus once it starts again. Other programs are not concerned: once the application object exists
// the environment is as it was, so that a program Quillon starts takes ibus as the desktop says.
struct QtInputMethodChoice {
    // A running ibus answers a new client at once, a busy one within a few hundred milliseconds; one that stands
    // still never.
    static constexpr Clock::Duration kAnswerBound{500};
    // What the user is told when typing into one of Quillon's own fields while ibus is left out.
    static inline const QString kLeftOutMessage =
        QStringLiteral("启动时 ibus 输入法没有响应，本次在 Quillon 的窗口中无法使用它；ibus 恢复后重启 Quillon 即可");

    // Whether Qt takes ibus for the module QT_IM_MODULE names.
    static bool takesIbus(const QByteArray &module);
    // Asks ibus's bus where Qt would connect to it, and leaves Qt's ibus context out of this run when the bus keeps it
    // waiting past the bound (QT_IM_MODULE set to Qt's own compose context until restore()). Blocks for the bound at
    // most.
    static QtInputMethodChoice apply(const Clock &clock);
    // Takes back what apply() set. Call it once the application object exists, before other threads start.
    void restore() const;

    // The user's QT_IM_MODULE, set aside for this run: ibus did not answer. None when nothing was set aside.
    std::optional<QByteArray> leftOut;

    // While ibus is left out: tells the user on the HUD, once a field, when they type into one of Quillon's own fields,
    // that ibus serves none of them this run. The HUD is taken only when it shows nothing else.
    class Notice final : public QObject {
    public:
        explicit Notice(AppController &controller);
        ~Notice() override;

    private:
        bool eventFilter(QObject *watched, QEvent *event) override;

        AppController &m_controller;
        // The field told last.
        QPointer<QObject> m_told;
    };
};
