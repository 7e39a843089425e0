/*
 * Controls slide shows in other programs by sending them key strokes, chosen from a profile of the
 * program in front. A request enters through run, or through perform, which may reroute it in
 * speaker mode. run checks the permission, brings a remembered show forward if the front program
 * is unknown, and lets runForFront send the strokes. lastBundleID links the calls: run stores it,
 * lastApp looks it up and clears it once the program has quit, and focusSlideshow depends on it.
 * The window helpers at the end recognise a running show from the window list alone.
 */
#include "agent/tools/PresentControl.h"

#include "agent/tools/AppSwitcher.h"
#include "delivery/KeyCodeTable.h"
#include "llm/DictationScene.h"
#include "platform/FrontmostApplication.h"
#include "platform/WindowSystem.h"
#include "support/AppError.h"
#include "support/Clock.h"
#include "support/Log.h"
#include "support/Text.h"

#include <algorithm>

namespace {

using Action = PresentControl::Action;
using Modifier = KeySynthesizer::Modifier;
using Profile = PresentControl::Profile;
using Stroke = PresentControl::Stroke;
using ToolResult = MacToolRegistry::ToolResult;

// Mac virtual key codes.
constexpr quint16 kKeyB = 11;
constexpr quint16 kKeyW = 13;
constexpr quint16 kKeyF = 3;
constexpr quint16 kKeyG = 5;
constexpr quint16 kKeyP = 35;
constexpr quint16 kReturn = 36;
constexpr quint16 kEscape = 53;
constexpr quint16 kF5 = 96;
constexpr quint16 kHome = 115;
constexpr quint16 kPageUp = 116;
constexpr quint16 kEnd = 119;
constexpr quint16 kPageDown = 121;
constexpr quint16 kLeftArrow = 123;
constexpr quint16 kRightArrow = 124;

const QString kNoPermission = QStringLiteral("缺少「辅助功能」权限, 翻页键发不出去");

Stroke key(quint16 code, KeySynthesizer::Modifiers modifiers = {})
{
    return Stroke{code, modifiers, QString()};
}

// The third field stays false, so the failures built here are not marked as cancellations.
ToolResult presentAnswer(bool ok, const QString &text)
{
    return ToolResult{ok, text, false};
}

// The base strokes with start and start_first added and some strokes replaced.
Profile makeProfile(const QString &title, const Stroke &start, const Stroke &startFirst,
                    std::optional<PresentControl::Stroke> dialog = std::nullopt,
                    std::optional<QString> startHint = std::nullopt)
{
    // The base strokes serve seven actions and the two starts make nine. goTo and focus get none
    // because they have routines of their own, gotoSlide and focusSlideshow.
    Profile p;
    p.title = title;
    p.strokes = PresentControl::baseStrokes();
    p.strokes.insert(Action::start, {start});
    p.strokes.insert(Action::startFirst, {startFirst});
    p.gotoStyle.dialog = dialog;
    p.startHint = std::move(startHint);
    return p;
}

// raw is the word used by the tool schema and by actionFromString, so changing it changes what the
// model must send. label is UTF-8 and appears only in messages.
struct ActionRow {
    Action action;
    const char *raw;
    const char *label;
};

const ActionRow kPresentActions[] = {
    {Action::next, "next", "下一页"},
    {Action::previous, "previous", "上一页"},
    {Action::first, "first", "第一页"},
    {Action::last, "last", "最后一页"},
    {Action::goTo, "goto", "跳页"},
    {Action::start, "start", "开始放映"},
    {Action::startFirst, "start_first", "从头开始放映"},
    {Action::end, "end", "结束放映"},
    {Action::black, "black", "黑屏"},
    {Action::white, "white", "白屏"},
    {Action::focus, "focus", "回到演示"},
};

const ActionRow &actionRow(Action action)
{
    for (const ActionRow &row : kPresentActions)
        if (row.action == action)
            return row;
    // An action without a row would take the texts of the first one, so a new action needs its row
    // above.
    return kPresentActions[0];
}

// Only programs with a profile and browsers qualify. A chat window that comes to the front in
// between therefore does not replace the remembered presentation.
bool isRemembered(const QString &bundleID)
{
    return PresentControl::profiles().contains(bundleID) || browserBundleIDs().contains(bundleID);
}

} // namespace

PresentControl::PresentControl(Dependencies deps)
{
    m_deps.emplace(std::move(deps));
}

QString PresentControl::toString(Action action)
{
    return QString::fromLatin1(actionRow(action).raw);
}

std::optional<PresentControl::Action> PresentControl::actionFromString(const QString &text)
{
    // The match is exact and case-sensitive. "Next" gives nullopt, which the tool reports as a
    // missing action.
    for (const ActionRow &row : kPresentActions)
        if (text == QLatin1String(row.raw))
            return row.action;
    return std::nullopt;
}

QString PresentControl::label(Action action)
{
    return QString::fromUtf8(actionRow(action).label);
}

const QStringList &PresentControl::actionNames()
{
    static const QStringList names = [] {
        QStringList list;
        for (const ActionRow &row : kPresentActions)
            list.append(QString::fromLatin1(row.raw));
        return list;
    }();
    return names;
}

// Holds no start, because that key differs from program to program and makeProfile adds it. The
// keys are plain, without modifiers.
const QHash<Action, QList<Stroke>> &PresentControl::baseStrokes()
{
    static const QHash<Action, QList<Stroke>> strokes{
        {Action::next, {key(kRightArrow)}}, {Action::previous, {key(kLeftArrow)}}, {Action::first, {key(kHome)}},
        {Action::last, {key(kEnd)}},        {Action::end, {key(kEscape)}},         {Action::black, {key(kKeyB)}},
        {Action::white, {key(kKeyW)}},
    };
    return strokes;
}

const QHash<QString, Profile> &PresentControl::profiles()
{
    // Built once and keyed by application identifier. A program missing here is handled as a
    // browser or with the generic profile.
    static const QHash<QString, Profile> table = [] {
        using M = Modifier;
        QHash<QString, Profile> t;
        t.insert(QStringLiteral("com.apple.iWork.Keynote"),
                 makeProfile(QStringLiteral("Keynote"), key(kKeyP, M::option | M::command),
                             key(kKeyP, M::option | M::command)));
        t.insert(
            QStringLiteral("com.microsoft.Powerpoint"),
            makeProfile(QStringLiteral("PowerPoint"), key(kReturn, M::command), key(kReturn, M::shift | M::command)));
        t.insert(
            QStringLiteral("com.kingsoft.wpsoffice.mac"),
            makeProfile(QStringLiteral("WPS 演示"), key(kReturn, M::command), key(kReturn, M::shift | M::command)));
        // The last argument is the stroke that opens a page field. Among these profiles only this
        // one has it, so for the others gotoSlide types the digits straight into the show.
        Profile pdf = makeProfile(QStringLiteral("PDF"), key(kKeyF, M::shift | M::command),
                                  key(kKeyF, M::shift | M::command), key(kKeyG, M::option | M::command));
        // insert replaces the base stroke of the same action, so the arrow keys give way to the
        // page keys here, while Escape, B and W stay.
        pdf.strokes.insert(Action::next, {key(kPageDown)});
        pdf.strokes.insert(Action::previous, {key(kPageUp)});
        pdf.strokes.insert(Action::first, {key(kHome, M::command)});
        pdf.strokes.insert(Action::last, {key(kEnd, M::command)});
        for (const char *id : {"com.apple.Preview", "com.adobe.Reader", "com.adobe.Acrobat.Pro",
                               "com.readdle.PDFExpert-Mac", "net.sourceforge.skim-app.skim"})
            t.insert(QString::fromLatin1(id), pdf);
        // The presentation programs of Linux desktops, under the identifiers the alias table gives them.
        t.insert(QStringLiteral("libreoffice-impress"),
                 makeProfile(QStringLiteral("LibreOffice Impress"), key(kF5, M::shift), key(kF5)));
        t.insert(QStringLiteral("org.gnome.Evince"), makeProfile(QStringLiteral("Evince"), key(kF5), key(kF5)));
        t.insert(QStringLiteral("org.kde.okular"),
                 makeProfile(QStringLiteral("Okular"), key(kKeyP, M::command | M::shift),
                             key(kKeyP, M::command | M::shift)));
        return t;
    }();
    return table;
}

const Profile &PresentControl::browserProfile()
{
    // The strokes can only fill the screen with the browser, and the deck itself is started on its
    // page. The hint says so and takes the place of the program name in the success text.
    static const Profile profile =
        makeProfile(QStringLiteral("浏览器"), key(kKeyF, Modifier::control | Modifier::command),
                    key(kKeyF, Modifier::control | Modifier::command), std::nullopt,
                    QStringLiteral("在线幻灯片请先手动点「演示」"));
    return profile;
}

// For a front program that is neither in the table nor a browser. It uses the same start keys as
// the browser profile but has no hint, and the name of the program serves as title.
Profile PresentControl::genericProfile(const QString &appName)
{
    return makeProfile(appName.isEmpty() ? QStringLiteral("当前应用") : appName,
                       key(kKeyF, Modifier::control | Modifier::command),
                       key(kKeyF, Modifier::control | Modifier::command));
}

// nullopt means that the program is not known for presentations. run then looks for a remembered
// one, and runForFront falls back to the generic profile.
std::optional<Profile> PresentControl::profile(const std::optional<QString> &bundleID)
{
    if (!bundleID || bundleID->isEmpty())
        return std::nullopt;
    const auto it = profiles().constFind(*bundleID);
    if (it != profiles().constEnd())
        return *it;
    if (browserBundleIDs().contains(*bundleID))
        return browserProfile();
    return std::nullopt;
}

// Checks the remembered identifier against the running programs on every call, so the answer is
// never a program that has quit.
std::optional<RunningApplication> PresentControl::lastApp()
{
    if (!m_deps || !lastBundleID || lastBundleID->isEmpty())
        return std::nullopt;
    for (const RunningApplication &app : m_deps->catalog.runningApplications())
        if (app.identifier == *lastBundleID)
            return app;
    // Forgetting it here means that a restarted program counts again only after run has seen it in
    // front.
    lastBundleID.reset();
    return std::nullopt;
}

bool PresentControl::lastAppIsFrontmost()
{
    const std::optional<RunningApplication> app = lastApp();
    if (!app)
        return false;
    const std::optional<FrontApplication> front = m_deps->frontmost.frontmost();
    // Compares process numbers and not identifiers, so another process of the same program in
    // front does not count.
    return front && front->pid == app->pid;
}

std::optional<PresentControl::Status> PresentControl::status(const std::optional<QString> &bundleID, qint32 pid)
{
    if (!m_deps || !bundleID)
        return std::nullopt;
    const std::optional<Profile> p = profile(bundleID);
    // Programs without a profile get no status, so the prompt says nothing about a presentation
    // for them.
    if (!p || pid < 1)
        return std::nullopt;
    // The two window searches do not overlap: a document needs a title and a show must have none.
    // Both can therefore be found for one process.
    return Status{p->title, frontDocumentTitle(m_deps->windows, pid),
                  slideshowWindow(m_deps->windows, pid).has_value()};
}

// Names the program, the document if one is known, and whether a show is running. In the edit view
// it adds that words like play or full screen mean start, which keeps the model from choosing a
// window tool.
QString PresentControl::promptStatus(const Status &status)
{
    QString text = QStringLiteral("前台是 ") + status.appTitle;
    if (status.docTitle)
        text += QStringLiteral("，打开着「") + *status.docTitle + QStringLiteral("」");
    if (status.isSlideshow)
        text += QStringLiteral("，**正在放映中**。");
    else
        text += QStringLiteral(
            "，处于**编辑视图、还没开始放映**。用户说「播放 / 放映 / 演示 / 开始讲 / 全屏」都是指开始放映"
            "眼前这一份 → present_control start。");
    return text;
}

QString PresentControl::successText(Action action, const Profile &profile, int times)
{
    // A profile with a hint ends the start messages with the hint, the others with the title in
    // brackets.
    const QString ending = profile.startHint ? QString(QStringLiteral("; ") + *profile.startHint)
                                             : QString(QStringLiteral(" (") + profile.title + QStringLiteral(")"));
    switch (action) {
    case Action::next:
    case Action::previous: {
        QString text = label(action);
        // Three steps in PowerPoint read "下一页 ×3 (PowerPoint)". For a single step the factor is
        // left out.
        if (times >= 2)
            text += QStringLiteral(" ×") + QString::number(times);
        return text + QStringLiteral(" (") + profile.title + QStringLiteral(")");
    }
    case Action::first:
        return QStringLiteral("已到第一页");
    case Action::last:
        return QStringLiteral("已到最后一页");
    case Action::start:
        return QStringLiteral("已开始放映") + ending;
    case Action::startFirst:
        return QStringLiteral("已从头开始放映") + ending;
    case Action::end:
        return QStringLiteral("已结束放映");
    case Action::black:
        return QStringLiteral("黑屏");
    case Action::white:
        return QStringLiteral("白屏");
    // These two build their own answers elsewhere, so only the bare label is left for them here.
    case Action::goTo:
    case Action::focus:
        break;
    }
    return label(action);
}

QCoro::Task<void> PresentControl::sendStrokes(QList<Stroke> strokes)
{
    for (qsizetype i = 0; i < strokes.size(); ++i) {
        // The pause lies between strokes, not before the first, so a single stroke goes out at
        // once. An exception from the sleep is not caught here and drops the strokes that remain.
        if (i > 0)
            co_await m_deps->clock.sleep(strokeGap);
        // A stroke that cannot be sent is skipped without a report.
        m_deps->keys.send({strokes[i]});
    }
}

// Types the number as keys and confirms it with Return. Slide 12 becomes the key for 1, the key
// for 2 and Return. Success means that the keys were handed over, as the page actually shown is
// not read back.
QCoro::Task<ToolResult> PresentControl::gotoSlide(qint64 slide, Profile profile)
{
    const std::optional<QList<quint16>> digits = KeyCodeTable::digitCodes(slide);
    if (!digits)
        co_return presentAnswer(false, QStringLiteral("页码不合法: ") + QString::number(slide));
    if (profile.gotoStyle.dialog) {
        const QList<Stroke> dialog{*profile.gotoStyle.dialog};
        co_await sendStrokes(dialog);
        // The page field needs time to open, or the first digits would go to the document. A
        // cancellation only cuts this wait short, and the number is still typed so that the opened
        // field is not left waiting.
        try {
            co_await m_deps->clock.sleep(dialogSettle);
        } catch (const CancelledError &) {
        }
    }
    QList<Stroke> strokes;
    for (quint16 code : *digits)
        strokes.append(key(code));
    strokes.append(key(kReturn));
    co_await sendStrokes(strokes);
    co_return presentAnswer(true, QStringLiteral("已跳到第 ") + QString::number(slide) + QStringLiteral(" 页"));
}

// Has three answers. nullopt means that the desktop of the window or the current one is unknown,
// and the callers then go by the on-screen flag instead.
std::optional<bool> PresentControl::spaceIsCurrent(quint64 window)
{
    const std::optional<quint32> space = windowSpace(m_deps->windows, window);
    const std::optional<quint32> current = currentSpace(m_deps->windows);
    if (!space || !current)
        return std::nullopt;
    return *space == *current;
}

// Brings back the show of the remembered program: it finds the show window, switches to its
// desktop, activates it and then waits until it is really in front. Without a show it only
// activates the program.
QCoro::Task<ToolResult> PresentControl::focusSlideshow()
{
    if (!m_deps)
        co_return presentAnswer(false, QStringLiteral("演示控制暂不可用"));
    const std::optional<RunningApplication> app = lastApp();
    if (!app)
        co_return presentAnswer(false, QStringLiteral("还不知道你在用哪个演示软件, 先在它里面翻一页"));
    const std::optional<Profile> known = profile(app->identifier);
    // Prefers the title of the profile, then the name of the running program, then a general word,
    // so the messages never have a gap.
    const QString title = known ? known->title : !app->name.isEmpty() ? app->name : QStringLiteral("演示");

    const std::optional<SlideshowWindow> show = slideshowWindow(m_deps->windows, app->pid);
    if (!show) {
        if (app->identifier.isEmpty())
            co_return presentAnswer(false, QStringLiteral("找不到 ") + title);
        const AppSwitcher::Answer switched = co_await m_deps->switcher.switchTo(app->identifier);
        if (!switched.ok)
            co_return presentAnswer(false, switched.message);
        // Counts as success although no show is running. run can therefore carry on after this and
        // send start to the program that is now in front.
        co_return presentAnswer(true, QStringLiteral("已切回 ") + title + QStringLiteral(" (还没在放映)"));
    }

    const std::optional<bool> current = spaceIsCurrent(show->number);
    Log::write(
        QStringLiteral("[Present] 放映窗口 %1 onscreen=%2 visible=%3")
            .arg(show->number)
            .arg(show->onscreen ? 1 : 0)
            .arg(current ? (*current ? QStringLiteral("true") : QStringLiteral("false")) : QStringLiteral("unknown")));
    // Switches when the window is known to be on another desktop, or when that is unknown and it
    // was not on screen. A window known to be on the current desktop is left there even if its
    // flag says off screen.
    if ((current && !*current) || (!current && !show->onscreen))
        switchToWindowSpace(m_deps->windows, show->number);
    // Comes after the switch, so the window is activated on the desktop the user now sees.
    m_deps->windows.activate(show->number);

    // The on-screen flag is the one read before the switch: the desktop answers where it can be known.
    const auto shown = [this, &show] {
        const std::optional<bool> now = spaceIsCurrent(show->number);
        return lastAppIsFrontmost() && (now ? *now : show->onscreen);
    };
    // Switching and activating take effect with a delay, so the state is asked repeatedly up to
    // the limit. A cancelled sleep does not end the loop, it only makes the next check come
    // sooner.
    for (int i = 0; i < focusPollLimit; ++i) {
        try {
            co_await m_deps->clock.sleep(focusPollInterval);
        } catch (const CancelledError &) {
        }
        if (shown())
            break;
    }
    // Asked again after the loop, because the loop also ends when the limit is reached without the
    // show in front.
    if (shown())
        co_return presentAnswer(true, QStringLiteral("已回到 ") + title + QStringLiteral(" 的放映画面"));
    co_return presentAnswer(false, title + QStringLiteral(" 在放映, 但没能切到那个画面"));
}

QCoro::Task<ToolResult> PresentControl::run(Action action, std::optional<qint64> slide, int count)
{
    if (!m_deps)
        co_return presentAnswer(false, QStringLiteral("演示控制暂不可用"));
    // A missing check counts as no permission. It stands before the focus branch, so every action
    // that passes through here needs the permission.
    if (!m_deps->isTrusted || !m_deps->isTrusted())
        co_return presentAnswer(false, kNoPermission);
    if (action == Action::focus)
        co_return co_await focusSlideshow();

    std::optional<FrontApplication> front = m_deps->frontmost.frontmost();
    // A selfPid of 0 means unknown and switches the test off. Otherwise the keys would land in
    // this program's own window.
    if (front && m_deps->selfPid != 0 && front->pid == m_deps->selfPid)
        co_return presentAnswer(false, QStringLiteral("前台是 Quillon 自己, 请先点回演示窗口"));
    // The front program is not known for presentations, but one used earlier still runs. It is
    // brought forward first, so that "next page" said while a chat is in front does not send an
    // arrow key to the chat.
    if (!profile(front ? std::optional(front->bundleID) : std::nullopt) && lastApp()) {
        const ToolResult focused = co_await focusSlideshow();
        if (!focused.ok)
            co_return focused;
        // Read again, because the focus flow has changed what is in front and the profile must fit
        // the program that will receive the keys.
        front = m_deps->frontmost.frontmost();
    }
    // Remembered before the steps run, so that a running slide show of this program is found by the focus flow.
    if (front && isRemembered(front->bundleID))
        lastBundleID = front->bundleID;
    co_return co_await runForFront(action, slide, count, front);
}

QCoro::Task<ToolResult> PresentControl::runForFront(Action action, std::optional<qint64> slide, int count,
                                                    std::optional<FrontApplication> front)
{
    const std::optional<Profile> known = profile(front ? std::optional(front->bundleID) : std::nullopt);
    // An unknown program still gets the common keys, so paging works in viewers without a profile.
    const Profile chosen = known ? *known : genericProfile(front ? front->name : QString());

    if (front) {
        if (const std::optional<SlideshowWindow> show = slideshowWindow(m_deps->windows, front->pid)) {
            // A show is already running, so a start request only brings it forward. The start keys
            // could otherwise restart or disturb it.
            if (action == Action::start || action == Action::startFirst)
                co_return co_await focusSlideshow();
            const std::optional<bool> current = spaceIsCurrent(show->number);
            // The show exists but is not visible. Keys sent now would miss it, so it is brought
            // forward first, and a failure there ends the action before any key is sent.
            if (!(current ? *current : show->onscreen)) {
                const ToolResult focused = co_await focusSlideshow();
                if (!focused.ok)
                    co_return focused;
            }
        }
    }

    // These actions type digits or the letters B and W, which a text field would take as input. An
    // ok from checkClearable is read as a cursor in such a field, and the action is given up.
    if (action == Action::goTo || action == Action::black || action == Action::white) {
        AXControl::AXResult check;
        if (m_deps->checkClearable)
            check = co_await m_deps->checkClearable();
        if (check.ok)
            co_return presentAnswer(false, QStringLiteral("光标在文本框里, 已放弃") + label(action) +
                                               QStringLiteral(" (先开始放映)"));
    }
    if (action == Action::goTo) {
        if (!slide || *slide < 1)
            co_return presentAnswer(false, QStringLiteral("缺少 slide 参数"));
        co_return co_await gotoSlide(*slide, chosen);
    }

    const QList<Stroke> strokes = chosen.strokes.value(action);
    if (!strokes.isEmpty()) {
        // Only paging is repeated. first, last or black run once whatever count says, and a count
        // below 1 still gives one step.
        const int times = (action == Action::next || action == Action::previous) ? std::max(count, 1) : 1;
        // Repetitions follow each other at once: only the strokes within one list are spaced.
        for (int i = 0; i < times; ++i)
            co_await sendStrokes(strokes);
        co_return presentAnswer(true, successText(action, chosen, times));
    }
    // Used when the profile has no stroke for the action: the menu path is clicked instead,
    // provided that a click function was supplied.
    const QStringList path = chosen.menuFallback.value(action);
    if (!path.isEmpty() && m_deps->menuClick) {
        const AXControl::AXResult clicked = co_await m_deps->menuClick(path);
        if (!clicked.ok)
            co_return presentAnswer(false, clicked.message);
        co_return presentAnswer(true, successText(action, chosen, 1));
    }
    co_return presentAnswer(false, chosen.title + QStringLiteral("里做不了「") + label(action) + QStringLiteral("」"));
}

// Without speaker mode this is run with one step. In speaker mode paging in a browser goes out as
// page keys, and a remembered presentation that is not in front is fetched first.
QCoro::Task<ToolResult> PresentControl::perform(Action action, bool speakerModeOn)
{
    if (!m_deps)
        co_return presentAnswer(false, QStringLiteral("演示控制暂不可用"));
    if (speakerModeOn) {
        const std::optional<FrontApplication> front = m_deps->frontmost.frontmost();
        if ((action == Action::next || action == Action::previous) && front &&
            browserBundleIDs().contains(front->bundleID)) {
            // This branch does not pass through run, so the permission has to be checked here too.
            if (!m_deps->isTrusted || !m_deps->isTrusted())
                co_return presentAnswer(false, kNoPermission);
            const bool down = action == Action::next;
            const QList<Stroke> page{key(down ? kPageDown : kPageUp)};
            co_await sendStrokes(page);
            co_return presentAnswer(true, QStringLiteral("已发送网页") +
                                              (down ? QStringLiteral("向下") : QStringLiteral("向上")) +
                                              QStringLiteral("翻页按键"));
        }
        // The action is replaced, not queued: the first press only brings the show back, and the
        // next one turns the page. This way the speaker sees the slide before it changes.
        if (lastApp() && !lastAppIsFrontmost())
            action = Action::focus;
    }
    co_return co_await run(action, std::nullopt, 1);
}

// A show is recognised by its shape: a normal window of the process, without a title, that covers
// a whole screen. Only sizes are compared, not positions, and the first match in the list is
// taken.
std::optional<PresentControl::SlideshowWindow> PresentControl::slideshowWindow(WindowSystem &windows, qint32 pid)
{
    if (pid < 1)
        return std::nullopt;
    const QList<QRect> screens = windows.screens();
    for (const DesktopWindow &w : windows.windows()) {
        if (w.pid != pid || !w.normal || !w.title.isEmpty() || w.geometry.isEmpty())
            continue;
        // Two pixels may be missing in each direction. On a screen of 1920 by 1080 a window of
        // 1918 by 1078 still counts, one of 1917 by 1080 does not.
        for (const QRect &screen : screens)
            if (screen.width() - 2 <= w.geometry.width() && screen.height() - 2 <= w.geometry.height())
                return SlideshowWindow{w.id, w.onScreen};
    }
    return std::nullopt;
}

// Takes the titled window with the largest area, leaving out those up to 300 wide such as small
// panels. The title is cut to 60 graphemes.
std::optional<QString> PresentControl::frontDocumentTitle(WindowSystem &windows, qint32 pid)
{
    std::optional<DesktopWindow> chosen;
    qint64 chosenArea = 0;
    for (const DesktopWindow &w : windows.windows()) {
        if (w.pid != pid || !w.normal || w.title.isEmpty() || w.geometry.width() <= 300)
            continue;
        // Widened before the multiplication, so the product is computed in 64 bits.
        const qint64 area = qint64(w.geometry.width()) * w.geometry.height();
        // Of equal areas the window nearer the front wins.
        if (!chosen || area > chosenArea) {
            chosen = w;
            chosenArea = area;
        }
    }
    if (!chosen)
        return std::nullopt;
    return Text::firstGraphemes(chosen->title, 60);
}

std::optional<quint32> PresentControl::windowSpace(WindowSystem &windows, quint64 window)
{
    for (const DesktopWindow &w : windows.windows())
        if (w.id == window) {
            // A window shown on all desktops has no single one to switch to, so it is answered
            // like a window whose desktop is unknown.
            if (!w.desktop || *w.desktop == DesktopWindow::allDesktops)
                return std::nullopt;
            return w.desktop;
        }
    return std::nullopt;
}

std::optional<quint32> PresentControl::currentSpace(WindowSystem &windows)
{
    return windows.currentDesktop();
}

void PresentControl::switchToWindowSpace(WindowSystem &windows, quint64 window)
{
    const auto space = windowSpace(windows, window);
    // Switches only if both the target and the current desktop can be read. Otherwise it just
    // logs, and focusSlideshow still activates the window afterwards.
    if (space && windows.currentDesktop()) {
        Log::write(QStringLiteral("[Present] 切到放映窗口 %1 所在 Space %2").arg(window).arg(*space));
        windows.switchToDesktop(*space);
        return;
    }
    Log::write(QStringLiteral("[Present] SkyLight 不可用或查不到窗口 %1 的 Space, 无法直达放映").arg(window));
}
