#include "app/QtInputMethodChoice.h"

#include "dictation/AppController.h"
#include "platform/linux/FcitxIbusInputMethod.h"
#include "platform/linux/IbusEngines.h"

#include <QCoreApplication>
#include <QInputMethodQueryEvent>
#include <QKeyEvent>

namespace {

const char *const kModuleVariable = "QT_IM_MODULE";
// Qt's own context, which it takes where no module is named: it keeps the compose key and dead keys.
const QByteArray kCompose = QByteArrayLiteral("compose");

} // namespace

bool QtInputMethodChoice::takesIbus(const QByteArray &module)
{
    return module.compare("ibus", Qt::CaseInsensitive) == 0;
}

QtInputMethodChoice QtInputMethodChoice::apply(const Clock &clock)
{
    QtInputMethodChoice choice;
    const QByteArray module = qgetenv(kModuleVariable);
    if (!takesIbus(module))
        return choice;
    // Qt's context reads ibus's address file alone, not IBUS_ADDRESS; without a running daemon named there it connects
    // nowhere and waits for nothing.
    FcitxIbusInputMethod::IbusLocation where = FcitxIbusInputMethod::ibusLocationFromEnvironment();
    where.ibusAddress.clear();
    const std::optional<QString> address = FcitxIbusInputMethod::ibusAddress(where);
    if (!address)
        return choice;
    const Clock::Duration givenUp = clock.elapsed() + kAnswerBound;
    // A refused connection is no ibus running now: Qt's context then waits for nothing, and takes ibus once it starts.
    if (!IbusEngines::keepsWaiting(address->toUtf8(), [&clock, givenUp] { return clock.elapsed() >= givenUp; }))
        return choice;
    choice.leftOut = module;
    qputenv(kModuleVariable, kCompose);
    return choice;
}

void QtInputMethodChoice::restore() const
{
    // Only while it is still what apply() set.
    if (leftOut && qgetenv(kModuleVariable) == kCompose)
        qputenv(kModuleVariable, *leftOut);
}

QtInputMethodChoice::Notice::Notice(AppController &controller)
    : m_controller(controller)
{
    QCoreApplication::instance()->installEventFilter(this);
}

QtInputMethodChoice::Notice::~Notice()
{
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(this);
}

bool QtInputMethodChoice::Notice::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType() || watched == m_told)
        return false;
    // A key that types, into a field that takes an input method (a read-only one takes none).
    const QString text = static_cast<QKeyEvent *>(event)->text();
    if (text.isEmpty() || !text.front().isPrint())
        return false;
    QInputMethodQueryEvent query(Qt::ImEnabled);
    QCoreApplication::sendEvent(watched, &query);
    if (!query.value(Qt::ImEnabled).toBool() || m_controller.hud().kind != AppController::HUDPhase::Kind::hidden)
        return false;
    m_told = watched;
    m_controller.showHUD(AppController::HUDPhase::error(kLeftOutMessage), 4.0);
    return false;
}
