/*
 * Decides when a tool call needs the user's consent and asks for it. Danger words come from the
 * settings or the built-in texts, are parsed once per source text and cached under a mutex, and
 * are then matched against a command as phrases or whole tokens. The confirmation coroutines ask
 * through the task's context when it offers a way, and through an alert otherwise. Matching and
 * asking are separate steps, so a caller has to combine them. Shortcuts are normalised to one
 * spelling that can be looked up in the risky set.
 */
#include "agent/tools/MacToolRegistry.h"

#include "agent/tools/ToolArguments.h"
#include "platform/AlertPresenter.h"
#include "support/Clock.h"
#include "support/Settings.h"
#include "support/Text.h"

#include <QHash>
#include <QStringView>

#include <algorithm>

namespace {

const QString kDangerWordsKey = QStringLiteral("cmd.dangerWords");
const QString kConfirmDangerousKey = QStringLiteral("cmd.confirmDangerous");

// These characters keep options and file names in one piece: "--rm-dist" is a single token and so
// does not equal "rm".
bool isTokenCodePoint(char32_t c)
{
    return QChar::isLetter(c) || QChar::isMark(c) || QChar::isNumber(c) || c == U'-' || c == U'_' || c == U'.';
}

// Neither a space nor "=" can occur in a token, so an entry holding one could never equal a token
// and has to be searched for as a substring.
bool isPhrase(const QString &entry)
{
    return entry.contains(QLatin1Char(' ')) || entry.contains(QLatin1Char('='));
}

} // namespace

const QSet<QString> &MacToolRegistry::computerUseToolNames()
{
    static const QSet<QString> names{QStringLiteral("ui_snapshot"), QStringLiteral("ui_action"),
                                     QStringLiteral("screen_look"), QStringLiteral("screen_click")};
    return names;
}

const QString &MacToolRegistry::builtInDangerText()
{
    // The text ends without a line break, so dangerWordList() adds one before the Linux text.
    // Without it, "launchctl bootout" would run into the comment that follows and stop matching.
    static const QString text =
        QStringLiteral("# 一行一个词, 小写。命中就先问一次; # 开头是注释, 整个框留空 = 用这份内置词表。\n"
                       "# 含空格的条目按子串匹配, 单个词按整词匹配 (rm 不会命中 --rm-dist)。\n"
                       "# 删除 / 不可逆\n"
                       "rm\n"
                       "rmdir\n"
                       "delete\n"
                       "erase\n"
                       "shred\n"
                       "empty trash\n"
                       "move to trash\n"
                       "crontab -r\n"
                       "git reset --hard\n"
                       "git clean -f\n"
                       "# 磁盘\n"
                       "dd if=\n"
                       "dd of=\n"
                       "diskutil\n"
                       "mkfs\n"
                       "newfs\n"
                       "fdisk\n"
                       "# 权限 / 系统保护\n"
                       "sudo\n"
                       "doas\n"
                       "csrutil\n"
                       "spctl\n"
                       "tccutil\n"
                       "nvram\n"
                       "administrator privileges\n"
                       "# 电源 / 进程 / 服务\n"
                       "shutdown\n"
                       "reboot\n"
                       "halt\n"
                       "log out\n"
                       "killall\n"
                       "pkill\n"
                       "launchctl unload\n"
                       "launchctl bootout");
    return text;
}

const QString &MacToolRegistry::linuxDangerText()
{
    static const QString text = QStringLiteral("# Linux 对应: 磁盘 / 权限 / 电源 / 服务 / 回收站\n"
                                               "wipefs\n"
                                               "parted\n"
                                               "setenforce\n"
                                               "efibootmgr\n"
                                               "pkexec\n"
                                               "su\n"
                                               "poweroff\n"
                                               "systemctl stop\n"
                                               "systemctl disable\n"
                                               "systemctl mask\n"
                                               "loginctl terminate\n"
                                               "gnome-session-quit\n"
                                               "gio trash\n"
                                               "trash-put\n"
                                               "trash-empty");
    return text;
}

// Keeps the order of first appearance: "RM", "# x" and "rm" on three lines give just "rm". A "#"
// starts a comment only at the beginning of an entry; later in the line it is part of the entry.
QStringList MacToolRegistry::parseDangerWords(const QString &text)
{
    QStringList entries;
    for (QStringView piece : QStringView(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QString entry = Text::lowercased(trimSpacesAndTabs(piece).toString());
        if (entry.isEmpty() || entry.startsWith(QLatin1Char('#')) || entries.contains(entry))
            continue;
        entries.append(entry);
    }
    return entries;
}

// "rm -rf /tmp/a.txt" gives "rm", "-rf", "tmp" and "a.txt"; since "/" separates, "/bin/rm" also
// yields the token "rm".
QStringList MacToolRegistry::commandTokens(const QString &text)
{
    QStringList tokens;
    QString current;
    // Walks whole code points, so a letter outside the basic plane is classified as one character
    // and not as two surrogates.
    for (char32_t c : text.toUcs4()) {
        if (isTokenCodePoint(c)) {
            current += QString::fromUcs4(&c, 1);
        } else if (!current.isEmpty()) {
            tokens.append(current);
            current.clear();
        }
    }
    // A run that reaches the end of the text has no separator after it to store it.
    if (!current.isEmpty())
        tokens.append(current);
    return tokens;
}

// The settings, clock and alerts are kept by reference and must outlive the registry.
// rememberActiveWindow may be empty; askByAlert then reactivates nothing.
MacToolRegistry::MacToolRegistry(Settings &settings, Clock &clock, AlertPresenter &alerts,
                                 RememberActiveWindow rememberActiveWindow, InputModeSwitch inputMode)
    : m_settings(settings)
    , m_clock(clock)
    , m_alerts(alerts)
    , m_rememberActiveWindow(std::move(rememberActiveWindow))
    , m_inputMode(std::move(inputMode))
{}

// A stored text holding nothing but comments is not blank, so it replaces the built-in words with
// an empty list.
QStringList MacToolRegistry::dangerWordList() const
{
    const QString stored = m_settings.stringOr(kDangerWordsKey, QString());
    // The Linux counterparts come only with the built-in list: a list of the user's own replaces both.
    const QString source =
        Text::trimmed(stored).isEmpty() ? builtInDangerText() + QLatin1Char('\n') + linuxDangerText() : stored;
    // Covers the comparison, the refill and the copy returned, so a caller on another thread
    // cannot see a list that belongs to a different source.
    std::lock_guard lock(m_cacheMutex);
    // The source text itself is the cache key: a changed setting is noticed on the next call
    // without any notification. The empty optional makes the first call parse.
    if (m_cachedSource != source) {
        m_cachedList = parseDangerWords(source);
        m_cachedSource = source;
    }
    return m_cachedList;
}

// Lower-cases the text because the entries already are. "git clean -fd" matches through the phrase
// "git clean -f", while "tool --rm-dist" does not match the word "rm".
bool MacToolRegistry::dangerousWordMatch(const QString &text) const
{
    const QString lower = Text::lowercased(text);
    if (lower.isEmpty())
        return false;
    const QStringList entries = dangerWordList();
    QSet<QString> words;
    for (const QString &entry : entries) {
        // Words are gathered for one pass over the tokens afterwards; a phrase hit ends the search
        // at once.
        if (!isPhrase(entry))
            words.insert(entry);
        else if (lower.contains(entry))
            return true;
    }
    if (words.isEmpty())
        return false;
    for (const QString &token : commandTokens(lower)) {
        if (words.contains(token))
            return true;
    }
    return false;
}

// Does not check whether the action is dangerous, so the caller tests that first. With the setting
// off it answers true without asking. ctx is taken by reference and must stay alive until the task
// finishes.
QCoro::Task<bool> MacToolRegistry::confirmIfDangerous(QString title, QString detail, const AgentToolContext &ctx)
{
    if (!m_settings.isOnUnlessFalse(kConfirmDangerousKey))
        co_return true;
    if (ctx.requestApproval)
        co_return co_await ctx.requestApproval(title, detail);
    co_return co_await askByAlert(title, detail);
}

// Does not read the setting, so switching confirmations off has no effect here.
QCoro::Task<bool> MacToolRegistry::confirmOnce(QString title, QString detail, const AgentToolContext &ctx)
{
    if (ctx.requestOneTimeApproval)
        co_return co_await ctx.requestOneTimeApproval(title, detail);
    co_return co_await askByAlert(title, detail);
}

QCoro::Task<bool> MacToolRegistry::askByAlert(QString title, QString detail)
{
    // Must run before the alert opens, since the alert may itself become the active window.
    const std::function<void()> reactivate = m_rememberActiveWindow ? m_rememberActiveWindow() : nullptr;
    // The order matters: the answer below is yes only for index 0, so "执行" has to stay first.
    static const QStringList buttons{QStringLiteral("执行"), QStringLiteral("取消")};
    const int button = co_await m_alerts.askWarning(title, detail, buttons);
    if (reactivate)
        reactivate();
    // Give the window we re-activated a moment to take the focus before the caller acts on it.
    co_await m_clock.sleep(std::chrono::milliseconds(250));
    co_return button == 0;
}

// "Shift+Cmd+Q" becomes "command+shift+q", and "cmd+backspace" becomes "command+delete". Unknown
// names and repeats are kept, unlike in parseCombo.
QString MacToolRegistry::normalizeCombo(const QString &combo)
{
    static const QHash<QString, QString> aliases{
        {QStringLiteral("cmd"), QStringLiteral("command")},      {QStringLiteral("opt"), QStringLiteral("option")},
        {QStringLiteral("alt"), QStringLiteral("option")},       {QStringLiteral("ctrl"), QStringLiteral("control")},
        {QStringLiteral("backspace"), QStringLiteral("delete")},
    };
    QStringList pieces;
    for (const QString &written : combo.toLower().split(u'+', Qt::SkipEmptyParts)) {
        const QString piece = trimSpacesAndTabs(written);
        pieces.append(aliases.value(piece, piece));
    }
    if (pieces.isEmpty() || pieces.last().isEmpty())
        return QString();
    // The key is set aside before sorting; otherwise "shift+command+delete" would come out with
    // "delete" in the middle.
    const QString key = pieces.takeLast();
    std::sort(pieces.begin(), pieces.end());
    pieces.append(key);
    return pieces.join(u'+');
}

// Entries must be spelled as normalizeCombo writes them, with modifiers in alphabetical order
// (command, control, option, shift), or a lookup cannot find them. "escape" and "esc" are both
// listed because the aliases do not merge them.
const QSet<QString> &MacToolRegistry::riskyHotkeys()
{
    static const QSet<QString> risky{
        QStringLiteral("command+q"),
        QStringLiteral("command+shift+q"),
        QStringLiteral("command+option+q"),
        QStringLiteral("command+option+escape"),
        QStringLiteral("command+option+esc"),
        QStringLiteral("command+control+q"),
        QStringLiteral("command+delete"),
        QStringLiteral("command+shift+delete"),
        QStringLiteral("command+option+shift+delete"),
    };
    return risky;
}
