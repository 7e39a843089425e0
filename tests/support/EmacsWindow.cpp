/*
 * Runs a real Emacs as a child process and reads its buffer back through files in a temporary
 * directory. start() writes the init script there and hands it the report path in the environment;
 * the script then writes buffer.txt after each change. text() and waitText() only look at that
 * file, so start() has to succeed first.
 */
#include "EmacsWindow.h"

#include "TestUtil.h"

#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>

namespace {

constexpr const char *kEmacsProgram = "/usr/bin/emacs";

// Each change of the buffer replaces the report file whole, so a reader never sees half of it.
constexpr const char *kEmacsInit = R"EL(
(setq inhibit-startup-screen t
      initial-scratch-message nil
      ring-bell-function 'ignore
      make-backup-files nil)
(defvar quillon-report (getenv "QUILLON_EMACS_REPORT"))
(defun quillon-write-report (&rest _)
  (let ((text (buffer-substring-no-properties (point-min) (point-max)))
        (coding-system-for-write 'utf-8-unix))
    (with-temp-file (concat quillon-report ".part") (insert text))
    (rename-file (concat quillon-report ".part") quillon-report t)))
(switch-to-buffer (get-buffer-create "quillon-target"))
(text-mode)
(add-hook 'after-change-functions #'quillon-write-report nil t)
(add-hook 'window-setup-hook
          (lambda ()
            (let ((coding-system-for-write 'utf-8-unix))
              (with-temp-file (concat quillon-report ".ready") (insert "ready")))))
)EL";

} // namespace

std::optional<QString> EmacsWindow::start()
{
    if (!QFileInfo(QString::fromLatin1(kEmacsProgram)).isExecutable())
        return QStringLiteral("Emacs is not installed (Debian's emacs-gtk, which scripts/setup installs)");
    const QString init = m_dir.filePath(QStringLiteral("init.el"));
    writeFileBytes(init, kEmacsInit);
    // Set before the process starts, because the script reads the variable while it loads.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QUILLON_EMACS_REPORT"), m_dir.filePath(QStringLiteral("buffer.txt")));
    m_emacs.process().setProcessEnvironment(env);
    m_emacs.start(QString::fromLatin1(kEmacsProgram), {QStringLiteral("-Q"), QStringLiteral("-l"), init});
    // The script appends .ready to the report path, so a frame that is up can be told from a
    // buffer that has changed.
    if (!pumpUntil([&] { return QFile::exists(m_dir.filePath(QStringLiteral("buffer.txt.ready"))); }, 60000))
        return QStringLiteral("Emacs did not open its frame");
    return std::nullopt;
}

std::optional<QString> EmacsWindow::text() const
{
    const QString path = m_dir.filePath(QStringLiteral("buffer.txt"));
    if (!QFile::exists(path))
        return std::nullopt;
    return QString::fromUtf8(readFileBytes(path));
}

bool EmacsWindow::waitText(const QString &expected, int timeoutMs) const
{
    // Before the first change text() is nullopt, which equals no string: waiting for an empty text
    // succeeds only once a change has left the buffer empty.
    return pumpUntil([&] { return text() == expected; }, timeoutMs);
}
