#pragma once

#include "stores/Hotword.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <optional>

// Keeps the DashScope hot-word vocabulary in step with the dictionary before a recognition session starts. The
// recognition client factory awaits it; a fake stands in for it in tests of the factory.
class HotwordSyncing {
public:
    virtual ~HotwordSyncing() = default;

    // The vocabulary id to recognise with, or none, kept on the host of the recognition endpoint the session will
    // connect to. Never throws: a failure leaves the session with the previous vocabulary or none.
    virtual QCoro::Task<std::optional<QString>> sync(QList<Hotword> hotwords, QString apiKey, QString model,
                                                     QUrl recognitionEndpoint) = 0;
};
