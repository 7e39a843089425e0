#pragma once

#include "platform/Clipboard.h"
#include "support/Clock.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

class FrontmostApplication;
class KeySynthesizer;

// Where finished text leaves the system: the text goes on the clipboard, the frontmost application's paste chord is
// synthesised, and 0.6 s later the user's previous clipboard is put back unless the clipboard changed meanwhile. A
// target that asked for the type list and has not read the text by then (a busy machine) is given up to 5 s, so that its late read gets the text,
// not the user's content (GTK 3 terminals, which ask for the type list before the key is sent). Terminals whose paste chord reads the primary selection get the text there too, restored
// the same way.
// Main thread only.
class PasteInjector {
public:
    struct ClipboardContents {
        std::optional<QString> text;
        QList<QUrl> files;

        bool operator==(const ClipboardContents &) const = default;
    };

    static constexpr Clock::Duration restoreDelay{600};
    // The longest a restore waits for the target's read, and how often it looks.
    static constexpr Clock::Duration restoreDeadline{5000};
    static constexpr Clock::Duration restoreRecheck{100};

    PasteInjector(Clipboard &clipboard, Clipboard &primarySelection, KeySynthesizer &keys,
                  FrontmostApplication &frontmost, Clock &clock);
    ~PasteInjector();
    PasteInjector(const PasteInjector &) = delete;
    PasteInjector &operator=(const PasteInjector &) = delete;

    // Returns as soon as the keys are sent; the target pastes asynchronously (our process serves the data).
    void paste(const QString &text);
    // Reads the clipboard that the next paste saves for its restore now, while the caller waits for something else:
    // reading every type of another program's content takes longer than the paste itself. The paste reads it again
    // only when the clipboard changed in between.
    void saveClipboard();

    // The clipboard's text and file URLs; while a restore is pending, the user's saved clipboard instead of the
    // text just pasted.
    ClipboardContents readClipboard();

    bool isRestorePending() const { return m_pendingRestore.isActive(); }

    // The text of the first item whose text data is valid UTF-8, and the file URLs of every item's URI list.
    static ClipboardContents contentsOf(const QList<ClipboardItem> &items);

private:
    // A clipboard whose saved content waits for the restore.
    struct Saved {
        QList<ClipboardItem> items;
        qint64 changeCountAfterPaste = 0;
    };

    // The clipboard as saveClipboard() read it, and its change count then.
    struct Snapshot {
        QList<ClipboardItem> items;
        qint64 changeCount = 0;
    };

    void prepare(Clipboard &board, std::optional<Saved> &saved, const QString &text,
                 std::optional<Snapshot> snapshot = std::nullopt);
    void restore();
    static void restoreOne(Clipboard &board, std::optional<Saved> &saved);

    Clipboard &m_clipboard;
    Clipboard &m_primary;
    KeySynthesizer &m_keys;
    FrontmostApplication &m_frontmost;
    Clock &m_clock;
    std::optional<Saved> m_savedClipboard;
    std::optional<Saved> m_savedPrimary;
    std::optional<Snapshot> m_snapshot;
    TimerHandle m_pendingRestore;
    // The window whose program the pending restore waits to read the clipboard, since this elapsed time.
    std::optional<quint64> m_readerWindow;
    Clock::Duration m_pastedAt{0};
};
