#pragma once

#include "platform/ApplicationAliases.h"
#include "platform/FrontmostApplication.h"

class FakeFrontmostApplication final : public FrontmostApplication {
public:
    std::optional<FrontApplication> frontmost() override { return app; }
    std::optional<quint64> activeWindow() override { return window; }
    bool activateWindow(quint64 id) override
    {
        activations.append(id);
        window = id;
        return true;
    }

    // An application as the X11 layer would identify it from its WM_CLASS.
    void setApp(qint32 pid, const QString &wmClassName)
    {
        app = ApplicationAliases::identify(pid, wmClassName.toLower(), wmClassName, std::nullopt);
    }

    std::optional<FrontApplication> app;
    std::optional<quint64> window;
    // Every window asked to be activated, in order.
    QList<quint64> activations;
};
