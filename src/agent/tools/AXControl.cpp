/*
 * Reads and operates the user interfaces of other applications through an accessibility backend,
 * and offers this to the agent as tools. A snapshot walks a window or menu tree into text and
 * gives each actionable element a reference, which a later action looks up again, so a snapshot
 * has to come first. The methods ending in Now do the blocking accessibility messages on m_queue;
 * the coroutines around them resolve the application, wait, and drive pointer and windows. An
 * action that needs the pointer therefore returns a request for its coroutine to carry out. The
 * reference tables are shared between these paths and guarded by m_refLock.
 */
#include "agent/tools/AXControl.h"
#include "agent/tools/ToolArguments.h"

#include "agent/tools/AgentTools.h"
#include "platform/MouseSynthesizer.h"
#include "platform/WindowSystem.h"
#include "support/Json.h"
#include "support/QueueFuture.h"
#include "support/Text.h"

#include <QJsonArray>
#include <QJsonValue>
#include <qcoro/qcorofuture.h>

#include <QSet>

#include <algorithm>
#include <utility>

namespace {

const QString kSubroleSecure = QStringLiteral("AXSecureTextField");
const QString kProtectedContent = QStringLiteral("AXProtectedContent");
const QString kTitleUIElement = QStringLiteral("AXTitleUIElement");
const QString kMainWindow = QStringLiteral("AXMainWindow");
const QString kExtrasMenuBar = QStringLiteral("AXExtrasMenuBar");

const QStringList kToggleRoles{QStringLiteral("AXCheckBox"), QStringLiteral("AXRadioButton"),
                               QStringLiteral("AXSwitch")};
const QStringList kTextInputRoles{QStringLiteral("AXTextField"), QStringLiteral("AXTextArea"),
                                  QStringLiteral("AXComboBox"), QStringLiteral("AXSearchField")};

constexpr qsizetype kMaxActionNames = 8;
// The text limits from here to kHelpLimit count graphemes, not QChars, so a cut never splits a
// visible character.
constexpr qsizetype kValueLabelLimit = 40;
constexpr qsizetype kLabelLimit = 180;
constexpr qsizetype kIdentifierLimit = 140;
constexpr qsizetype kValueLimit = 240;
constexpr qsizetype kStaticTextLimit = 200;
constexpr qsizetype kHelpLimit = 300;
constexpr qsizetype kMenuSiblingTitles = 20;
constexpr int kDefaultScrollLines = 5;
constexpr int kMaxScrollLines = 30;

QString appName(const RunningApplication &app, const QString &fallback)
{
    return app.name.isEmpty() ? fallback : app.name;
}

// A value as the text the model reads: strings as they are, numbers in decimal (a check box gives 0 or 1).
std::optional<QString> replyText(const AxReply &reply)
{
    // A failed reply and a value with no text form, such as a point or an element, both give none;
    // callers see no difference.
    if (!reply.ok())
        return std::nullopt;
    if (const auto *s = std::get_if<QString>(&reply.value))
        return *s;
    if (const auto *a = std::get_if<AxAttributedString>(&reply.value))
        return a->plain;
    if (const auto *i = std::get_if<qint64>(&reply.value))
        return QString::number(*i);
    if (const auto *d = std::get_if<double>(&reply.value))
        return QString::number(*d);
    // Booleans take the same "1" and "0" as numeric check boxes, so renderNode() needs one
    // comparison for both kinds.
    if (const auto *b = std::get_if<bool>(&reply.value))
        return *b ? QStringLiteral("1") : QStringLiteral("0");
    return std::nullopt;
}

QString axErrorText(qint32 code)
{
    return QString::number(code);
}

} // namespace

// Every accessibility message of one operation goes through here: after the first message that timed out, the
// rest fail at once, so an application that stopped answering costs one timeout, not one per element.
class AXControl::Reader {
public:
    explicit Reader(AccessibilityBackend &ax)
        : m_ax(ax)
    {}

    bool timedOut() const { return m_timedOut; }

    // The gate for attribute reads. Once a message has timed out it answers cannotComplete itself,
    // without contacting the application; otherwise the reply passes through note(), which
    // remembers a timeout.
    AxReply get(const AxElement &element, const QString &name)
    {
        if (m_timedOut)
            return AxReply::failed(AxError::cannotComplete);
        return note(m_ax.attribute(element, name, messageTimeout));
    }
    // A failed read, a value of another type and a truly empty string all come back empty.
    QString string(const AxElement &element, const QString &name)
    {
        const AxReply r = get(element, name);
        const auto *s = r.as<QString>();
        return s ? *s : QString();
    }
    std::optional<AxElement> element(const AxElement &element, const QString &name)
    {
        const AxReply r = get(element, name);
        const auto *e = r.as<AxElement>();
        // A reply can succeed and still carry a null element; that is treated as no element, so
        // callers may use what they get without testing it again.
        return e && !e->isNull() ? std::optional(*e) : std::nullopt;
    }
    QList<AxElement> children(const AxElement &element)
    {
        const AxReply r = get(element, AxAttribute::children);
        const auto *list = r.as<QList<AxElement>>();
        return list ? *list : QList<AxElement>{};
    }
    // Has three outcomes. Callers compare with == true or == false, so an attribute that cannot be
    // read triggers neither branch.
    std::optional<bool> boolean(const AxElement &element, const QString &name)
    {
        const AxReply r = get(element, name);
        const auto *b = r.as<bool>();
        return b ? std::optional(*b) : std::nullopt;
    }
    // The focused window, else the main one, else the first of the application's windows.
    std::optional<AxElement> frontWindow(const AxElement &application)
    {
        if (auto w = element(application, AxAttribute::focusedWindow))
            return w;
        if (auto w = element(application, kMainWindow))
            return w;
        const AxReply r = get(application, AxAttribute::windows);
        const auto *list = r.as<QList<AxElement>>();
        if (list && !list->isEmpty())
            return list->first();
        return std::nullopt;
    }
    // The role the caller already has is tested first because it costs no message; subrole and the
    // protected-content flag each cost one.
    bool isSecure(const AxElement &element, const QString &role)
    {
        if (role == kSubroleSecure)
            return true;
        if (string(element, AxAttribute::subrole) == kSubroleSecure)
            return true;
        return boolean(element, kProtectedContent) == true;
    }
    std::optional<QString> valueText(const AxElement &element) { return replyText(get(element, AxAttribute::value)); }
    // Tries the names from the most to the least deliberate: title, description, a separate title
    // element, placeholder, and last the element's own short value. The first that is not empty
    // wins.
    QString label(const AxElement &element, bool secure)
    {
        for (const QString &name : {AxAttribute::title, AxAttribute::description}) {
            const std::optional<QString> text = replyText(get(element, name));
            if (text && !text->isEmpty())
                return *text;
        }
        if (const auto titleElement = this->element(element, kTitleUIElement)) {
            const QString titleRole = string(*titleElement, AxAttribute::role);
            // The title element is tested for itself: if it is a protected field, its value must
            // not leak out as another element's label.
            if (!isSecure(*titleElement, titleRole)) {
                const std::optional<QString> text = valueText(*titleElement);
                if (text && !text->isEmpty())
                    return *text;
            }
        }
        const QString placeholder = string(element, AxAttribute::placeholderValue);
        if (!placeholder.isEmpty())
            return placeholder;
        // A value serves as a name if it has at most 40 graphemes, so a long document is not
        // mistaken for a label. A protected element's value is not asked for at all.
        if (!secure) {
            const std::optional<QString> value = valueText(element);
            if (value && !value->isEmpty() && Text::graphemeCount(*value) <= kValueLabelLimit)
                return *value;
        }
        return QString();
    }
    AxActionNames actionNames(const AxElement &element)
    {
        if (m_timedOut)
            return {AxError::cannotComplete, {}};
        AxActionNames names = m_ax.actionNames(element, messageTimeout);
        // Action names arrive in their own reply type, which note() does not take, so the timeout
        // is recorded here by hand.
        m_timedOut = m_timedOut || names.error == AxError::cannotComplete;
        return names;
    }
    std::optional<bool> settable(const AxElement &element, const QString &name)
    {
        if (m_timedOut)
            return std::nullopt;
        const AxReply r = note(m_ax.isAttributeSettable(element, name, messageTimeout));
        const auto *b = r.as<bool>();
        return b ? std::optional(*b) : std::nullopt;
    }
    // Returns the backend's code unchanged, or cannotComplete without sending anything after an
    // earlier timeout, so a caller cannot tell a skipped action from one that timed out.
    qint32 perform(const AxElement &element, const QString &action)
    {
        if (m_timedOut)
            return AxError::cannotComplete;
        return noteCode(m_ax.performAction(element, action, messageTimeout));
    }
    qint32 set(const AxElement &element, const QString &name, const AxValue &value)
    {
        if (m_timedOut)
            return AxError::cannotComplete;
        return noteCode(m_ax.setAttribute(element, name, value, messageTimeout));
    }
    // Position plus half the size, when both can be read and the size is not empty.
    std::optional<QPointF> center(const AxElement &element)
    {
        // A position of (100, 200) with a size of 80 by 20 gives (140, 210). A zero or negative
        // size gives none, as there would be no area to hit.
        const AxReply position = get(element, AxAttribute::position);
        const AxReply size = get(element, AxAttribute::size);
        const auto *p = position.as<QPointF>();
        const auto *s = size.as<QSizeF>();
        if (!p || !s || s->width() <= 0 || s->height() <= 0)
            return std::nullopt;
        return QPointF(p->x() + s->width() / 2, p->y() + s->height() / 2);
    }
    // The front window's title of the application (the empty text when there is none).
    QString frontTitle(std::optional<qint32> pid)
    {
        // An unknown pid, one below 1, a timeout and an untitled window all give the empty text,
        // so equal results do not prove that a title was read.
        if (!pid || *pid < 1 || m_timedOut)
            return QString();
        const std::optional<AxElement> app = m_ax.applicationElement(*pid);
        if (!app)
            return QString();
        const std::optional<AxElement> window = frontWindow(*app);
        return window ? string(*window, AxAttribute::title) : QString();
    }

private:
    // The flag is only ever raised, never lowered: a timeout holds for the rest of this Reader's
    // life, which is one operation.
    AxReply note(AxReply reply)
    {
        m_timedOut = m_timedOut || reply.error == AxError::cannotComplete;
        return reply;
    }
    qint32 noteCode(qint32 code)
    {
        m_timedOut = m_timedOut || code == AxError::cannotComplete;
        return code;
    }

    AccessibilityBackend &m_ax;
    bool m_timedOut = false;
};

// The state one snapshot carries through the recursion of renderNode().
struct AXControl::Walk {
    // Must already be lower-case, because it is searched for in lower-cased text; unset means that
    // everything matches.
    std::optional<QString> filter;
    // Counts every element entered, hidden ones too, so that it bounds the messages sent and not
    // just the lines written.
    int visited = 0;
    // The first entry is the header snapshotNow() puts there; fewer than two lines after the walk
    // means that nothing was found.
    QStringList lines;
    QDateTime now;
};

const QString &AXControl::permissionMessage()
{
    static const QString text =
        QStringLiteral("未获「辅助功能」权限: 请在桌面设置里开启辅助功能 (AT-SPI 无障碍总线), 再重试。");
    return text;
}

// Elements with these roles get a reference in the snapshot. renderNode() also gives one to a
// protected element whose role is not listed.
const QStringList &AXControl::interactiveRoles()
{
    static const QStringList roles{
        QStringLiteral("AXButton"),      QStringLiteral("AXMenuButton"),         QStringLiteral("AXPopUpButton"),
        QStringLiteral("AXCheckBox"),    QStringLiteral("AXRadioButton"),        QStringLiteral("AXTextField"),
        QStringLiteral("AXTextArea"),    QStringLiteral("AXComboBox"),           QStringLiteral("AXLink"),
        QStringLiteral("AXSlider"),      QStringLiteral("AXIncrementor"),        QStringLiteral("AXMenuItem"),
        QStringLiteral("AXMenuBarItem"), QStringLiteral("AXDisclosureTriangle"), QStringLiteral("AXSwitch"),
        QStringLiteral("AXTab")};
    return roles;
}

AXControl::AXControl(Dependencies deps)
    : m_deps(std::move(deps))
{}

// Joins the words with single spaces, so "a\n  b\t" becomes "a b" and every element stays on one
// line of the snapshot.
QString AXControl::collapseWhitespace(const QString &text, qsizetype limit)
{
    QStringList pieces;
    QString piece;
    for (const QChar c : text) {
        if (c.isSpace()) {
            if (!piece.isEmpty())
                pieces.append(std::exchange(piece, QString()));
        } else {
            piece.append(c);
        }
    }
    if (!piece.isEmpty())
        pieces.append(piece);
    const QString joined = pieces.join(u' ');
    // The limit counts the text alone; a shortened text has one character more, the ellipsis.
    if (Text::graphemeCount(joined) <= limit)
        return joined;
    return Text::firstGraphemes(joined, limit) + QStringLiteral("…");
}

// Lets a path name an item without its trailing dots or exact case: "Save As…" and "save as" both
// become "save as". The dots are removed before trimming, so a space in front of them goes too.
QString AXControl::normalizeMenuTitle(const QString &title)
{
    QString t = title;
    t.remove(QStringLiteral("…"));
    t.remove(QStringLiteral("..."));
    return Text::lowercased(Text::trimmed(t));
}

// Finds the area a window may be tiled into. The screen holding the window's centre wins: with
// screens of 1920 by 1080 at x 0 and x 1920, a window at (2000, 100) of 800 by 600 has its centre
// at (2400, 400) and belongs to the second.
std::optional<QRect> AXControl::screenVisibleFrame(const std::optional<QRect> &window, const QList<QRect> &screens,
                                                   const std::optional<QRect> &workArea)
{
    if (screens.isEmpty())
        return std::nullopt;
    // The first screen stands in when there is no valid window or its centre lies on none of the
    // screens.
    QRect chosen = screens.first();
    if (window && window->isValid()) {
        const QPoint centre(window->x() + window->width() / 2, window->y() + window->height() / 2);
        for (const QRect &screen : screens)
            if (screen.contains(centre)) {
                chosen = screen;
                break;
            }
    }
    if (workArea) {
        // The work area trims panels and docks off the chosen screen. If the two do not overlap,
        // the whole screen is used, so the result is not an empty rectangle.
        const QRect visible = chosen.intersected(*workArea);
        if (!visible.isEmpty())
            return visible;
    }
    return chosen;
}

// Computes the target frame inside v. With v at (0, 30) and 1920 by 1050, right_half gives (960,
// 30) and 960 by 1050, and center puts an 800 by 600 window at (560, 255). An unknown action gives
// none, which windowAction() reports.
std::optional<QRect> AXControl::tiledFrame(const QString &action, const QRect &v, const std::optional<QSize> &size)
{
    const int x = v.x(), y = v.y(), w = v.width(), h = v.height();
    if (action == QLatin1String("left_half"))
        return QRect(x, y, w / 2, h);
    if (action == QLatin1String("right_half"))
        return QRect(x + w / 2, y, w / 2, h);
    if (action == QLatin1String("top_half"))
        return QRect(x, y, w, h / 2);
    if (action == QLatin1String("bottom_half"))
        return QRect(x, y + h / 2, w, h / 2);
    if (action == QLatin1String("maximize") || action == QLatin1String("fill"))
        return QRect(x, y, w, h);
    if (action == QLatin1String("center")) {
        // Centring keeps the window's size. Without a usable one it takes 60 percent of the area,
        // 1152 by 630 for an area of 1920 by 1050.
        const QSize s = size && !size->isEmpty() ? *size : QSize(int(w * 0.6), int(h * 0.6));
        return QRect(x + (w - s.width()) / 2, y + (h - s.height()) / 2, s.width(), s.height());
    }
    return std::nullopt;
}

qsizetype AXControl::refCount() const
{
    std::lock_guard lock(m_refLock);
    return m_refTable.size();
}

// Returns a copy made under the lock, so the caller's entry stays valid if a snapshot prunes or
// replaces the original.
std::optional<AXControl::RefEntry> AXControl::refEntry(const QString &ref) const
{
    std::lock_guard lock(m_refLock);
    const auto it = m_refTable.constFind(ref);
    return it == m_refTable.constEnd() ? std::nullopt : std::optional(*it);
}

// An unknown or pruned reference gives false, the same answer as an element known to be
// unprotected.
bool AXControl::isSecureRef(const QString &ref) const
{
    std::lock_guard lock(m_refLock);
    const auto it = m_refTable.constFind(ref);
    return it != m_refTable.constEnd() && it->secure;
}

// Drops references that were not touched within refLifetime, then the oldest beyond maxRefs. It
// takes no lock itself: the caller must hold m_refLock, as snapshotNow() does.
void AXControl::pruneRefs()
{
    const QDateTime cutOff = m_deps.clock.now().addSecs(-refLifetime.count());
    QSet<QString> marked;
    QList<std::pair<QDateTime, QString>> live;
    for (auto it = m_refTable.cbegin(); it != m_refTable.cend(); ++it) {
        // Removal is put off by collecting keys first, since the table must not change while it is
        // being iterated.
        if (it->touched < cutOff)
            marked.insert(it.key());
        else
            live.append({it->touched, it.key()});
    }
    if (live.size() > maxRefs) {
        // Sorted from the oldest touch to the newest, so the surplus is cut from the front: with
        // maxRefs + 2 live references, the two longest unused go.
        std::stable_sort(live.begin(), live.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
        for (qsizetype i = 0; i < live.size() - maxRefs; ++i)
            marked.insert(live[i].second);
    }
    if (marked.isEmpty())
        return;
    for (const QString &ref : marked)
        m_refTable.remove(ref);
    // A pruned number is never handed out again: its element gets a new one when it is rendered next.
    for (auto it = m_refKeys.begin(); it != m_refKeys.end();)
        it = marked.contains(it.value()) ? m_refKeys.erase(it) : std::next(it);
}

// Gives an element the same number in each snapshot as long as its key is unchanged and its
// reference not pruned. The caller must hold m_refLock.
QString AXControl::referenceFor(const QString &key, const AxElement &element, qint32 pid, bool secure)
{
    QString ref = m_refKeys.value(key);
    if (ref.isEmpty()) {
        ref = QStringLiteral("e") + QString::number(++m_refCounter);
        m_refKeys.insert(key, ref);
    }
    // The entry is overwritten even for a known reference: the element handle is refreshed to the
    // one just read, and the touch time starts its lifetime anew.
    m_refTable.insert(ref, RefEntry{element, pid, m_deps.clock.now(), secure});
    return ref;
}

// Writes one element and then its children, parents first, into walk.lines. Each element is judged
// separately, so a parent that yields no line still has its children read, apart from the hidden
// and protected cases below.
void AXControl::renderNode(Reader &reader, const AxElement &element, qint32 pid, const QString &path, int depth,
                           Walk &walk)
{
    // Checked on entry to each call, so that depth, message count, line count or a timeout ends
    // the walk early and keeps the lines collected so far.
    if (depth > maxDepth || walk.visited >= maxVisited || walk.lines.size() >= maxCollectedLines || reader.timedOut())
        return;
    ++walk.visited;
    // A hidden element takes its whole subtree with it. One that does not answer the question is
    // treated as visible.
    if (reader.boolean(element, AxAttribute::hidden) == true)
        return;

    const QString role = reader.string(element, AxAttribute::role);
    const bool secure = reader.isSecure(element, role);
    // Two levels share one indent, up to eight spaces: depths 0 and 1 get none, 2 and 3 get two,
    // and everything from depth 8 on gets eight. Deep trees would otherwise spend much of the text
    // on blanks.
    const QString indent = QString(QStringLiteral("  ")).repeated(std::min(depth / 2, 4));
    const QString label = reader.label(element, secure);
    const QString identifier = reader.string(element, AxAttribute::identifier);
    const QString help = reader.string(element, AxAttribute::help);
    // For a protected element the value is not even requested; the later branches just see none.
    const std::optional<QString> value = secure ? std::nullopt : reader.valueText(element);
    // After a timeout the texts read above may be empty merely because the reads were refused, so
    // the element is left out instead of being shown without its name.
    if (reader.timedOut())
        return;

    bool match = true;
    if (walk.filter) {
        // The filter may hit any of the four texts. They are joined with a space, so a filter
        // containing a space can also match across the seam of two of them.
        const QString haystack = QStringList{label, identifier, help, value.value_or(QString())}.join(u' ');
        match = Text::lowercased(haystack).contains(*walk.filter);
    }
    const bool actionable = interactiveRoles().contains(role) || secure;

    if (!actionable) {
        if (role == QLatin1String("AXStaticText") && match && value && !value->isEmpty()) {
            QString text;
            // A label equal to the value is shown once; otherwise both appear, as in "Total：42".
            if (label.isEmpty())
                text = *value;
            else if (label == *value)
                text = label;
            else
                text = label + QStringLiteral("：") + *value;
            walk.lines.append(QString(indent + QStringLiteral("· ") + collapseWhitespace(text, kStaticTextLimit)));
        } else if (role == QLatin1String("AXSheet") || role == QLatin1String("AXPopover")) {
            // Sheets and popovers are written even if the filter does not match, so a dialog that
            // has come up is noticed in a filtered snapshot too.
            walk.lines.append(QString(indent + QStringLiteral("—— 弹窗 ") + collapseWhitespace(label, kLabelLimit) +
                                      QStringLiteral(" ——")));
        } else if (match && !label.isEmpty() && !help.isEmpty()) {
            // Other elements, such as groups, are worth a line if they explain themselves: a label
            // without help text is passed over.
            walk.lines.append(QString(indent + QStringLiteral("· ") + collapseWhitespace(label, kLabelLimit) +
                                      QStringLiteral(" — 说明: ") + collapseWhitespace(help, kLabelLimit)));
        }
    } else if (!match) {
        // A protected element ends its branch here as well. Any other element that does not match
        // is still descended into, because a child may match.
        if (secure)
            return;
    } else {
        // The key identifies the element across snapshots, for example
        // "42|window.0.3|AXButton|OK". An identifier is preferred to the label because a label may
        // change with the state; the path separates siblings of equal name.
        const QString key =
            QString::number(pid) + u'|' + path + u'|' + role + u'|' + (identifier.isEmpty() ? label : identifier);
        const QString ref = referenceFor(key, element, pid, secure);
        // mid(2) drops the "AX" prefix from the role, so a line starts like "@e3 Button OK".
        QString line = indent + u'@' + ref + u' ' + role.mid(2) + u' ' +
                       (label.isEmpty() ? QStringLiteral("(无标题)") : collapseWhitespace(label, kLabelLimit));
        if (!identifier.isEmpty())
            line += QStringLiteral(" [id=") + collapseWhitespace(identifier, kIdentifierLimit) + u']';
        if (reader.boolean(element, AxAttribute::enabled) == false)
            line += QStringLiteral(" [不可用]");
        if (const auto selected = reader.boolean(element, AxAttribute::selected))
            line += *selected ? QStringLiteral(" [已选]") : QStringLiteral(" [未选]");
        if (const auto expanded = reader.boolean(element, AxAttribute::expanded))
            line += *expanded ? QStringLiteral(" [已展开]") : QStringLiteral(" [已收起]");
        if (!secure && value && !value->isEmpty()) {
            // Toggles report their state as a value, so 1 and 0 are turned into words; another
            // value, such as a mixed state, is printed as it is.
            if (kToggleRoles.contains(role)) {
                if (*value == QLatin1String("1"))
                    line += QStringLiteral(" [已选]");
                else if (*value == QLatin1String("0"))
                    line += QStringLiteral(" [未选]");
                else
                    line += QStringLiteral(" [状态=") + collapseWhitespace(*value, kLabelLimit) + u']';
            } else {
                line += QStringLiteral(" = \"") + collapseWhitespace(*value, kValueLimit) + u'"';
            }
        }
        if (secure)
            line += QStringLiteral(" [受保护，值不可读]");
        const AxActionNames actions = reader.actionNames(element);
        if (actions.ok() && !actions.names.isEmpty())
            line += QStringLiteral(" [动作=") + actions.names.mid(0, kMaxActionNames).join(u',') + u']';
        if (const auto settable = reader.settable(element, AxAttribute::value))
            line += *settable ? QStringLiteral(" [值可写]") : QStringLiteral(" [值只读]");
        if (!help.isEmpty())
            line += QStringLiteral(" — 说明: ") + collapseWhitespace(help, kHelpLimit);
        walk.lines.append(line);
        // Nothing below a protected field is read, since its children could expose the text that
        // the field itself withholds.
        if (secure)
            return;
    }

    const QList<AxElement> children = reader.children(element);
    // The child's index becomes part of the path, so a sibling inserted before an element shifts
    // its path and gives it a new reference in the next snapshot.
    for (qsizetype i = 0; i < children.size(); ++i)
        renderNode(reader, children[i], pid, path + u'.' + QString::number(i), depth + 1, walk);
}

// Chooses the root, walks it and returns the text. The order is front window, extras menu bar,
// ordinary menu bar, so an application without a window still shows something to act on.
AXControl::AXResult AXControl::snapshotNow(const RunningApplication &app, const std::optional<QString> &filter)
{
    Reader reader(m_deps.ax);
    const std::optional<AxElement> application = m_deps.ax.applicationElement(app.pid);
    std::optional<AxElement> root;
    bool window = false;
    if (application) {
        root = reader.frontWindow(*application);
        window = root.has_value();
        if (!root)
            root = reader.element(*application, kExtrasMenuBar);
        if (!root)
            root = reader.element(*application, AxAttribute::menuBar);
    }
    if (!root)
        return {false, QStringLiteral("没有可读取的窗口或菜单(") + appName(app, QStringLiteral("App")) +
                           QStringLiteral(")，请先打开应用")};

    // Held for the whole walk because renderNode() reaches referenceFor(), which relies on it.
    // Lookups from elsewhere wait until the snapshot is finished.
    std::lock_guard lock(m_refLock);
    // Pruning comes before the walk, so an element whose reference has expired gets its new number
    // in this very snapshot and no printed reference is removed again.
    pruneRefs();
    const QString header = (window ? QStringLiteral("窗口") : QStringLiteral("菜单")) + QStringLiteral(": ") +
                           appName(app, QStringLiteral("?")) + QStringLiteral(" — ") +
                           reader.string(*root, AxAttribute::title);
    Walk walk;
    walk.lines.append(header);
    if (filter) {
        // A filter of spaces and tabs counts as none; the comparison text is lower-cased here once
        // for the whole walk.
        const QString effective = Text::lowercased(trimSpacesAndTabs(*filter));
        if (!effective.isEmpty())
            walk.filter = effective;
    }
    // The different path roots keep keys of a window apart from those of a menu in the same
    // application.
    renderNode(reader, *root, app.pid, window ? QStringLiteral("window") : QStringLiteral("menu"), 0, walk);

    // Just the header is there. This is reported as a failure with advice, which differs by
    // whether a filter may have hidden everything.
    if (walk.lines.size() < 2) {
        const QString hint =
            filter ? QString(QStringLiteral("(没有名称、值、标识或说明包含「") + *filter +
                             QStringLiteral("」的元素 — 换个词, 或不带 filter 再看一遍)"))
                   : QStringLiteral("(窗口内没有可读取元素, 可能是自绘界面 — 试试 menu_click / hotkey / screen_look)");
        return {false, header + u'\n' + hint};
    }
    // The walk collects more lines than it returns so that the notice can state how many there
    // were. The header counts in both numbers, and the total itself ends where the walk stopped
    // collecting.
    QString text = walk.lines.mid(0, maxReturnedLines).join(u'\n');
    if (walk.lines.size() > maxReturnedLines)
        text += QStringLiteral("\n…(共 ") + QString::number(walk.lines.size()) +
                QStringLiteral(" 行, 已截断; 用 filter 参数按关键词缩小范围)");
    return {true, text};
}

// Runs one action on a referenced element. The result has three parts: the reply, and optionally a
// click or a scroll that uiAction() still has to carry out, in which case the reply is worded in
// advance.
AXControl::ActionStep AXControl::uiActionNow(const QString &ref, const QString &action,
                                             const std::optional<QString> &value)
{
    if (!m_deps.ax.isTrusted())
        return {{false, permissionMessage()}, {}, {}};
    std::optional<RefEntry> entry;
    {
        // The lock covers just the lookup and the copy, not the slow messages after it. Touching
        // the entry extends the life of a reference that is in use.
        std::lock_guard lock(m_refLock);
        if (auto it = m_refTable.find(ref); it != m_refTable.end()) {
            it->touched = m_deps.clock.now();
            entry = *it;
        }
    }
    if (!entry)
        return {{false, QStringLiteral("引用 ") + ref + QStringLiteral(" 不存在或已过期, 请先 ui_snapshot")}, {}, {}};
    Reader reader(m_deps.ax);
    const AxElement element = entry->element;
    // Reading the role doubles as a test that the element still exists; every failure here, a
    // timeout included, is answered with the advice to take a new snapshot.
    const AxReply roleReply = reader.get(element, AxAttribute::role);
    if (!roleReply.ok())
        return {{false, QStringLiteral("元素 ") + ref + QStringLiteral(" 已失效 (界面已变化), 请重新 ui_snapshot")},
                {},
                {}};
    // Refused before anything is done to the element, and before the coordinate fallback could
    // click on it regardless.
    if (reader.boolean(element, AxAttribute::enabled) == false)
        return {{false, QStringLiteral("元素 ") + ref +
                            QStringLiteral(" 当前不可用，请读取快照中的说明，不要通过坐标点击绕过")},
                {},
                {}};
    const QString role = roleReply.as<QString>() ? *roleReply.as<QString>() : QString();
    const bool secure = reader.isSecure(element, role);
    // Its result is ignored, because an element that cannot scroll may be visible already. It has
    // to come before center() is read, since scrolling moves the element.
    reader.perform(element, AxAction::scrollToVisible);

    // Measures the target but does not click: the pointer belongs to the coroutine side, which
    // also checks that none of our own windows is in the way.
    const auto coordinateClick = [&]() -> ActionStep {
        const std::optional<QPointF> centre = reader.center(element);
        if (!centre)
            return {{false, QStringLiteral("点击失败: 元素不支持按压且拿不到坐标")}, {}, {}};
        return {{true, QStringLiteral("已通过坐标点击 ") + ref}, ClickRequest{*centre, m_deps.ax.pid(element)}, {}};
    };

    if (action == QLatin1String("click") || action == QLatin1String("toggle")) {
        // The value "xy", in either case, skips the accessibility press. It is meant for
        // applications that report a successful press and then do nothing.
        if (value && value->toLower() == QLatin1String("xy"))
            return coordinateClick();
        const std::optional<qint32> pid = m_deps.ax.pid(element);
        // Title and value are read before the press so that they can be compared afterwards as
        // evidence that it had an effect.
        const QString titleBefore = reader.frontTitle(pid);
        const std::optional<QString> valueBefore = secure ? std::nullopt : reader.valueText(element);
        // A refused press falls back to the coordinates. After a press that timed out the Reader
        // answers nothing more, so center() finds no position and the click is reported as failed.
        if (reader.perform(element, AxAction::press) != AxError::success)
            return coordinateClick();
        // Gives the application time to react; reading again at once could show the old state and
        // raise a false warning.
        m_deps.sleep(pressSettle);
        const QString titleAfter = reader.frontTitle(pid);
        bool effect = titleAfter != titleBefore;
        // A value that can be read before and not after, or the reverse, also counts as a change.
        // For a protected element just the window title is compared.
        if (!secure)
            effect = effect || reader.valueText(element) != valueBefore;
        if (effect)
            return {{true, QStringLiteral("已点击 ") + ref}, {}, {}};
        // Still a success, because the press was accepted and its effect may lie outside what was
        // compared; the text tells the model how to proceed if the interface really did not react.
        return {
            {true, QStringLiteral("已点击 ") + ref +
                       QStringLiteral(
                           " (⚠️ 窗口标题与元素状态均无变化 —— 若快照确认界面没反应, ") +
                       QStringLiteral("说明此应用 AX 点击无效: 改用 menu_click, 或 ui_action click 传 value=") + u'"' +
                       QStringLiteral("xy") + u'"' + QStringLiteral(" 坐标点击, 不要原地重复点)")},
            {},
            {}};
    }
    if (action == QLatin1String("focus")) {
        const qint32 code = reader.set(element, AxAttribute::focused, true);
        if (code == AxError::success)
            return {{true, QStringLiteral("已聚焦 ") + ref}, {}, {}};
        return {{false, QStringLiteral("聚焦失败 (AXError ") + axErrorText(code) + u')'}, {}, {}};
    }
    if (action == QLatin1String("set_value")) {
        // Only a missing value is refused; an empty text passes and is written as such.
        if (!value)
            return {{false, QStringLiteral("set_value 需要 value 参数")}, {}, {}};
        const qint32 code = reader.set(element, AxAttribute::value, *value);
        if (code != AxError::success)
            return {{false, QStringLiteral("设置值失败 (AXError ") + axErrorText(code) +
                                QStringLiteral(") — 可试 focus 后 type_text")},
                    {},
                    {}};
        // The reply does not repeat the written text, and for a protected field it says so.
        return {{true, QStringLiteral("已设置 ") + ref +
                           (secure ? QStringLiteral("（受保护值不回显）") : QStringLiteral("，请重新读取快照确认"))},
                {},
                {}};
    }
    if (action == QLatin1String("scroll")) {
        // Splits direction and count: "down 10" gives 10 lines, "down" or "down x" the default 5,
        // "down 99" is clamped to 30 and "down -3" to 1. An empty value scrolls down by 5.
        const QStringList pieces = value.value_or(QStringLiteral("down")).toLower().split(u' ', Qt::SkipEmptyParts);
        const QString direction = pieces.value(0, QStringLiteral("down"));
        int lines = kDefaultScrollLines;
        if (pieces.size() > 1) {
            bool number = false;
            const int n = pieces[1].toInt(&number);
            if (number)
                lines = n;
        }
        const std::optional<QPointF> centre = reader.center(element);
        if (!centre)
            return {{false, QStringLiteral("拿不到元素坐标, 无法滚动")}, {}, {}};
        lines = std::clamp(lines, 1, kMaxScrollLines);
        static const QStringList known{QStringLiteral("up"), QStringLiteral("down"), QStringLiteral("left"),
                                       QStringLiteral("right")};
        if (!known.contains(direction))
            return {
                {false, QStringLiteral("未知滚动方向: ") + direction + QStringLiteral(" (可用 up/down/left/right)")},
                {},
                {}};
        return {{true, QStringLiteral("已在 ") + ref + QStringLiteral(" 处向") + direction + QStringLiteral("滚动 ") +
                           QString::number(lines) + QStringLiteral(" 行")},
                {},
                ScrollRequest{*centre, direction, lines}};
    }
    return {{false,
             QStringLiteral("未知 action: ") + action + QStringLiteral(" (可用 click/focus/set_value/toggle/scroll)")},
            {},
            {}};
}

// Follows the path from the menu bar down by reading the tree, and presses the last item alone;
// the menus in between are not opened. The path must not be empty, which menuClick() ensures,
// because matched is dereferenced at the end.
AXControl::AXResult AXControl::menuClickNow(const RunningApplication &app, const QStringList &path)
{
    Reader reader(m_deps.ax);
    const std::optional<AxElement> application = m_deps.ax.applicationElement(app.pid);
    const std::optional<AxElement> menuBar =
        application ? reader.element(*application, AxAttribute::menuBar) : std::nullopt;
    if (!menuBar)
        return {false, QStringLiteral("读不到菜单栏(") + appName(app, QStringLiteral("App")) + u')'};

    // The items of a menu: below the first child that is a menu (or pop-up menu), else its own menu items.
    const auto submenuItems = [&](const AxElement &item) {
        const QList<AxElement> children = reader.children(item);
        for (const AxElement &child : children) {
            const QString role = reader.string(child, AxAttribute::role);
            if (role == QLatin1String("AXMenu") || role == QLatin1String("AXPopover"))
                return reader.children(child);
        }
        // No child is a menu, so the children themselves are the items.
        return children;
    };

    std::optional<AxElement> matched;
    for (qsizetype level = 0; level < path.size(); ++level) {
        // From the second level on matched is set, as a level without a match has already
        // returned.
        const QList<AxElement> candidates = level == 0 ? reader.children(*menuBar) : submenuItems(*matched);
        const QString wanted = normalizeMenuTitle(path[level]);
        std::optional<AxElement> found;
        QStringList titles;
        for (const AxElement &candidate : candidates) {
            const QString title = reader.string(candidate, AxAttribute::title);
            if (!title.isEmpty() && titles.size() < kMenuSiblingTitles)
                titles.append(title);
            // The first candidate containing the wanted text wins, so "export" finds "Export as
            // PDF…". An empty wanted text, which "..." also becomes, is excluded because every
            // title contains it.
            if (!found && !wanted.isEmpty() && normalizeMenuTitle(title).contains(wanted))
                found = candidate;
        }
        // The titles gathered along the way go into the reply, at most 20 of them, so the model
        // can correct its path without another call.
        if (!found)
            return {false, QStringLiteral("找不到菜单项「") + path[level] + QStringLiteral("」。同级可选: ") +
                               titles.join(QStringLiteral(" / "))};
        matched = found;
    }
    const qint32 code = reader.perform(*matched, AxAction::press);
    if (code != AxError::success)
        return {false, QStringLiteral("点击失败 (AXError ") + axErrorText(code) + u')'};
    return {true, QStringLiteral("已点击菜单: ") + path.join(QStringLiteral(" → "))};
}

// Decides whether the focused element may be emptied. On success the message carries its role; in
// doubt the answer is no, since clearing destroys content.
AXControl::AXResult AXControl::checkClearableNow()
{
    const QString refusal = QStringLiteral("找不到系统焦点元素, 已拒绝清空操作");
    if (!m_deps.ax.isTrusted())
        return {false, permissionMessage()};
    const auto focused = m_deps.ax.focusedElement(messageTimeout);
    // Our own fields (the assistant's answer box, settings) are never emptied by a tool.
    if (!focused || focused->first.isNull() || (m_deps.selfPid != 0 && focused->second == m_deps.selfPid))
        return {false, refusal};
    Reader reader(m_deps.ax);
    const QString role = reader.string(focused->first, AxAttribute::role);
    if (kTextInputRoles.contains(role))
        return {true, role};
    // An element with an unlisted role still qualifies if its value can be written and is a
    // string; a writable slider, whose value is a number, does not.
    if (reader.settable(focused->first, AxAttribute::value) == true) {
        const AxReply value = reader.get(focused->first, AxAttribute::value);
        if (value.as<QString>())
            return {true, role.isEmpty() ? QStringLiteral("可写文本元素") : role};
    }
    return {false, QStringLiteral("当前焦点不是文本输入框 (角色: ") + (role.isEmpty() ? QStringLiteral("未知") : role) +
                       QStringLiteral("), 已拒绝清空操作")};
}

// Finds the application a tool means. Our own process is left out when its pid is known, so an
// assistant window in front gives none for a call without a name.
std::optional<RunningApplication> AXControl::resolveApp(const std::optional<QString> &name)
{
    const std::optional<qint32> front = m_deps.windows.frontmostPid();
    QList<RunningApplication> apps;
    for (const RunningApplication &app : m_deps.catalog.runningApplications())
        if (app.pid != m_deps.selfPid || m_deps.selfPid == 0)
            apps.append(app);
    if (!name || name->isEmpty()) {
        if (!front)
            return std::nullopt;
        for (const RunningApplication &app : apps)
            if (app.pid == *front)
                return app;
        return std::nullopt;
    }
    // Moves the frontmost application to the head and leaves the rest in catalog order, so that it
    // wins whenever several pass the same test.
    std::stable_sort(apps.begin(), apps.end(), [&](const RunningApplication &a, const RunningApplication &b) {
        return (front && a.pid == *front ? 1 : 2) < (front && b.pid == *front ? 1 : 2);
    });
    const QString t = name->toLower();
    const std::function<bool(const RunningApplication &)> passes[] = {
        [&](const RunningApplication &a) { return a.identifier.toLower() == t; },
        [&](const RunningApplication &a) { return a.name.toLower() == t; },
        [&](const RunningApplication &a) { return a.name.toLower().contains(t); },
        [&](const RunningApplication &a) { return a.identifier.toLower().contains(t); },
    };
    // The tests form the outer loop, so an exact match anywhere beats a partial one in front:
    // "editor" picks "Editor" even if "Text Editor" is frontmost.
    for (const auto &pass : passes)
        for (const RunningApplication &app : apps)
            if (pass(app))
                return app;
    return std::nullopt;
}

// With selfPid 0, meaning it is not known, no window counts as ours and the click goes ahead.
bool AXControl::isOwnWindowAt(QPoint point)
{
    // Only the window on top at the point counts: one of ours that another application's window covers there never
    // receives the click.
    return m_deps.selfPid != 0 && m_deps.windows.pidAt(point) == m_deps.selfPid;
}

// Returns without waiting if the application is already in front, and does nothing if it lists no
// window. In both cases the caller goes on to click.
QCoro::Task<void> AXControl::activatePid(qint32 pid, Clock::Duration settle)
{
    if (m_deps.windows.frontmostPid() == pid)
        co_return;
    for (const RunningApplication &app : m_deps.catalog.runningApplications())
        if (app.pid == pid && app.window != 0) {
            m_deps.windows.activate(app.window);
            co_await m_deps.clock.sleep(settle);
            co_return;
        }
}

// Moves the pointer, waits, then presses and releases with a pause between, so the application
// sees the pointer arrive before the button. An empty message means success and leaves uiAction()
// its prepared reply.
QCoro::Task<AXControl::AXResult> AXControl::clickAt(QPointF point)
{
    const QPoint at = point.toPoint();
    const AXResult ours{false, QStringLiteral("点击失败: 目标位置是 Quillon 自己的窗口")};
    if (isOwnWindowAt(at))
        co_return ours;
    m_deps.mouse.moveTo(at);
    co_await m_deps.clock.sleep(clickMoveGap);
    // Asked again at the press itself: a window of ours may have come up over the point meanwhile.
    if (isOwnWindowAt(at))
        co_return ours;
    m_deps.mouse.button(MouseSynthesizer::Button::left, true);
    co_await m_deps.clock.sleep(clickButtonGap);
    m_deps.mouse.button(MouseSynthesizer::Button::left, false);
    co_return AXResult{true, QString()};
}

QCoro::Task<bool> AXControl::scrollAt(QPointF point, QString direction, int lines)
{
    using Button = MouseSynthesizer::Button;
    // An unknown direction leaves this unset, and the check below returns before the pointer has
    // been moved.
    std::optional<Button> button;
    if (direction == QLatin1String("up"))
        button = Button::wheelUp;
    else if (direction == QLatin1String("down"))
        button = Button::wheelDown;
    else if (direction == QLatin1String("left"))
        button = Button::wheelLeft;
    else if (direction == QLatin1String("right"))
        button = Button::wheelRight;
    if (!button)
        co_return false;
    // Wheel events go where the pointer is.
    m_deps.mouse.moveTo(point.toPoint());
    // A wheel step is a press and release of a wheel button, so a count of 5 sends five pairs.
    for (int i = 0; i < lines; ++i) {
        m_deps.mouse.button(*button, true);
        m_deps.mouse.button(*button, false);
    }
    co_await m_deps.clock.sleep(scrollSettle);
    co_return true;
}

// Permission and application are settled here; just the tree walk goes to the queue, where a slow
// application does not hold the caller.
QCoro::Task<AXControl::AXResult> AXControl::uiSnapshot(std::optional<QString> app, std::optional<QString> filter)
{
    if (!m_deps.ax.isTrusted())
        co_return AXResult{false, permissionMessage()};
    const std::optional<RunningApplication> target = resolveApp(app);
    if (!target)
        co_return AXResult{false, QStringLiteral("找不到 App: ") + app.value_or(QStringLiteral("(前台)"))};
    // Application and filter are captured by value, but this as a pointer, so the control must
    // outlive the queued work.
    std::function<AXResult()> work = [this, application = *target, filter] { return snapshotNow(application, filter); };
    QFuture<AXResult> future = runOnQueue<AXResult>(m_queue, std::move(work));
    co_return co_await future;
}

// Runs the accessibility part on the queue first and then whatever pointer work it asked for, in
// that order, because the request holds the position measured there.
QCoro::Task<AXControl::AXResult> AXControl::uiAction(QString ref, QString action, std::optional<QString> value)
{
    std::function<ActionStep()> work = [this, ref, action, value] { return uiActionNow(ref, action, value); };
    QFuture<ActionStep> future = runOnQueue<ActionStep>(m_queue, std::move(work));
    const ActionStep step = co_await future;
    if (step.click) {
        // The application is brought forward before the click, as the point may be covered by
        // another window. An unknown pid skips this and clicks where it was measured.
        if (step.click->pid && *step.click->pid > 0)
            co_await activatePid(*step.click->pid, activationSettle);
        const AXResult clicked = co_await clickAt(step.click->point);
        // A failed click replaces the success message uiActionNow() had prepared.
        if (!clicked.ok)
            co_return clicked;
    }
    if (step.scroll)
        co_await scrollAt(step.scroll->point, step.scroll->direction, step.scroll->lines);
    co_return step.result;
}

QCoro::Task<AXControl::AXResult> AXControl::menuClick(std::optional<QString> app, QStringList path)
{
    if (!m_deps.ax.isTrusted())
        co_return AXResult{false, permissionMessage()};
    if (path.isEmpty())
        co_return AXResult{false, QStringLiteral("缺少菜单路径 path")};
    const std::optional<RunningApplication> target = resolveApp(app);
    if (!target)
        co_return AXResult{false, QStringLiteral("找不到 App: ") + app.value_or(QStringLiteral("(前台)"))};
    // Activated before the menus are read, and followed by a pause in which the application can
    // bring its menu bar up to date. An application without a window is still tried.
    if (target->window != 0)
        m_deps.windows.activate(target->window);
    co_await m_deps.clock.sleep(menuActivationSettle);
    std::function<AXResult()> work = [this, application = *target, path] { return menuClickNow(application, path); };
    QFuture<AXResult> future = runOnQueue<AXResult>(m_queue, std::move(work));
    co_return co_await future;
}

// Applies one window action. The application is activated first in every case, even if the action
// then turns out to be unknown.
QCoro::Task<AXControl::AXResult> AXControl::windowAction(std::optional<QString> app, QString action)
{
    if (!m_deps.ax.isTrusted())
        co_return AXResult{false, permissionMessage()};
    const std::optional<RunningApplication> target = resolveApp(app);
    if (!target)
        co_return AXResult{false, QStringLiteral("找不到 App: ") + app.value_or(QStringLiteral("(前台)"))};
    if (target->window != 0)
        m_deps.windows.activate(target->window);
    co_await m_deps.clock.sleep(windowActivationSettle);
    const quint64 window = target->window;
    if (window == 0)
        co_return AXResult{false, QStringLiteral("没有可操作的窗口(") + appName(*target, QStringLiteral("App")) + u')'};
    // Minimize, close and fullscreen are left to the window system and return before the geometry
    // is read, since they need no target frame.
    if (action == QLatin1String("minimize")) {
        m_deps.windows.minimize(window);
        co_return AXResult{true, QStringLiteral("已最小化")};
    }
    if (action == QLatin1String("close")) {
        m_deps.windows.close(window);
        co_return AXResult{true, QStringLiteral("已关闭窗口")};
    }
    if (action == QLatin1String("fullscreen")) {
        m_deps.windows.setFullScreen(window);
        co_return AXResult{true, QStringLiteral("已进入全屏")};
    }
    // May be missing; the window is then placed on the first screen, and center falls back to its
    // default size.
    const std::optional<QRect> frame = m_deps.windows.frameGeometry(window);
    const std::optional<QRect> visible = screenVisibleFrame(frame, m_deps.windows.screens(), m_deps.windows.workArea());
    if (!visible)
        co_return AXResult{false, QStringLiteral("读不到屏幕尺寸")};
    const std::optional<QRect> target_frame =
        tiledFrame(action, *visible, frame ? std::optional(frame->size()) : std::nullopt);
    // The geometry function doubles as the check of the action name, so a new tiling action needs
    // adding there, to this message and to the schema.
    if (!target_frame)
        co_return AXResult{false, QStringLiteral("未知窗口动作: ") + action +
                                      QStringLiteral(" (可用: left_half/right_half/top_half/bottom_half/maximize/"
                                                     "center/minimize/close/fullscreen)")};
    m_deps.windows.setFrameGeometry(window, *target_frame);
    co_return AXResult{true, QStringLiteral("窗口已") + action};
}

// Focus, role and value are all blocking questions, so the whole check runs on the queue.
QCoro::Task<AXControl::AXResult> AXControl::checkClearable()
{
    std::function<AXResult()> work = [this] { return checkClearableNow(); };
    QFuture<AXResult> future = runOnQueue<AXResult>(m_queue, std::move(work));
    co_return co_await future;
}

namespace {

using ToolResult = MacToolRegistry::ToolResult;

// The tool functions check the required arguments and then pass a closure to runDetached(). It
// holds copies of the arguments but refers to the control, which must live until the operation
// ends.
QCoro::Task<ToolResult> menuClickTool(AXControl &control, QJsonObject args)
{
    const std::optional<QStringList> path = MacToolRegistry::stringList(args.value(QStringLiteral("path")));
    if (!path || path->isEmpty())
        co_return ToolResult{false, QStringLiteral("缺少 path 参数"), false};
    auto operation = [&control, app = textArgument(args, QStringLiteral("app")), path = *path] {
        return control.menuClick(app, path);
    };
    co_return co_await MacToolRegistry::runDetached(std::move(operation));
}

QCoro::Task<ToolResult> windowManageTool(AXControl &control, QJsonObject args)
{
    const QString action = Json::stringField(args, QStringLiteral("action"));
    if (action.isEmpty())
        co_return ToolResult{false, QStringLiteral("缺少 action 参数"), false};
    auto operation = [&control, app = textArgument(args, QStringLiteral("app")), action] {
        return control.windowAction(app, action);
    };
    co_return co_await MacToolRegistry::runDetached(std::move(operation));
}

// Both arguments are optional: without app the frontmost application is read, without filter the
// whole tree.
QCoro::Task<ToolResult> uiSnapshotTool(AXControl &control, QJsonObject args)
{
    auto operation = [&control, app = textArgument(args, QStringLiteral("app")),
                      filter = textArgument(args, QStringLiteral("filter"))] {
        return control.uiSnapshot(app, filter);
    };
    co_return co_await MacToolRegistry::runDetached(std::move(operation));
}

// Requires ref and action here; whether value is needed depends on the action, so uiActionNow()
// judges that.
QCoro::Task<ToolResult> uiActionTool(AXControl &control, QJsonObject args)
{
    const QString ref = Json::stringField(args, QStringLiteral("ref"));
    if (ref.isEmpty())
        co_return ToolResult{false, QStringLiteral("缺少 ref 参数"), false};
    const QString action = Json::stringField(args, QStringLiteral("action"));
    if (action.isEmpty())
        co_return ToolResult{false, QStringLiteral("缺少 action 参数"), false};
    auto operation = [&control, ref, action, value = textArgument(args, QStringLiteral("value"))] {
        return control.uiAction(ref, action, value);
    };
    co_return co_await MacToolRegistry::runDetached(std::move(operation));
}

} // namespace

// Describes the tools to the model and binds each to its function above. The handlers capture
// this, so the control has to outlive the registry that holds the specs.
QList<MacToolRegistry::Spec> AXControl::makeSpecs()
{
    using Spec = MacToolRegistry::Spec;
    using Risk = MacToolRegistry::Risk;
    // Builds the schema of a string argument and omits the description when it is empty, so the
    // two enum schemas below can start from it.
    const auto str = [](const QString &description = {}) {
        QJsonObject schema{{QStringLiteral("type"), QStringLiteral("string")}};
        if (!description.isEmpty())
            schema.insert(QStringLiteral("description"), description);
        return schema;
    };
    const QString appDescription = QStringLiteral("应用名, 省略则为前台 App");

    QList<Spec> specs;
    specs.append(Spec{
        QStringLiteral("menu_click"),
        QStringLiteral("点某个 App 的菜单项 (适合\"插入表格/导出 PDF\"这类菜单命令)。path 从顶级菜单名开始逐级写, 例如 "
                       "[\"插入\",\"表格\"]。"),
        AgentTools::objectSchema(
            {{QStringLiteral("app"), str(appDescription)},
             {QStringLiteral("path"),
              QJsonObject{{QStringLiteral("type"), QStringLiteral("array")},
                          {QStringLiteral("items"), QJsonObject{{QStringLiteral("type"), QStringLiteral("string")}}},
                          {QStringLiteral("description"), QStringLiteral("菜单路径")}}}},
            {QStringLiteral("path")}),
        [this](QJsonObject args, const AgentToolContext &) { return menuClickTool(*this, std::move(args)); },
        Risk::safe});
    // The enum lists what windowAction() handles. tiledFrame() also accepts "fill" as another word
    // for maximize, which is not offered here.
    QJsonObject windowActions = str();
    windowActions.insert(QStringLiteral("enum"),
                         QJsonArray{QStringLiteral("left_half"), QStringLiteral("right_half"),
                                    QStringLiteral("top_half"), QStringLiteral("bottom_half"),
                                    QStringLiteral("maximize"), QStringLiteral("center"), QStringLiteral("minimize"),
                                    QStringLiteral("close"), QStringLiteral("fullscreen")});
    specs.append(
        Spec{QStringLiteral("window_manage"),
             QStringLiteral("管理窗口位置/大小。action 可选: "
                            "left_half/right_half/top_half/bottom_half/maximize/center/minimize/close/fullscreen。"),
             AgentTools::objectSchema(
                 {{QStringLiteral("app"), str(appDescription)}, {QStringLiteral("action"), windowActions}},
                 {QStringLiteral("action")}),
             [this](QJsonObject args, const AgentToolContext &) { return windowManageTool(*this, std::move(args)); },
             Risk::safe});
    specs.append(
        Spec{QStringLiteral("ui_snapshot"),
             QStringLiteral("读取窗口界面的层级快照, 每个可交互元素带稳定引用 "
                            "@eN，以及名称、标识、非敏感当前值、选中/禁用状态、支持动作和"
                            "帮助说明。应用没有窗口时返回它的菜单。操作任何应用界面前先调它\"看清界面\"; 界面变化 "
                            "(点击后/弹窗出现后/滚动后) "
                            "要重新快照, 同一个元素的 @eN 在多次快照之间保持不变。WPS、Slack、VS Code 这类应用都能读; "
                            "**浏览器里的网页内容读不到** (只能读到标签栏/工具栏这层窗口界面), 要读网页请用 browser_*。"
                            "页面很大被截断时, 用 filter 按关键词只看相关的那部分。"),
             AgentTools::objectSchema(
                 {{QStringLiteral("app"), str(appDescription)},
                  {QStringLiteral("filter"),
                   str(QStringLiteral("按名称、当前值、标识或帮助说明筛选元素, 例如 \"邮箱\"、\"提交\""))}},
                 {}),
             [this](QJsonObject args, const AgentToolContext &) { return uiSnapshotTool(*this, std::move(args)); },
             Risk::safe});
    // These names must match the comparisons in uiActionNow(); one that is listed here and missing
    // there would end in its unknown-action reply.
    QJsonObject elementActions = str();
    elementActions.insert(QStringLiteral("enum"),
                          QJsonArray{QStringLiteral("click"), QStringLiteral("focus"), QStringLiteral("set_value"),
                                     QStringLiteral("toggle"), QStringLiteral("scroll")});
    // This is the one spec here marked Risk::write. The description also explains "xy", which the
    // value schema does not mention.
    specs.append(
        Spec{QStringLiteral("ui_action"),
             QStringLiteral(
                 "操作 ui_snapshot 里的元素 (ref 用快照中的 eN): click 点击(AX 不支持时自动坐标点击兜底); set_value "
                 "直接写入输入框的值(填对话框/表单首选, 比打字可靠); focus 聚焦; toggle 勾选/取消; scroll "
                 "在该元素处滚动 (value 写 down/up/left/right, 可加行数如 \"down 10\")。click 传 value \"xy\" "
                 "强制真实鼠标坐标点击 (AX 点击报成功但界面无反应时用)。"),
             AgentTools::objectSchema(
                 {{QStringLiteral("ref"), str(QStringLiteral("元素引用, 如 e3"))},
                  {QStringLiteral("action"), elementActions},
                  {QStringLiteral("value"),
                   str(QStringLiteral("set_value 的值, 或 scroll 的方向 (down/up/left/right[ 行数])"))}},
                 {QStringLiteral("ref"), QStringLiteral("action")}),
             [this](QJsonObject args, const AgentToolContext &) { return uiActionTool(*this, std::move(args)); },
             Risk::write});
    return specs;
}
