#pragma once

#include <QWidget>

#include <functional>

class QHBoxLayout;
class ToggleSwitch;

// One permission with a switch: symbol, name and one sentence on what it is for, and a switch in the onboarding
// accent that always shows whether the permission is granted. Flipping it asks for the permission (on) or shows how
// to change it (off), and the switch is rebuilt at once showing the real state again, until the page hands in a new
// one.
class OnboardingPermission final : public QWidget {
    Q_OBJECT
public:
    OnboardingPermission(const QString &name, const QString &detail, const QString &icon, bool granted,
                         std::function<void()> manage, std::function<void()> request, QWidget *parent = nullptr);

    bool granted() const { return m_granted; }
    // The page's current reading of the permission; rebuilds the switch when it differs.
    void setGranted(bool granted);
    // Raised by one per flip.
    int switchRevision() const { return m_revision; }
    ToggleSwitch *toggle() const { return m_switch; }

    // The switch's hover help.
    static QString helpText(bool granted);

private:
    void rebuildSwitch();
    void flipped(bool on);

    QString m_name;
    bool m_granted;
    std::function<void()> m_manage;
    std::function<void()> m_request;
    int m_revision = 0;
    QHBoxLayout *m_row = nullptr;
    ToggleSwitch *m_switch = nullptr;
};
