#pragma once

#include "platform/ApplicationAliases.h"
#include "platform/FrontmostApplication.h"

class FakeFrontmostApplication final : public FrontmostApplication {
public:
    std::optional<FrontApplication> frontmost() override { return app; }

    // An application as the X11 layer would identify it from its WM_CLASS.
    void setApp(qint32 pid, const QString &wmClassName)
    {
        app = ApplicationAliases::identify(pid, wmClassName.toLower(), wmClassName, std::nullopt);
    }

    std::optional<FrontApplication> app;
};
