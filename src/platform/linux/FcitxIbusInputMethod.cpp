#include "platform/linux/FcitxIbusInputMethod.h"

#include "platform/linux/IbusEngines.h"
#include "support/FileUtil.h"
#include "support/Log.h"
#include "support/OneShot.h"
#include "support/TaskHandle.h"
#include "support/ThreadContext.h"

#include <QDBusArgument>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QDir>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QXmlStreamReader>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <signal.h>
#include <thread>
#include <utility>

namespace {

const QString kFcitxService = QStringLiteral("org.fcitx.Fcitx5");
const QString kFcitxController = QStringLiteral("/controller");
const QString kFcitxControllerInterface = QStringLiteral("org.fcitx.Fcitx.Controller1");
// State(): 0 no input context, 1 input method off, 2 on.
constexpr int kFcitxActive = 2;

// The address file is a few lines.
constexpr qint64 kAddressFileLimit = 4096;

QDBusMessage fcitxCall(const QString &method)
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(kFcitxService, kFcitxController, kFcitxControllerInterface, method);
    // The session bus would start fcitx5 for a call to its name.
    call.setAutoStartService(false);
    return call;
}

// The bus's own answer that nobody owns the name called: that program does not run.
bool isNoOwnerAnswer(const QDBusMessage &reply)
{
    return reply.type() == QDBusMessage::ErrorMessage &&
           (reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
            reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner"));
}

bool processRuns(qint64 pid)
{
    // A number past what a process id holds would be cut short into another process (1, or 0: our own group).
    return pid > 0 && pid <= std::numeric_limits<pid_t>::max() && (::kill(pid_t(pid), 0) == 0 || errno == EPERM);
}

QString firstLine(const QString &path)
{
    const FileUtil::BoundedRead read = FileUtil::readRegularFile(path, kAddressFileLimit);
    return read.state == FileUtil::BoundedRead::State::read
               ? QString::fromUtf8(read.bytes).section(u'\n', 0, 0).trimmed()
               : QString();
}

QString machineId()
{
    for (const QString &path : {QStringLiteral("/var/lib/dbus/machine-id"), QStringLiteral("/etc/machine-id")})
        if (const QString id = firstLine(path); !id.isEmpty())
            return id;
    return {};
}

} // namespace

FcitxIbusInputMethod::FcitxIbusInputMethod(Clock &clock)
    : m_clock(clock)
{}

FcitxIbusInputMethod::~FcitxIbusInputMethod()
{
    *m_alive = false;
    for (const std::weak_ptr<std::atomic<bool>> &running : m_ibusConversations)
        if (const std::shared_ptr<std::atomic<bool>> cancelled = running.lock())
            cancelled->store(true);
}

QCoro::Task<InputMethod::Settling> FcitxIbusInputMethod::settleComposition()
{
    const std::shared_ptr<bool> alive = m_alive;
    // Both at once, under one bound: the tasks run up to their first question as they are made.
    const Clock::Duration deadline = m_clock.elapsed() + kSettleBound;
    // Where ibus serves the field, the paste's keys pass through it: the watch of them is set up beside the settling,
    // to be in place before they go.
    if (const std::optional<QString> address = ibusAddress(ibusLocationFromEnvironment());
        address && (!m_ibusKeys || m_ibusKeys->ended()) && m_ibusKeysAsking == 0)
        m_ibusKeys = std::make_unique<IbusKeyMonitor>(address->toUtf8(), m_clock);
    QCoro::Task<FcitxSettling> fcitxAsked = settleFcitx(deadline);
    QCoro::Task<std::pair<Settled, bool>> ibusAsked = settleIbus(deadline);
    const FcitxSettling fcitx = co_await std::move(fcitxAsked);
    const auto [ibus, ibusRuns] = co_await std::move(ibusAsked);
    // ibus stays on only where it serves the field. A field fcitx5 has the focus in passes its keys to fcitx5, which
    // is switched off for the paste (or was off): nothing composed there can take them, whatever ibus does elsewhere.
    const bool staysOn = ibusRuns && !fcitx.focused;
    const quint64 switched = fcitx.settling.switched;
    const bool unanswered = fcitx.settling.settled == Settled::unanswered || ibus == Settled::unanswered;
    if (unanswered && m_ibusKeys) {
        // No paste follows this settling; one before it may still ask about its keys.
        keepIbusKeyWatch();
    } else if (staysOn && m_ibusKeys) {
        if (!co_await m_ibusKeys->awaitWatching(deadline))
            Log::write(QStringLiteral("[InputMethod] 无法在 ibus 的总线上看到粘贴键, 不知道 ibus 何时处理完它们"));
        if (!*alive)
            co_return Settling{Settled::unanswered, switched, staysOn};
        if (m_ibusKeys) {
            m_ibusKeys->pasteComing();
            keepIbusKeyWatch();
        }
    } else if (m_ibusKeysAsking == 0) {
        // ibus does not serve the field: its keys say nothing of this paste's.
        m_ibusKeys.reset();
    }
    if (unanswered) {
        Log::write(QStringLiteral("[InputMethod] 输入法没有及时回答, 不粘贴"));
        co_return Settling{Settled::unanswered, switched, staysOn};
    }
    if (fcitx.settling.settled == Settled::committed || ibus == Settled::committed)
        co_return Settling{Settled::committed, switched, staysOn};
    co_return Settling{Settled::clear, switched, staysOn};
}

QCoro::Task<InputMethod::KeysHandled> FcitxIbusInputMethod::awaitHandled(Clock::Duration within)
{
    const std::shared_ptr<bool> alive = m_alive;
    const Clock::Duration deadline = m_clock.elapsed() + within;
    const QDBusConnection session = QDBusConnection::sessionBus();
    // Without the session bus nothing tells whether fcitx5 runs (its XIM side needs no bus): it may stand between.
    bool fcitxRuns = true;
    if (session.isConnected()) {
        // Any answer will do, the bus's own that nobody owns the name included: nothing of fcitx5's holds a key then.
        const std::optional<QDBusMessage> state = co_await ask(session, fcitxCall(QStringLiteral("State")), deadline);
        if (!*alive || !state)
            co_return KeysHandled::unknown;
        fcitxRuns = !isNoOwnerAnswer(*state);
    }
    // No settling found ibus serving the field since the last question: the keys did not pass through it.
    if (!m_ibusKeys)
        co_return fcitxRuns ? KeysHandled::handled : KeysHandled::noneBetween;
    ++m_ibusKeysAsking;
    const quint64 kept = ++m_ibusKeysKept;
    const bool handled =
        co_await m_ibusKeys->awaitPasteHandled(std::max(deadline - m_clock.elapsed(), Clock::Duration(0)));
    if (!*alive)
        co_return KeysHandled::unknown;
    --m_ibusKeysAsking;
    // The watch ends with its question, unless a settling for a later paste kept it meanwhile.
    endIbusKeyWatchUnlessKept(kept);
    if (!handled)
        Log::write(QStringLiteral("[InputMethod] 不知道 ibus 是否已处理粘贴键"));
    co_return handled ? KeysHandled::handled : KeysHandled::unknown;
}

void FcitxIbusInputMethod::keepIbusKeyWatch()
{
    const quint64 kept = ++m_ibusKeysKept;
    // A paste given up, or sent into a window that cannot be asked, asks nothing: the watch ends after its bound.
    m_clock.schedule(kKeyWatch, [this, alive = m_alive, kept] {
        if (*alive)
            endIbusKeyWatchUnlessKept(kept);
    });
}

void FcitxIbusInputMethod::endIbusKeyWatchUnlessKept(quint64 kept)
{
    if (kept == m_ibusKeysKept && m_ibusKeysAsking == 0)
        m_ibusKeys.reset();
}

void FcitxIbusInputMethod::resume(quint64 switched)
{
    const auto found = m_switchedOff.find(switched);
    if (found == m_switchedOff.end())
        return;
    FcitxSwitch off = std::move(found->second);
    m_switchedOff.erase(found);
    // The switch-back belongs to no paste: it outlives the one that asked for it, and ends when this goes. One state
    // shared by every field: the field the user is in now had it too, and gets it back at once.
    TaskHandle::start([this, alive = m_alive, off](CancelToken) -> QCoro::Task<void> {
        if (!*alive)
            co_return;
        if (off.sharing == FcitxSharing::all)
            co_await switchOnUnlessChosen(off);
        else
            co_await switchOnWhenFocused(off);
    });
}

QCoro::Task<FcitxIbusInputMethod::FcitxSettling> FcitxIbusInputMethod::settleFcitx(Clock::Duration deadline)
{
    const std::shared_ptr<bool> alive = m_alive;
    const QDBusConnection session = QDBusConnection::sessionBus();
    if (!session.isConnected())
        co_return FcitxSettling{};
    // The field fcitx5 serves now, by fcitx5's own name for it: its switches act on that one.
    const std::optional<QDBusMessage> contexts =
        co_await ask(session, fcitxCall(QStringLiteral("DebugInfo")), deadline);
    if (!*alive || !contexts)
        co_return FcitxSettling{Settling{Settled::unanswered}};
    // An error is the bus's answer that nobody owns the name (fcitx5 does not run) or that its owner went away.
    if (contexts->type() != QDBusMessage::ReplyMessage)
        co_return FcitxSettling{};
    const std::optional<FcitxContexts> seen = fcitxContexts(contexts->arguments().value(0).toString());
    // Without its list the field to switch back cannot be named, nor whether a composition is open: the paste is
    // given up and the text kept, as with an input method that does not answer.
    if (!seen) {
        Log::write(QStringLiteral("[InputMethod] 读不懂 fcitx5 的 DebugInfo 回答, 不知道哪个输入框在组字, 不粘贴"));
        co_return FcitxSettling{Settling{Settled::unanswered}};
    }
    // No field of fcitx5's has the focus: the paste's keys do not pass through it.
    if (!seen->focused)
        co_return FcitxSettling{};
    const std::optional<QDBusMessage> state = co_await ask(session, fcitxCall(QStringLiteral("State")), deadline);
    if (!*alive || !state)
        co_return FcitxSettling{Settling{Settled::unanswered}, true};
    if (state->type() != QDBusMessage::ReplyMessage || state->arguments().value(0).toInt() != kFcitxActive)
        co_return FcitxSettling{Settling{}, true};
    // Whether the state switched off is the field's own or shared with others, which then get it back too.
    const std::optional<QDBusMessage> config = co_await ask(
        session, fcitxCall(QStringLiteral("GetConfig")) << QStringLiteral("fcitx://config/global"), deadline);
    if (!*alive || !config)
        co_return FcitxSettling{Settling{Settled::unanswered}, true};
    std::optional<FcitxSharing> sharing;
    if (config->type() == QDBusMessage::ReplyMessage)
        sharing = fcitxSharing(*config);
    if (!sharing)
        Log::write(QStringLiteral("[InputMethod] 读不到 fcitx5 的共享输入状态设置, 按各输入框各自的状态处理"));
    // Switched off even when the switch is not answered in time: it may still take effect, and resume() undoes it.
    const quint64 switched = ++m_lastSwitch;
    m_switchedOff.emplace(
        switched, FcitxSwitch{*seen->focused, seen->programOf(*seen->focused), sharing.value_or(FcitxSharing::none)});
    const std::optional<QDBusMessage> off = co_await ask(session, fcitxCall(QStringLiteral("Deactivate")), deadline);
    if (!off)
        co_return FcitxSettling{Settling{Settled::unanswered, switched}, true};
    // Gone while asked: nothing of it holds a composition any more.
    if (off->type() != QDBusMessage::ReplyMessage)
        co_return FcitxSettling{Settling{Settled::clear, switched}, true};
    // What the switch-off left, for the switch-back to tell a choice the user makes meanwhile from it.
    const auto [inputMethodOff, groupOff] = co_await fcitxChoice(deadline);
    if (!*alive)
        co_return FcitxSettling{Settling{Settled::committed, switched}, true};
    if (const auto found = m_switchedOff.find(switched); found != m_switchedOff.end()) {
        found->second.inputMethodOff = inputMethodOff;
        found->second.groupOff = groupOff;
    }
    co_return FcitxSettling{Settling{Settled::committed, switched}, true};
}

QCoro::Task<void> FcitxIbusInputMethod::switchOnWhenFocused(FcitxSwitch switched)
{
    const std::shared_ptr<bool> alive = m_alive;
    const QDBusConnection session = QDBusConnection::sessionBus();
    const Clock::Duration givenUp = m_clock.elapsed() + kReturnWait;
    // The fields that share the state switched off: the one input context, or every one of its program.
    const auto sharesIt = [&switched](const FcitxContexts &seen, const QString &context) {
        return switched.sharing == FcitxSharing::program ? seen.programOf(context) == switched.program
                                                         : context == switched.context;
    };
    for (;;) {
        const std::optional<QDBusMessage> contexts =
            co_await ask(session, fcitxCall(QStringLiteral("DebugInfo")), m_clock.elapsed() + kSettleBound);
        if (!*alive)
            co_return;
        // A stalled fcitx5 is asked again; one that went away took the field's state with it.
        if (contexts) {
            if (contexts->type() != QDBusMessage::ReplyMessage)
                co_return;
            const std::optional<FcitxContexts> seen = fcitxContexts(contexts->arguments().value(0).toString());
            if (!seen) {
                Log::write(
                    QStringLiteral("[InputMethod] 读不懂 fcitx5 的 DebugInfo 回答, 粘贴时关掉的输入法留给用户打开"));
                co_return;
            }
            if (std::none_of(seen->all.cbegin(), seen->all.cend(),
                             [&](const QString &context) { return sharesIt(*seen, context); }))
                co_return;
            if (seen->focused && sharesIt(*seen, *seen->focused)) {
                co_await switchOnUnlessChosen(switched);
                co_return;
            }
        }
        if (m_clock.elapsed() >= givenUp) {
            Log::write(QStringLiteral("[InputMethod] 粘贴时离开的窗口没有回来, 它的输入法留给用户打开"));
            co_return;
        }
        co_await m_clock.sleep(kReturnPoll);
        if (!*alive)
            co_return;
    }
}

QCoro::Task<std::pair<std::optional<QString>, std::optional<QString>>>
FcitxIbusInputMethod::fcitxChoice(Clock::Duration deadline)
{
    const QDBusConnection session = QDBusConnection::sessionBus();
    QCoro::Task<std::optional<QDBusMessage>> askedMethod =
        ask(session, fcitxCall(QStringLiteral("CurrentInputMethod")), deadline);
    QCoro::Task<std::optional<QDBusMessage>> askedGroup =
        ask(session, fcitxCall(QStringLiteral("CurrentInputMethodGroup")), deadline);
    const std::optional<QDBusMessage> method = co_await std::move(askedMethod);
    const std::optional<QDBusMessage> group = co_await std::move(askedGroup);
    const auto text = [](const std::optional<QDBusMessage> &reply) -> std::optional<QString> {
        if (!reply || reply->type() != QDBusMessage::ReplyMessage || reply->arguments().size() != 1 ||
            reply->arguments().constFirst().metaType() != QMetaType::fromType<QString>())
            return std::nullopt;
        return reply->arguments().constFirst().toString();
    };
    co_return std::pair(text(method), text(group));
}

QCoro::Task<void> FcitxIbusInputMethod::switchOnUnlessChosen(FcitxSwitch switched)
{
    const std::shared_ptr<bool> alive = m_alive;
    const QDBusConnection session = QDBusConnection::sessionBus();
    const Clock::Duration deadline = m_clock.elapsed() + kSettleBound;
    QCoro::Task<std::optional<QDBusMessage>> askedState = ask(session, fcitxCall(QStringLiteral("State")), deadline);
    QCoro::Task<std::pair<std::optional<QString>, std::optional<QString>>> askedChoice = fcitxChoice(deadline);
    const std::optional<QDBusMessage> state = co_await std::move(askedState);
    const auto [inputMethod, group] = co_await std::move(askedChoice);
    if (!*alive)
        co_return;
    // Not off any more: the user switched it on, or fcitx5 went away with its state. A stalled one is switched on
    // as before: nothing tells what the user chose.
    if (state && (state->type() != QDBusMessage::ReplyMessage || state->arguments().value(0).toInt() == kFcitxActive))
        co_return;
    // Off, but in another input method or group than the switch-off left: the user's choice stands.
    if (state && ((switched.inputMethodOff && inputMethod && inputMethod != switched.inputMethodOff) ||
                  (switched.groupOff && group && group != switched.groupOff))) {
        Log::line(QStringLiteral("[InputMethod] 粘贴期间用户选了 %@ (%@), 不再打开 fcitx5"),
                  {inputMethod.value_or(QStringLiteral("?")), group.value_or(QStringLiteral("?"))});
        co_return;
    }
    session.send(fcitxCall(QStringLiteral("Activate")));
}

QCoro::Task<std::pair<InputMethod::Settled, bool>> FcitxIbusInputMethod::settleIbus(Clock::Duration deadline)
{
    const std::optional<QString> address = ibusAddress(ibusLocationFromEnvironment());
    if (!address)
        co_return std::pair(Settled::clear, false);

    // The watch of the last settling ends with this one: its finding is taken below.
    for (const std::weak_ptr<std::atomic<bool>> &running : m_ibusConversations)
        if (const std::shared_ptr<std::atomic<bool>> earlier = running.lock())
            earlier->store(true);
    const auto cancelled = std::make_shared<std::atomic<bool>>(false);
    std::erase_if(m_ibusConversations,
                  [](const std::weak_ptr<std::atomic<bool>> &running) { return running.expired(); });
    m_ibusConversations.push_back(cancelled);
    OneShot<IbusEngines::Outcome> answer;
    // The thread keeps what it uses, and is never waited for: it ends within a turn of a cancel, whatever ibus does
    // (stands still before taking the connection, or after). After its answer it watches the paste's keys until the
    // next settling, or kEntryWatch, ends it.
    std::thread([address = address->toUtf8(), cancelled, answer, ended = m_ibusEntryEnded, main = threadContext()] {
        IbusEngines::commitCompositions(
            address, *cancelled,
            [&](IbusEngines::Outcome outcome) { postTo(main, [answer, outcome] { answer.resume(outcome); }); },
            [&] {
                ended->store(true);
                postTo(main, [] {
                    Log::write(QStringLiteral("[InputMethod] ibus 的 Unicode/表情输入拿走了粘贴键, 已按回车结束它"));
                });
            });
    }).detach();
    const TimerHandle timeout = m_clock.schedule(std::max(deadline - m_clock.elapsed(), Clock::Duration(0)),
                                                 [answer] { answer.resume(IbusEngines::Outcome::cancelled); });
    const IbusEngines::Outcome outcome = co_await answer.wait();
    timeout.cancel();
    if (outcome == IbusEngines::Outcome::cancelled)
        cancelled->store(true);
    else
        m_clock.schedule(kEntryWatch, [cancelled] { cancelled->store(true); });
    // An entry that took the last paste's keys was ended: what it held is in the field, and the keys may go again.
    if (outcome != IbusEngines::Outcome::cancelled && m_ibusEntryEnded->exchange(false))
        co_return std::pair(Settled::committed, true);
    switch (outcome) {
    case IbusEngines::Outcome::committed:
        co_return std::pair(Settled::committed, true);
    case IbusEngines::Outcome::clear:
        co_return std::pair(Settled::clear, true);
    case IbusEngines::Outcome::cancelled:
        co_return std::pair(Settled::unanswered, true);
    case IbusEngines::Outcome::gone:
        break;
    }
    co_return std::pair(Settled::clear, false);
}

QCoro::Task<std::optional<QDBusMessage>> FcitxIbusInputMethod::ask(QDBusConnection bus, QDBusMessage call,
                                                                   Clock::Duration deadline)
{
    OneShot<std::optional<QDBusMessage>> answer;
    // Qt's own timeout only cleans up after ours.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, int(kSettleBound.count()) * 2));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [answer](QDBusPendingCallWatcher *done) {
        done->deleteLater();
        answer.resume(done->reply());
    });
    const TimerHandle timeout = m_clock.schedule(std::max(deadline - m_clock.elapsed(), Clock::Duration(0)),
                                                 [answer] { answer.resume(std::nullopt); });
    std::optional<QDBusMessage> reply = co_await answer.wait();
    timeout.cancel();
    co_return reply;
}

QString FcitxIbusInputMethod::FcitxContexts::programOf(const QString &context) const
{
    return programs.value(all.indexOf(context));
}

std::optional<FcitxIbusInputMethod::FcitxContexts> FcitxIbusInputMethod::fcitxContexts(const QString &debugInfo)
{
    // The answer's lines: "Group [<display>] has <n> InputContext(s)", followed by its n input contexts; then "Input
    // Context without group", followed by the rest. One line per input context:
    // "  IC [<hex id>] program:<name> frontend:<name> cap:<hex> focus:<0|1>" (a program's name may hold spaces).
    static const QRegularExpression group(QStringLiteral(R"(^Group \[[^\]]*\] has (\d{1,6}) InputContext\(s\)$)"));
    static const QRegularExpression context(QStringLiteral(
        R"(^  IC \[([0-9a-fA-F]{1,64})\] program:(.*) frontend:\S* cap:[0-9a-fA-F]{1,16} focus:([01])$)"));
    static const QString withoutGroup = QStringLiteral("Input Context without group");
    // A line for each of a desktop's input contexts is a few kilobytes; a dump far beyond that is not one.
    constexpr qsizetype kDebugInfoLimit = 1 << 20;
    if (debugInfo.size() > kDebugInfoLimit)
        return std::nullopt;
    FcitxContexts found;
    int focused = 0;
    bool listed = false;
    // The input contexts the current group still has to list; none after the line of those without one.
    std::optional<int> owed;
    for (QString line : debugInfo.split(u'\n')) {
        if (line.endsWith(u'\r'))
            line.chop(1);
        if (line.isEmpty())
            continue;
        if (const QRegularExpressionMatch match = context.match(line); match.hasMatch()) {
            if (owed && (*owed)-- == 0)
                return std::nullopt;
            if (!listed && !owed)
                return std::nullopt;
            found.all.append(match.captured(1).toLower());
            found.programs.append(match.captured(2));
            if (match.captured(3) == u'1' && ++focused == 1)
                found.focused = found.all.last();
            continue;
        }
        if (owed && *owed != 0)
            return std::nullopt;
        if (const QRegularExpressionMatch match = group.match(line); match.hasMatch() && !listed) {
            owed = match.captured(1).toInt();
        } else if (line == withoutGroup && !listed) {
            listed = true;
            owed.reset();
        } else {
            return std::nullopt;
        }
    }
    if (!listed || (owed && *owed != 0))
        return std::nullopt;
    if (focused > 1)
        found.focused.reset();
    return found;
}

FcitxIbusInputMethod::IbusLocation FcitxIbusInputMethod::ibusLocationFromEnvironment()
{
    return {qEnvironmentVariable("IBUS_ADDRESS"),
            qEnvironmentVariable("IBUS_ADDRESS_FILE"),
            qEnvironmentVariable("DISPLAY"),
            qEnvironmentVariable("WAYLAND_DISPLAY"),
            QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation),
            machineId()};
}

namespace {

// A D-Bus value as Qt hands it over: a variant's content, a dictionary of variants (a{sv}) as a map.
QVariant unwrapped(QVariant value)
{
    while (value.userType() == qMetaTypeId<QDBusVariant>())
        value = qvariant_cast<QDBusVariant>(value).variant();
    if (value.userType() == qMetaTypeId<QDBusArgument>()) {
        const QDBusArgument argument = qvariant_cast<QDBusArgument>(value);
        if (argument.currentSignature() != QStringLiteral("a{sv}"))
            return {};
        QVariantMap map;
        argument >> map;
        return map;
    }
    return value;
}

} // namespace

std::optional<FcitxIbusInputMethod::FcitxSharing> FcitxIbusInputMethod::fcitxSharing(const QDBusMessage &globalConfig)
{
    // GetConfig answers the configuration's values (a variant holding a{sv}: each section a{sv} of its options,
    // values as text) and its description.
    const QVariant values = unwrapped(globalConfig.arguments().value(0));
    if (values.userType() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariant behavior = unwrapped(values.toMap().value(QStringLiteral("Behavior")));
    if (behavior.userType() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariant share = unwrapped(behavior.toMap().value(QStringLiteral("ShareInputState")));
    if (share.userType() != QMetaType::QString)
        return std::nullopt;
    const QString mode = share.toString();
    if (mode == QStringLiteral("No"))
        return FcitxSharing::none;
    if (mode == QStringLiteral("All"))
        return FcitxSharing::all;
    if (mode == QStringLiteral("Program"))
        return FcitxSharing::program;
    return std::nullopt;
}

QString FcitxIbusInputMethod::ibusAddressFile(const IbusLocation &where)
{
    if (!where.ibusAddressFile.isEmpty())
        return where.ibusAddressFile;
    QString host = QStringLiteral("unix");
    QString number = QStringLiteral("0");
    if (!where.waylandDisplay.isEmpty()) {
        number = where.waylandDisplay;
    } else if (!where.display.isEmpty()) {
        const qsizetype colon = where.display.indexOf(u':');
        const QString name = colon < 0 ? where.display : where.display.left(colon);
        if (!name.isEmpty())
            host = name;
        if (colon >= 0)
            number = where.display.mid(colon + 1).section(u'.', 0, 0);
    }
    return QDir(where.configFolder).filePath(QStringLiteral("ibus/bus/%1-%2-%3").arg(where.machineId, host, number));
}

std::optional<QString> FcitxIbusInputMethod::ibusAddress(const IbusLocation &where)
{
    if (!where.ibusAddress.isEmpty())
        return where.ibusAddress;
    if (where.machineId.isEmpty() && where.ibusAddressFile.isEmpty())
        return std::nullopt;
    const FileUtil::BoundedRead read = FileUtil::readRegularFile(ibusAddressFile(where), kAddressFileLimit);
    if (read.state != FileUtil::BoundedRead::State::read)
        return std::nullopt;
    QString address;
    std::optional<qint64> pid;
    for (const QString &line : QString::fromUtf8(read.bytes).split(u'\n')) {
        if (line.startsWith(QStringLiteral("IBUS_ADDRESS=")))
            address = line.mid(13).trimmed();
        else if (line.startsWith(QStringLiteral("IBUS_DAEMON_PID=")))
            pid = line.mid(16).trimmed().toLongLong();
    }
    // A daemon that has gone leaves its file behind.
    if (address.isEmpty() || (pid && !processRuns(*pid)))
        return std::nullopt;
    return address;
}

QStringList FcitxIbusInputMethod::engineNodes(const QString &introspection)
{
    QStringList nodes;
    QXmlStreamReader xml(introspection);
    int depth = 0;
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::StartElement:
            ++depth;
            // The folder's own node is the root; its children name the engines.
            if (depth == 2 && xml.name() == QStringLiteral("node")) {
                const QString name = xml.attributes().value(QStringLiteral("name")).toString();
                if (!name.isEmpty() && !name.contains(u'/'))
                    nodes.append(name);
            }
            break;
        case QXmlStreamReader::EndElement:
            --depth;
            break;
        default:
            break;
        }
    }
    return nodes;
}
