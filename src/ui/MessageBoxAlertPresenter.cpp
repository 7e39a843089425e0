#include "ui/MessageBoxAlertPresenter.h"

#include "ui/MessageBoxSizing.h"

#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <qcoro/qcorosignal.h>

QCoro::Task<int> MessageBoxAlertPresenter::askWarning(QString title, QString detail, QStringList buttons)
{
    QPointer<QMessageBox> box = new QMessageBox();
    box->setAttribute(Qt::WA_DeleteOnClose, false);
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(title);
    box->setText(title);
    box->setInformativeText(detail);
    QList<QAbstractButton *> added;
    for (qsizetype i = 0; i < buttons.size(); ++i) {
        // The first button acts, the others decline.
        QPushButton *button = box->addButton(buttons[i], i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole);
        added.append(button);
        if (i == 0)
            box->setDefaultButton(button);
    }
    // Application-modal and on top, shown without a nested event loop (exec() would resume other coroutines inside
    // it): the answer comes through finished.
    MessageBoxSizing::fitTitle(box);
    box->setWindowModality(Qt::ApplicationModal);
    box->setWindowFlag(Qt::WindowStaysOnTopHint);
    box->show();
    box->raise();
    box->activateWindow();
    co_await qCoro(box.data(), &QMessageBox::finished);
    if (!box)
        co_return -1;
    const int index = int(added.indexOf(box->clickedButton()));
    box->deleteLater();
    co_return index;
}
