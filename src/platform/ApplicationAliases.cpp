/*
 * Recognises applications by their desktop-file id or window class names and tells which
 * identifier, display name, paste chord and undo stroke belong to them. The rows are written once
 * in rows(); table() turns them into a hash by key, and find() is the lookup that identify(),
 * pasteChordFor() and undoStrokeFor() share. An application without a row keeps its own names and
 * gets the default strokes. FrontApplication carries the raw names along, so the strokes can be
 * looked up later from the same evidence as the identity.
 */
#include "platform/ApplicationAliases.h"

#include "platform/WindowSystem.h"

#include <QHash>

namespace {

using Modifier = KeySynthesizer::Modifier;
using ApplicationAliases::Alias;
using ApplicationAliases::PasteChord;

constexpr quint16 kKeyV = 9;
constexpr quint16 kKeyZ = 6;
// The Help key of a Mac keyboard sits where PC keyboards have Insert.
constexpr quint16 kKeyInsert = 114;

// Control+Shift+V, because terminals pass plain Control+V on to the program running inside them.
PasteChord terminalChord()
{
    return {{kKeyV, Modifier::control | Modifier::shift}, false};
}
// The stroke of terminalChord() with awaitsTypeList set as well; only the GNOME Terminal row uses
// it.
PasteChord listingTerminalChord()
{
    PasteChord chord = terminalChord();
    chord.awaitsTypeList = true;
    return chord;
}
// xterm has no default key for the clipboard; Shift+Insert pastes the primary selection in xterm and urxvt alike.
PasteChord primaryChord()
{
    // The flag is true because the text is taken from the primary selection. The Emacs row has the
    // same stroke with false, since there it takes the clipboard's text.
    return {{kKeyInsert, Modifier::shift}, true};
}

// One row covers all the spellings of an application, since its desktop-file id and window class
// names often differ.
struct Row {
    // find() lowers its search text before the lookup, so a key with a capital letter here would
    // never match.
    QStringList keys; // lower-case desktop-file ids and WM_CLASS names
    Alias alias;
};

// Builds the whole list anew at each call. Lookups by key go through table(), which calls this
// once; keysFor() calls it every time.
QList<Row> rows()
{
    // A row without an undo argument leaves the alias's undo empty, and undoStrokeFor() then
    // answers the default stroke.
    const auto row = [](QStringList keys, const char *bundleID, const char *name, PasteChord chord,
                        std::optional<KeySynthesizer::KeyStroke> undo = std::nullopt) {
        return Row{std::move(keys), {QString::fromLatin1(bundleID), QString::fromLatin1(name), chord, undo}};
    };
    const PasteChord plain = ApplicationAliases::defaultPasteChord();
    const PasteChord term = terminalChord();
    // Most terminals share this identifier, so code that tests the identifier needs to know just
    // one. Their names and paste chords still differ by row, which is why a chord cannot be looked
    // up from the identifier.
    const char *generic = "com.apple.Terminal";
    // The order of the rows does not affect find(), as long as no key occurs twice; it does set
    // the order of the keys that keysFor() returns.
    return {
        // Terminals.
        row({"org.gnome.terminal", "gnome-terminal", "gnome-terminal-server"}, generic, "GNOME Terminal",
            listingTerminalChord()),
        row({"org.kde.konsole", "konsole"}, generic, "Konsole", term),
        row({"xfce4-terminal", "org.xfce.terminal"}, generic, "Xfce Terminal", term),
        row({"lxterminal"}, generic, "LXTerminal", term),
        row({"com.gexperts.tilix", "tilix"}, generic, "Tilix", term),
        row({"terminator"}, generic, "Terminator", term),
        row({"org.wezfurlong.wezterm", "wezterm", "wezterm-gui"}, generic, "WezTerm", term),
        row({"foot", "footclient", "org.codeberg.dnkl.foot"}, generic, "foot", term),
        row({"mate-terminal"}, generic, "MATE Terminal", term),
        row({"qterminal"}, generic, "QTerminal", term),
        row({"org.gnome.console", "kgx"}, generic, "Console", term),
        row({"org.gnome.ptyxis", "ptyxis"}, generic, "Ptyxis", term),
        row({"org.kde.yakuake", "yakuake"}, generic, "Yakuake", term),
        row({"guake"}, generic, "Guake", term),
        row({"tilda"}, generic, "Tilda", term),
        row({"sakura"}, generic, "Sakura", term),
        row({"terminology"}, generic, "Terminology", term),
        row({"st", "st-256color"}, generic, "st", term),
        row({"xterm", "uxterm"}, generic, "XTerm", primaryChord()),
        row({"urxvt", "rxvt", "rxvt-unicode"}, generic, "URxvt", primaryChord()),
        // Terminals of the rxvt and xterm lineage: Shift+Insert pastes, with the text on both selections.
        row({"mlterm"}, generic, "mlterm", primaryChord()),
        row({"eterm"}, generic, "Eterm", primaryChord()),
        row({"zutty"}, generic, "Zutty", primaryChord()),
        row({"cool-retro-term"}, generic, "cool-retro-term", term),
        row({"deepin-terminal", "org.deepin.terminal", "com.deepin.terminal"}, generic, "Deepin Terminal", term),
        row({"alacritty", "org.alacritty.alacritty"}, "io.alacritty", "Alacritty", term),
        row({"kitty"}, "net.kovidgoyal.kitty", "kitty", term),
        row({"ghostty", "com.mitchellh.ghostty"}, "com.mitchellh.ghostty", "Ghostty", term),
        row({"dev.warp.warp", "warp-terminal"}, "dev.warp.Warp-Stable", "Warp", term),
        // Editors.
        row({"code", "code-url-handler"}, "com.microsoft.VSCode", "VS Code", plain),
        row({"code-insiders", "code - insiders"}, "com.microsoft.VSCodeInsiders", "VS Code Insiders", plain),
        row({"codium", "vscodium", "com.vscodium.codium"}, "com.vscodium", "VSCodium", plain),
        row({"cursor"}, "com.todesktop.230313mzl4w4u92", "Cursor", plain),
        row({"dev.zed.zed", "zed"}, "dev.zed.Zed", "Zed", plain),
        row({"dev.zed.zed-preview", "zed-preview"}, "dev.zed.Zed-Preview", "Zed Preview", plain),
        row({"sublime_text", "sublime-text"}, "com.sublimetext.4", "Sublime Text", plain),
        row({"jetbrains-idea", "jetbrains-idea-ce"}, "com.jetbrains.intellij", "IntelliJ", plain),
        row({"jetbrains-pycharm", "jetbrains-pycharm-ce"}, "com.jetbrains.pycharm", "PyCharm", plain),
        row({"jetbrains-webstorm"}, "com.jetbrains.WebStorm", "WebStorm", plain),
        row({"jetbrains-goland"}, "com.jetbrains.goland", "GoLand", plain),
        row({"windsurf"}, "com.exafunction.windsurf", "Windsurf", plain),
        row({"hyper"}, "co.zeit.hyper", "Hyper", term),
        row({"postman"}, "com.postmanlabs.mac", "Postman", plain),
        row({"tableplus"}, "com.tinyapp.TablePlus", "TablePlus", plain),
        // Ctrl+V scrolls and Ctrl+Z suspends the frame in Emacs. Shift+Insert yanks, which takes the clipboard's
        // text; C-/ undoes (asked for by its character, so a layout with the slash on another key still types it).
        row({"emacs", "emacsclient", "org.gnu.emacs"}, "org.gnu.Emacs", "Emacs", {{kKeyInsert, Modifier::shift}, false},
            KeySynthesizer::KeyStroke{0, Modifier::control, QStringLiteral("/")}),
        // Browsers: their window titles decide the dictation scene. Chromium counts as Chrome.
        row({"google-chrome", "google-chrome-stable", "com.google.chrome"}, "com.google.Chrome", "Google Chrome",
            plain),
        row({"google-chrome-beta", "google-chrome-unstable"}, "com.google.Chrome.canary", "Google Chrome", plain),
        row({"chromium", "chromium-browser", "org.chromium.chromium"}, "com.google.Chrome", "Chromium", plain),
        row({"microsoft-edge", "microsoft-edge-stable", "microsoft-edge-beta", "microsoft-edge-dev"},
            "com.microsoft.edgemac", "Microsoft Edge", plain),
        row({"firefox", "firefox-esr", "org.mozilla.firefox"}, "org.mozilla.firefox", "Firefox", plain),
        row({"brave-browser", "com.brave.browser"}, "com.brave.Browser", "Brave", plain),
        row({"vivaldi", "vivaldi-stable", "com.vivaldi.vivaldi"}, "com.vivaldi.Vivaldi", "Vivaldi", plain),
        row({"opera", "com.opera.opera"}, "com.operasoftware.Opera", "Opera", plain),
        // Writing and work applications of the dictation scenes.
        row({"obsidian", "md.obsidian"}, "md.obsidian", "Obsidian", plain),
        row({"telegram-desktop", "telegramdesktop", "org.telegram.desktop"}, "ru.keepcoder.Telegram", "Telegram",
            plain),
        row({"wechat", "com.tencent.wechat"}, "com.tencent.xinWeChat", "WeChat", plain),
        row({"feishu", "bytedance-feishu", "lark", "bytedance-lark"}, "com.bytedance.lark", "Feishu", plain),
        row({"dingtalk", "com.alibabainc.dingtalk"}, "com.alibaba.DingTalkMac", "DingTalk", plain),
        row({"wemeetapp"}, "com.tencent.meeting", "Tencent Meeting", plain),
        row({"qq"}, "com.tencent.qq", "QQ", plain),
        // Presentation programs: their slide-show keys are in the presentation profiles.
        row({"libreoffice-impress", "org.libreoffice.libreoffice-impress"}, "libreoffice-impress",
            "LibreOffice Impress", plain),
        row({"org.gnome.evince", "evince"}, "org.gnome.Evince", "Evince", plain),
        row({"org.kde.okular", "okular"}, "org.kde.okular", "Okular", plain),
        // The file manager and the system settings.
        row({"org.gnome.nautilus", "nautilus"}, "com.apple.finder", "Files", plain),
        row({"org.kde.dolphin", "dolphin"}, "com.apple.finder", "Dolphin", plain),
        row({"org.gnome.settings", "gnome-control-center"}, "com.apple.systempreferences", "Settings", plain),
        row({"systemsettings", "org.kde.systemsettings"}, "com.apple.systempreferences", "System Settings", plain),
    };
}

const QHash<QString, Alias> &table()
{
    // Built on the first call and kept for the life of the process. C++ guards the initialisation
    // of a local static, so simultaneous first calls build it once.
    static const QHash<QString, Alias> byKey = [] {
        QHash<QString, Alias> t;
        // Every key of a row gets its own copy of the alias: the three Firefox keys become three
        // entries. insert() replaces an existing entry, so a key repeated in a later row would
        // take that row's alias.
        for (const Row &r : rows())
            for (const QString &key : r.keys)
                t.insert(key, r.alias);
        return t;
    }();
    return byKey;
}

QString withoutDesktopSuffix(QString id)
{
    // Only a lower-case suffix is removed; its 8 characters include the dot. An id without it is
    // returned unchanged.
    if (id.endsWith(QLatin1String(".desktop")))
        id.chop(8);
    return id;
}

// The suffix goes first, then the case: "org.gnome.Nautilus.desktop" becomes "org.gnome.nautilus",
// the form used in the rows.
QString desktopKey(const QString &id)
{
    return withoutDesktopSuffix(id).toLower();
}

} // namespace

namespace ApplicationAliases {

PasteChord defaultPasteChord()
{
    return {{kKeyV, Modifier::command}, false};
}

KeySynthesizer::KeyStroke defaultUndoStroke()
{
    return {kKeyZ, Modifier::command};
}

// Tries the desktop-file id, then the window instance, then the window class, and answers the
// first that has a row. An id without a row does not end the search: with the id "my-term.desktop"
// and the instance "kitty", the kitty row is found. None means that no name matched.
std::optional<Alias> find(const std::optional<QString> &desktopFileID, const QString &wmInstance,
                          const QString &wmClass)
{
    QStringList keys;
    if (desktopFileID && !desktopFileID->isEmpty())
        keys.append(desktopKey(*desktopFileID));
    // The window names are lowered only; a ".desktop" suffix is expected on the desktop-file id
    // alone.
    keys.append(wmInstance.toLower());
    keys.append(wmClass.toLower());
    for (const QString &key : keys) {
        if (key.isEmpty())
            continue;
        const auto it = table().constFind(key);
        if (it != table().constEnd())
            return *it;
    }
    return std::nullopt;
}

FrontApplication identify(qint32 pid, const QString &wmInstance, const QString &wmClass,
                          const std::optional<QString> &desktopFileID)
{
    // The names are stored as they came, not as lower-case keys, because pasteChordFor() and
    // undoStrokeFor() pass them to find() again.
    FrontApplication app{pid, {}, {}, wmInstance, wmClass, desktopFileID};
    if (const auto alias = find(desktopFileID, wmInstance, wmClass)) {
        // The alias replaces both texts: a window of "org.gnome.Nautilus.desktop" becomes
        // "com.apple.finder" with the name "Files", whatever its class says.
        app.bundleID = alias->bundleID;
        app.name = alias->name;
    } else {
        // Without an alias the identifier keeps its upper and lower case:
        // "org.example.Notes.desktop" gives "org.example.Notes". The class stands in when there is
        // no desktop-file id, and the identifier is empty when both are.
        app.bundleID = desktopFileID && !desktopFileID->isEmpty() ? withoutDesktopSuffix(*desktopFileID) : wmClass;
        // The name never comes from the desktop-file id, so a call with both window names empty,
        // as from AppCatalog::identifierOf(), leaves it empty unless an alias supplies one.
        app.name = wmClass.isEmpty() ? wmInstance : wmClass;
    }
    return app;
}

std::optional<FrontApplication> identifyProcess(WindowSystem &windows, qint32 pid)
{
    // Process ids start at 1; a lower value names no process, so the window list is not even read.
    if (pid < 1)
        return std::nullopt;
    // The first ordinary window of the process in the order of windows() decides; its other
    // windows are not compared. A process that has only other kinds of window gives none.
    for (const DesktopWindow &w : windows.windows())
        if (w.pid == pid && w.normal)
            return identify(pid, w.wmInstance, w.wmClass, w.desktopFileID);
    return std::nullopt;
}

// The reverse of find(): all keys of an identifier, ignoring its case. Several rows can share one,
// so "com.google.Chrome" gives the three Google Chrome keys followed by the three Chromium keys.
// An identifier without a row gives an empty list.
QStringList keysFor(const QString &bundleID)
{
    QStringList keys;
    for (const Row &r : rows())
        if (r.alias.bundleID.compare(bundleID, Qt::CaseInsensitive) == 0)
            keys.append(r.keys);
    return keys;
}

// Searches by the window's names rather than by bundleID, since GNOME Terminal, Konsole and XTerm
// share an identifier but need different chords. No application, or one without a row, gets the
// default chord.
PasteChord pasteChordFor(const std::optional<FrontApplication> &app)
{
    if (!app)
        return defaultPasteChord();
    const auto alias = find(app->desktopFileID, app->wmInstance, app->wmClass);
    return alias ? alias->paste : defaultPasteChord();
}

KeySynthesizer::KeyStroke undoStrokeFor(const std::optional<FrontApplication> &app)
{
    if (!app)
        return defaultUndoStroke();
    const auto alias = find(app->desktopFileID, app->wmInstance, app->wmClass);
    // Two cases end at the default: no row at all, and a row without an undo stroke of its own. Of
    // the present rows only Emacs has one.
    return alias && alias->undo ? *alias->undo : defaultUndoStroke();
}

} // namespace ApplicationAliases
