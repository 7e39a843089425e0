#include "app/SaveFailureNotice.h"

#include "dictation/AppController.h"

namespace {

QString failingNames(const QList<SaveFailures::Data> &failing)
{
    QStringList out;
    for (const SaveFailures::Data data : failing)
        out.append(SaveFailures::nameOf(data));
    return out.join(QStringLiteral("、"));
}

} // namespace

SaveFailureNotice::SaveFailureNotice(SaveFailures &failures, AppController &controller, QObject *parent)
    : QObject(parent)
    , m_failures(failures)
    , m_controller(controller)
{
    connect(&m_failures, &SaveFailures::changed, this, &SaveFailureNotice::follow);
    connect(&m_controller, &AppController::hudChanged, this, &SaveFailureNotice::tellWhenFree);
    connect(&m_controller, &AppController::stateChanged, this, &SaveFailureNotice::tellWhenFree);
    follow();
}

QString SaveFailureNotice::failureText(const QList<SaveFailures::Data> &failing)
{
    return QStringLiteral("磁盘已满或不可写，%1暂未保存").arg(failingNames(failing));
}

QString SaveFailureNotice::recoveryText()
{
    return QStringLiteral("磁盘恢复可写，未保存的内容已补存");
}

QString SaveFailureNotice::windowText() const
{
    if (m_failures.failing().isEmpty())
        return {};
    return QStringLiteral("磁盘已满或不可写：%1暂未保存。这些内容先留在内存里，腾出空间后会自动补存；"
                          "补存之前退出 Quillon，它们就会丢失。")
        .arg(failingNames(m_failures.failing()));
}

void SaveFailureNotice::follow()
{
    const bool failing = !m_failures.failing().isEmpty();
    if (failing != m_failing) {
        m_failing = failing;
        if (failing)
            // Failing again before the HUD could say it works: what it said last is true again.
            m_due = m_toldFailure ? Due::nothing : Due::failure;
        else
            // Never said it fails (the HUD was busy throughout): nothing to take back.
            m_due = m_toldFailure ? Due::recovery : Due::nothing;
    }
    Q_EMIT windowTextChanged();
    tellWhenFree();
}

void SaveFailureNotice::tellWhenFree()
{
    if (m_due == Due::nothing || m_controller.hud().kind != AppController::HUDPhase::Kind::hidden ||
        m_controller.state() != AppController::DictationState::idle)
        return;
    const Due due = m_due;
    m_due = Due::nothing;
    m_toldFailure = due == Due::failure;
    if (due == Due::failure)
        m_controller.showHUD(AppController::HUDPhase::error(failureText(m_failures.failing())), kFailureSeconds);
    else
        m_controller.showHUD(AppController::HUDPhase::success(recoveryText()), kRecoverySeconds);
}

#include "moc_SaveFailureNotice.cpp"
