#pragma once

#include "platform/InputMethod.h"
#include "support/Clock.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>
#include <QStringList>

#include <optional>

// fcitx5 and ibus, asked over their own D-Bus interfaces. Neither lets another program touch the input context of
// the focused field (fcitx5 ignores such calls, ibus never answers them), so each is reached where it does listen:
// - fcitx5's controller on the session bus: while its input method is on for the focused field, switching it off
//   commits the composition as typed (its pinyin engine commits what it holds when the method changes), and
//   resume() switches it on again. It cannot say whether anything was being composed, so it is switched off and on
//   around every paste while it is on.
// - ibus's engines on ibus's own bus: the engine that serves the focused field is sent a Return, which a composing
//   engine takes to commit the composition as typed (and answers "handled"), while an idle one leaves it unhandled:
//   nothing reaches the field then. ibus keeps one engine per engine kind and moves it to the field that has the
//   focus, so the Return reaches the focused field only.
// With neither running this costs one question to the session bus, which answers at once that fcitx5 has no owner,
// and a look at ibus's address file. Nothing here starts an input method: no call may activate a bus name.
class FcitxIbusInputMethod final : public InputMethod {
public:
    // How long each question may take: an input method that answers later is taken to be stuck.
    static constexpr Clock::Duration kAnswerTimeout{500};

    explicit FcitxIbusInputMethod(Clock &clock);
    ~FcitxIbusInputMethod() override;

    QCoro::Task<Settled> settleComposition() override;
    void resume() override;

    // Where a running ibus daemon listens, as ibus's own clients find it: IBUS_ADDRESS, else the address file that
    // the daemon of this display keeps in the configuration folder (IBUS_ADDRESS_FILE names another), when the
    // daemon it names still runs. Environment and folders are handed in for tests.
    struct IbusLocation {
        QString ibusAddress;     // IBUS_ADDRESS
        QString ibusAddressFile; // IBUS_ADDRESS_FILE
        QString display;         // DISPLAY
        QString waylandDisplay;  // WAYLAND_DISPLAY
        QString configFolder;    // the XDG configuration folder
        QString machineId;
    };
    static std::optional<QString> ibusAddress(const IbusLocation &where);
    // The file that address comes from, by ibus's rule of names.
    static QString ibusAddressFile(const IbusLocation &where);
    // The engines' object paths under ibus's engine folder in an introspection answer.
    static QStringList engineNodes(const QString &introspection);

private:
    QCoro::Task<Settled> settleFcitx();
    QCoro::Task<Settled> settleIbus();
    // The reply to call, or none when none came within the timeout.
    QCoro::Task<std::optional<QDBusMessage>> ask(QDBusConnection bus, QDBusMessage call);
    std::optional<QDBusConnection> ibusBus();

    Clock &m_clock;
    // fcitx5 was switched off for the paste and waits to be switched on.
    bool m_fcitxSwitchedOff = false;
    // The connection to ibus's bus, by the address it was made to.
    QString m_ibusAddress;
    QString m_ibusConnectionName;
};
