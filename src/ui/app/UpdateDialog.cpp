/*
 * Shows one message box at a time for an update offer or a check's result. offer() and inform()
 * each build a box and hand it to show(), which replaces the open one. The answer travels back
 * through the box's finished signal to the callback given to offer().
 */
#include "ui/app/UpdateDialog.h"

#include "ui/MessageBoxSizing.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>

#include <memory>

UpdateDialog::~UpdateDialog()
{
    delete m_window;
}

QMessageBox *UpdateDialog::build(const UpdateItem &item, std::function<void(UpdateChoice)> choose)
{
    auto *box = new QMessageBox(QMessageBox::Information, QStringLiteral("软件更新"),
                                QStringLiteral("Quillon 有新版本 %1 可用。").arg(item.displayVersion));
    box->setInformativeText(QStringLiteral("「安装」会在浏览器中打开发布页面。"));
    QAbstractButton *install = box->addButton(QStringLiteral("安装"), QMessageBox::AcceptRole);
    QAbstractButton *skip = box->addButton(QStringLiteral("跳过此版本"), QMessageBox::DestructiveRole);
    QAbstractButton *later = box->addButton(QStringLiteral("稍后提醒"), QMessageBox::RejectRole);
    box->setDefaultButton(qobject_cast<QPushButton *>(install));
    // Closing the window or pressing Escape counts as a click on this button, so clickedButton()
    // is then neither install nor skip and the choice becomes dismiss.
    box->setEscapeButton(later);
    // finished fires for the buttons and for closing the window alike; the choice is reported once.
    auto once = std::make_shared<std::function<void(UpdateChoice)>>(std::move(choose));
    QObject::connect(box, &QMessageBox::finished, box, [box, install, skip, once] {
        if (!*once)
            return;
        const QAbstractButton *pressed = box->clickedButton();
        const UpdateChoice choice = pressed == install ? UpdateChoice::install
                                    : pressed == skip  ? UpdateChoice::skip
                                                       : UpdateChoice::dismiss;
        // The shared function is emptied before the call, so a finished that fires again while the
        // callback runs stops at the check above. The local copy keeps the callable alive
        // meanwhile.
        auto choose = std::exchange(*once, nullptr);
        choose(choice);
    });
    return box;
}

void UpdateDialog::offer(const UpdateItem &item, std::function<void(UpdateChoice)> choose)
{
    show(build(item, std::move(choose)));
}

void UpdateDialog::inform(const QString &text)
{
    auto *box = new QMessageBox(QMessageBox::Information, QStringLiteral("软件更新"), text, QMessageBox::Ok);
    show(box);
}

void UpdateDialog::show(QMessageBox *box)
{
    // One update window at a time: a newer one takes the place of the old (which reports its dismissal).
    if (m_window)
        m_window->close();
    // WA_DeleteOnClose only schedules the deletion, so the closed box usually still exists here
    // and is deleted at once. If it is gone already, the QPointer is null and the delete does
    // nothing.
    delete m_window;
    m_window = box;
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    MessageBoxSizing::fitTitle(box);
    box->show();
    box->raise();
    box->activateWindow();
}
