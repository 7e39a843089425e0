/*
 * Shows a task in a warning box and reports whether the user allowed it. confirm() remembers the
 * active window, opens the box from build(), suspends until it finishes, has allowed() read the
 * clicked button and then reactivates the remembered window. The ExternalAgentAlert must outlive
 * that wait, because its member is used after it.
 */
#include "ui/app/ExternalAgentAlert.h"

#include "platform/FrontmostApplication.h"
#include "ui/MessageBoxSizing.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTextDocument>
#include <qcoro/qcorosignal.h>

#include <cmath>

int ExternalAgentAlert::goalHeight(const QPlainTextEdit *field, const QString &goal)
{
    // As tall as the goal's wrapped lines, up to a scrolling field: one line of goal is no large text area.
    const int chrome = 2 * field->frameWidth() + 2 * int(std::ceil(field->document()->documentMargin()));
    const QFontMetrics metrics(field->font());
    const int lines = metrics.boundingRect(QRect(0, 0, kGoalWidth - chrome, 1 << 20), Qt::TextWordWrap, goal).height();
    // With a line spacing of 17 and a chrome of 10, a text 17 high gives a field of 29, while one
    // 340 high would need 352 and is held at 220.
    return qBound(metrics.lineSpacing() + chrome, lines + chrome + 2, kGoalMaxHeight);
}

QMessageBox *ExternalAgentAlert::build(const QString &goal)
{
    auto *box =
        new QMessageBox(QMessageBox::Warning, QStringLiteral("Quillon"), QStringLiteral("允许外部链接启动 Agent？"));
    box->setObjectName(QStringLiteral("quillon.externalAgentAlert"));
    box->setInformativeText(QStringLiteral("下面的任务来自外部链接。允许后，Agent 可读取、修改本机文件并执行命令。"
                                           "请确认这是你希望执行的完整任务。"));
    QPushButton *cancel = box->addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
    QPushButton *allow = box->addButton(QStringLiteral("允许执行"), QMessageBox::AcceptRole);
    allow->setObjectName(QStringLiteral("allow"));
    // An auto-default button becomes the default while it has focus, and Return would then allow
    // the task.
    allow->setAutoDefault(false);
    box->setDefaultButton(cancel);
    // Escape and closing the window count as a cancel.
    box->setEscapeButton(cancel);

    auto *text = new QPlainTextEdit(goal, box);
    text->setObjectName(QStringLiteral("goal"));
    text->setAccessibleName(QStringLiteral("链接要执行的任务"));
    text->setReadOnly(true);
    text->setFocusPolicy(Qt::NoFocus);
    text->setFixedSize(kGoalWidth, goalHeight(text, goal));
    // The field takes a new row below the box's own content, across all columns.
    if (auto *grid = qobject_cast<QGridLayout *>(box->layout()))
        grid->addWidget(text, grid->rowCount(), 0, 1, grid->columnCount());
    MessageBoxSizing::fitTitle(box);
    return box;
}

bool ExternalAgentAlert::allowed(QMessageBox *box)
{
    auto *button = box->clickedButton();
    // The button is known by its object name, so build() and this check must use the same one. No
    // clicked button means not allowed.
    return button && button->objectName() == QLatin1String("allow");
}

QCoro::Task<bool> ExternalAgentAlert::confirm(QString goal)
{
    const auto previous = m_frontmost.activeWindow();
    QPointer<QMessageBox> box = build(goal);
    // The box must outlive its closing, because the clicked button is read afterwards; it is
    // deleted below instead.
    box->setAttribute(Qt::WA_DeleteOnClose, false);
    box->open();
    box->raise();
    box->activateWindow();
    co_await qCoro(box.data(), &QMessageBox::finished);
    // A box destroyed in the meantime counts as a refusal.
    const bool result = box && allowed(box);
    if (box)
        box->deleteLater();
    if (previous)
        m_frontmost.activateWindow(*previous);
    co_return result;
}
