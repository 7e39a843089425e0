#pragma once

#include "support/CancelToken.h"
#include "support/Clock.h"

#include <QNetworkReply>
#include <qcoro/qcorotask.h>

enum class ReplyOutcome { finished, timedOut };

// Waits for the reply to finish. When the token fires first the reply is aborted and CancelledError thrown; when
// a timeout is given (on the clock) and runs out first, the reply is aborted and timedOut returned. Our own timeout
// and our own cancel are told apart here, since Qt reports both as OperationCanceledError.
QCoro::Task<ReplyOutcome> awaitReply(QNetworkReply *reply, CancelToken token, Clock *clock = nullptr,
                                     Clock::Duration timeout = Clock::Duration::zero());

// Qt's codes below 200 are failures of the connection or the proxy; from 200 up they describe an HTTP answer.
inline bool isTransportFailure(QNetworkReply::NetworkError error)
{
    return error != QNetworkReply::NoError && int(error) < 200;
}
