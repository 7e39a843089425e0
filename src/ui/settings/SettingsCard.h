#pragma once

#include "ui/main-window/components/LumoCard.h"

class QLabel;

// A titled card: the heading line (title, a flexible gap of at least 12, the trailing widget) above the content, 14
// apart, inset 18 on every side on the shared card. Takes ownership of trailing and content (either may be null).
class SettingsCard : public LumoCard {
    Q_OBJECT
public:
    static constexpr int kMargin = 18;
    static constexpr int kSpacing = 14;
    static constexpr int kMinimumGap = 12;

    SettingsCard(const QString &title, QWidget *trailing, QWidget *content, QWidget *parent = nullptr);

    QLabel *titleLabel() const { return m_title; }

private:
    QLabel *m_title;
};
