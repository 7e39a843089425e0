#pragma once

#include "ui/settings/agent/AgentTabServices.h"

#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;

// The 7 × 7 dot of the extension's status: green while connected, else the secondary ink at half opacity.
class ExtensionStatusDot final : public QWidget {
public:
    static constexpr int kSize = 7;

    explicit ExtensionStatusDot(QWidget *parent = nullptr);

    bool isOn() const { return m_on; }
    void setOn(bool on);
    QColor color() const;
    QSize sizeHint() const override { return {kSize, kSize}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_on = false;
};

// The agent tab's section "能力": the computer-use and browser-use switches and, while browser use is on, the
// extension panel: the connection (with the store button while nothing is connected), in debug mode the unpacked
// copy's row, and a note line. The note of the last install action (view state, kept while the tab lives) shows in
// place of the coordinator's own note. Main thread; the install actions run synchronously.
class AgentCapabilitiesSection final : public QWidget {
    Q_OBJECT
public:
    static inline const QString kAllowComputerUseKey = QStringLiteral("agent.allowComputerUse");
    static inline const QString kAllowBrowserUseKey = QStringLiteral("agent.allowBrowserUse");
    static inline const QString kDebugVerboseKey = QStringLiteral("debug.verbose");

    explicit AgentCapabilitiesSection(AgentTabServices services, QWidget *parent = nullptr);

    QWidget *extensionPanel() const { return m_panel; }
    ExtensionStatusDot *statusDot() const { return m_dot; }
    QLabel *statusText() const { return m_status; }
    QLabel *detailText() const { return m_detail; }
    QPushButton *storeButton() const { return m_store; }
    QWidget *developerRow() const { return m_developer; }
    QLabel *releasedText() const { return m_released; }
    QPushButton *localInstallButton() const { return m_local; }
    QLabel *noteLine() const { return m_note; }
    const std::optional<QString> &extNote() const { return m_extNote; }

    // "从 Chrome 商店安装…": the host manifest, then the store page.
    void installFromStore();
    // The developer button: the host manifest and the unpacked copy, its path on the clipboard, the folder shown and
    // Chrome's extensions page opened.
    void installLocally();

    // "· N 个 Chrome 配置" for two or more profiles, else "· 扩展 " and the version, else nothing.
    static QString detail(int clientCount, const std::optional<QString> &version);
    static QString localInstallTitle(const std::optional<QString> &released, bool needsUpdate);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void redraw();
    void setExtNote(const QString &text);

    AgentTabServices m_s;
    QWidget *m_panel = nullptr;
    ExtensionStatusDot *m_dot = nullptr;
    QLabel *m_status = nullptr;
    QLabel *m_detail = nullptr;
    QPushButton *m_store = nullptr;
    QWidget *m_developer = nullptr;
    QLabel *m_released = nullptr;
    QPushButton *m_local = nullptr;
    QLabel *m_note = nullptr;
    std::optional<QString> m_extNote;
};
