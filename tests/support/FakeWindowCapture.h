#pragma once

#include "platform/WindowCapture.h"

#include <QHash>
#include <QList>

// Hands out the picture the test set for a window (a null image for any other); records the windows asked for.
class FakeWindowCapture final : public WindowCapture {
public:
    QImage grab(quint64 window) override
    {
        grabbed.append(window);
        return pictures.value(window);
    }

    QHash<quint64, QImage> pictures;
    QList<quint64> grabbed;
};
