/*
 * Turns an everyday or exact application name into a window at the front. switchTo drives the
 * work: the alias table widens the trimmed name into a candidate list, which is matched against
 * the running applications first and the installed ones after that. A running match has its window
 * activated and, if that does not bring it forward, its desktop entry launched; an installed match
 * is launched straight away. Each attempt is followed by polling the window system through the
 * shared clock, so the coroutine suspends between looks instead of blocking its thread.
 */
#include "agent/tools/AppSwitcher.h"

#include "platform/WindowSystem.h"
#include "support/Clock.h"
#include "support/Text.h"

#include <QFileInfo>

namespace {

// With pollLimit at 15, one wait lasts about 1.5 s, and a running application that needs both
// attempts can take about 3 s before switchTo gives up.
constexpr Clock::Duration kPollInterval{100};

QString notInFront(const QString &name)
{
    return name + QStringLiteral(" 正在运行, 但没能切到前台 (可能所有窗口已最小化)");
}

} // namespace

AppSwitcher::AppSwitcher(AppCatalog &catalog, WindowSystem &windows, Clock &clock)
    : m_catalog(catalog)
    , m_windows(windows)
    , m_clock(clock)
{}

// Keys must be lower-case, because candidates() lower-cases the input and compares exactly. The
// order of the values is a preference: 浏览器 tries Chrome before Safari.
const QList<QPair<QString, QStringList>> &AppSwitcher::aliases()
{
    static const QList<QPair<QString, QStringList>> table{
        {QStringLiteral("微信"), {QStringLiteral("com.tencent.xinWeChat"), QStringLiteral("WeChat")}},
        {QStringLiteral("wechat"), {QStringLiteral("com.tencent.xinWeChat"), QStringLiteral("WeChat")}},
        {QStringLiteral("企业微信"), {QStringLiteral("com.tencent.WeWorkMac"), QStringLiteral("WeCom")}},
        {QStringLiteral("wecom"), {QStringLiteral("com.tencent.WeWorkMac"), QStringLiteral("WeCom")}},
        {QStringLiteral("钉钉"), {QStringLiteral("com.alibaba.DingTalkMac"), QStringLiteral("DingTalk")}},
        {QStringLiteral("dingtalk"), {QStringLiteral("com.alibaba.DingTalkMac"), QStringLiteral("DingTalk")}},
        {QStringLiteral("飞书"),
         {QStringLiteral("com.electron.lark"), QStringLiteral("Lark"), QStringLiteral("Feishu")}},
        {QStringLiteral("lark"), {QStringLiteral("com.electron.lark"), QStringLiteral("Lark")}},
        {QStringLiteral("qq"), {QStringLiteral("com.tencent.qq"), QStringLiteral("QQ")}},
        {QStringLiteral("浏览器"),
         {QStringLiteral("com.google.Chrome"), QStringLiteral("Google Chrome"), QStringLiteral("com.apple.Safari"),
          QStringLiteral("Safari")}},
        {QStringLiteral("chrome"), {QStringLiteral("com.google.Chrome"), QStringLiteral("Google Chrome")}},
        {QStringLiteral("谷歌浏览器"), {QStringLiteral("com.google.Chrome"), QStringLiteral("Google Chrome")}},
        {QStringLiteral("safari"), {QStringLiteral("com.apple.Safari"), QStringLiteral("Safari")}},
        {QStringLiteral("终端"), {QStringLiteral("com.apple.Terminal"), QStringLiteral("Terminal")}},
        {QStringLiteral("iterm"), {QStringLiteral("com.googlecode.iterm2"), QStringLiteral("iTerm")}},
        {QStringLiteral("访达"), {QStringLiteral("com.apple.finder"), QStringLiteral("Finder")}},
        {QStringLiteral("finder"), {QStringLiteral("com.apple.finder"), QStringLiteral("Finder")}},
        {QStringLiteral("系统设置"),
         {QStringLiteral("com.apple.systempreferences"), QStringLiteral("System Settings")}},
        {QStringLiteral("系统偏好设置"),
         {QStringLiteral("com.apple.systempreferences"), QStringLiteral("System Settings")}},
        {QStringLiteral("cursor"), {QStringLiteral("com.todesktop.230313mzl4w4u92"), QStringLiteral("Cursor")}},
        {QStringLiteral("vscode"),
         {QStringLiteral("com.microsoft.VSCode"), QStringLiteral("Visual Studio Code"), QStringLiteral("Code")}},
        {QStringLiteral("vs code"),
         {QStringLiteral("com.microsoft.VSCode"), QStringLiteral("Visual Studio Code"), QStringLiteral("Code")}},
        {QStringLiteral("xcode"), {QStringLiteral("com.apple.dt.Xcode"), QStringLiteral("Xcode")}},
        {QStringLiteral("网易云音乐"), {QStringLiteral("com.netease.163music"), QStringLiteral("NeteaseMusic")}},
    };
    return table;
}

// Expects a name already trimmed. "WeChat" becomes "WeChat", "com.tencent.xinWeChat", "WeChat":
// what the user wrote stays first, and the repeat costs nothing but a second comparison.
QStringList AppSwitcher::candidates(const QString &trimmed)
{
    QStringList list{trimmed};
    const QString key = trimmed.toLower();
    for (const auto &[name, more] : aliases())
        if (name == key) {
            list.append(more);
            break;
        }
    return list;
}

// Goes from strict to loose in three passes, and finishes one pass for the whole list before
// loosening. For "chrome", a running "Google Chrome" matches exactly through its alias before
// "Chrome Remote Desktop" could match as a prefix. Within a pass the earlier candidate wins,
// whatever the order of the applications. An empty candidate would be a prefix of any name, so
// callers must not pass one.
std::optional<RunningApplication> AppSwitcher::findRunning(const QStringList &candidates) const
{
    if (candidates.isEmpty())
        return std::nullopt;
    // One snapshot serves the three passes, so they judge the same set of applications.
    const QList<RunningApplication> apps = m_catalog.runningApplications();
    for (const QString &candidate : candidates)
        for (const RunningApplication &app : apps)
            if (app.identifier.compare(candidate, Qt::CaseInsensitive) == 0 ||
                app.name.compare(candidate, Qt::CaseInsensitive) == 0)
                return app;
    for (const QString &candidate : candidates)
        for (const RunningApplication &app : apps)
            if (app.name.toLower().startsWith(candidate.toLower()))
                return app;
    for (const QString &candidate : candidates)
        for (const RunningApplication &app : apps)
            if (Text::caseInsensitiveContains(app.name, candidate))
                return app;
    return std::nullopt;
}

// A dotted candidate without spaces, such as "com.google.Chrome", is first looked up as an
// identifier. The second pass tries the whole list as names, dotted candidates included, so a
// program whose name holds a dot can still be found.
std::optional<InstalledApplication> AppSwitcher::findInstalled(const QStringList &candidates) const
{
    for (const QString &candidate : candidates)
        if (candidate.contains(u'.') && !candidate.contains(u' '))
            if (auto app = m_catalog.installedByIdentifier(candidate))
                return app;
    for (const QString &candidate : candidates)
        if (auto app = m_catalog.installedByName(candidate))
            return app;
    return std::nullopt;
}

// Looks at once, then after each of the first 14 sleeps: 15 looks, at roughly 0, 100, … 1400 ms.
// The predicate is held by reference across the suspensions, so the caller's function object must
// live until the answer.
QCoro::Task<bool> AppSwitcher::waitUntil(const std::function<bool()> &isFront)
{
    if (isFront())
        co_return true;
    for (int sleeps = 1; sleeps <= pollLimit; ++sleeps) {
        co_await m_clock.sleep(kPollInterval);
        // The last sleep is not followed by another look; it only completes the waiting time.
        if (sleeps == pollLimit)
            break;
        if (isFront())
            co_return true;
    }
    co_return false;
}

QCoro::Task<bool> AppSwitcher::waitFrontmost(const RunningApplication &app)
{
    // Copied before the first suspension, so the polling does not read app again. A pid of zero or
    // less never counts as being in front, and such a wait runs its full length.
    const qint32 pid = app.pid;
    // Named, never a temporary inside co_await: GCC 12 destroys such temporaries twice.
    const std::function<bool()> isFront = [this, pid] { return pid > 0 && m_windows.frontmostPid() == pid; };
    const bool front = co_await waitUntil(isFront);
    co_return front;
}

// A single-instance program hands a second start to its running process, whose pid is not the one started: the
// front counts when its application has the identity of the entry started.
bool AppSwitcher::launchedIsFront(const QString &identifier)
{
    // No active window means no answer yet, and the next poll asks again.
    const auto pid = m_windows.frontmostPid();
    if (!pid)
        return false;
    // Both parts must hold for the same entry: the pid ties it to the active window, the
    // identifier to what was launched. The comparison is case-sensitive, unlike the one in
    // findRunning. The list is read afresh on each poll because the new process may appear late.
    for (const RunningApplication &app : m_catalog.runningApplications())
        if (app.pid == *pid && app.identifier == identifier)
            return true;
    return false;
}

QCoro::Task<AppSwitcher::Answer> AppSwitcher::switchTo(QString name)
{
    // A blank name has to stop here, before it can reach the prefix match in findRunning.
    const QString trimmed = Text::trimmed(name);
    if (trimmed.isEmpty())
        co_return Answer{false, QStringLiteral("没有指定应用名")};
    const QStringList list = candidates(trimmed);

    if (const std::optional<RunningApplication> running = findRunning(list)) {
        const QString display = running->name.isEmpty() ? trimmed : running->name;
        // Activating the topmost window brings the application forward; the window manager un-minimises it.
        m_windows.activate(running->window);
        if (co_await waitFrontmost(*running))
            co_return Answer{true, QStringLiteral("已切换到 ") + display};
        if (running->desktopFile.isEmpty())
            co_return Answer{false, notInFront(display)};
        // The catalog launches installed entries, so one is built from the running application's
        // desktop file: "/usr/share/applications/foo.desktop" gives the identifier "foo.desktop".
        const InstalledApplication entry{QFileInfo(running->desktopFile).fileName(), display, running->desktopFile};
        if (!m_catalog.launch(entry))
            co_return Answer{false, notInFront(display)};
        // Still waits for the pid found at the start, so the second attempt succeeds when that
        // same process comes forward.
        if (co_await waitFrontmost(*running))
            co_return Answer{true, QStringLiteral("已切换到 ") + display};
        co_return Answer{false, notInFront(display)};
    }

    const auto installed = findInstalled(list);
    if (!installed)
        co_return Answer{false, QStringLiteral("找不到应用「") + trimmed + QStringLiteral("」, 它可能没有安装")};
    const QString display = installed->name;
    if (!m_catalog.launch(*installed))
        co_return Answer{false, QStringLiteral("启动「") + display + QStringLiteral("」失败")};
    // Taken by value into the predicate below, which is called again after each suspension.
    const QString identifier = AppCatalog::identifierOf(*installed);
    const std::function<bool()> launchedFront = [this, identifier] { return launchedIsFront(identifier); };
    if (co_await waitUntil(launchedFront))
        co_return Answer{true, QStringLiteral("已启动并切换到 ") + display};
    // A launch that worked counts as success even if the window is not in front in time; the
    // message then leaves out the switching.
    co_return Answer{true, QStringLiteral("已启动 ") + display};
}
