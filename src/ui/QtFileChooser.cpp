/*
 * Asks the user for existing files and hands the choice back to a coroutine. build() makes the
 * dialog from the options; choose() shows it, suspends until it finishes and reads the selection.
 * No value comes back when the dialog is cancelled, nothing is selected or the dialog is gone by
 * then.
 */
#include "ui/QtFileChooser.h"

#include <QFileDialog>
#include <QPointer>
#include <qcoro/qcorosignal.h>

QFileDialog *QtFileChooser::build(const Options &options)
{
    auto *dialog = new QFileDialog();
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setWindowTitle(options.title);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(options.multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    // An empty option leaves the dialog's own label or filter in place.
    if (!options.acceptLabel.isEmpty())
        dialog->setLabelText(QFileDialog::Accept, options.acceptLabel);
    if (!options.message.isEmpty())
        dialog->setLabelText(QFileDialog::LookIn, options.message);
    if (!options.filter.isEmpty())
        dialog->setNameFilter(options.filter);
    dialog->setDirectory(QDir::homePath());
    return dialog;
}

QCoro::Task<std::optional<QList<QUrl>>> QtFileChooser::choose(Options options)
{
    // The dialog has no parent, so choose() deletes it itself; the guarded pointer turns null if
    // something else destroys it during the wait.
    QPointer<QFileDialog> dialog = build(options);
    // Shown without a nested event loop, so other coroutines keep their order while it is up.
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->setWindowFlag(Qt::WindowStaysOnTopHint);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
    const int result = co_await qCoro(dialog.data(), &QFileDialog::finished);
    if (!dialog)
        co_return std::nullopt;
    const QList<QUrl> files = dialog->selectedUrls();
    dialog->deleteLater();
    if (result != QDialog::Accepted || files.isEmpty())
        co_return std::nullopt;
    co_return files;
}
