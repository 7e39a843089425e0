/*
 * Keeps the state a firmware view reads as plain members and lets a test change them through
 * setters that share one path, set(), which stores the value and then emits changed(). Commands
 * arriving from the view go the other way, ending as text in one ordered list, so no update ever
 * runs. A test therefore plays the updater itself: it sets progress or a message and watches the
 * view follow.
 */
#pragma once

#include "device/FirmwareUpdaterModel.h"

#include <QStringList>

// The firmware updater for view tests: every field settable (each set announces a change), every command recorded
// ("checkOnline", "choose <path>", "start", "compatibility on|off") and otherwise without effect.
class FakeFirmwareUpdater final : public FirmwareUpdaterModel {
    Q_OBJECT
public:
    using FirmwareUpdaterModel::FirmwareUpdaterModel;

    QStringList operations;

    bool checking() const override { return m_checking; }
    bool busy() const override { return m_busy; }
    QString message() const override { return m_message; }
    double progress() const override { return m_progress; }
    QString transferDetail() const override { return m_transferDetail; }
    bool compatibilityMode() const override { return m_compatibilityMode; }
    std::optional<E73FirmwarePackage> package() const override { return m_package; }
    std::optional<QString> recoveryID() const override { return m_recoveryID; }

    // Unlike the other commands this one also changes state, so the view reads back the mode it
    // just asked for.
    void setCompatibilityMode(bool on) override
    {
        operations << QStringLiteral("compatibility ") + (on ? QStringLiteral("on") : QStringLiteral("off"));
        set(m_compatibilityMode, on);
    }
    void checkOnline() override { operations << QStringLiteral("checkOnline"); }
    void chooseLocalPackage(const QString &path) override { operations << QStringLiteral("choose ") + path; }
    void start() override { operations << QStringLiteral("start"); }

    void setChecking(bool v) { set(m_checking, v); }
    void setBusy(bool v) { set(m_busy, v); }
    void setMessage(QString v) { set(m_message, std::move(v)); }
    void setProgress(double v) { set(m_progress, v); }
    void setTransferDetail(QString v) { set(m_transferDetail, std::move(v)); }
    void setRecoveryID(std::optional<QString> v) { set(m_recoveryID, std::move(v)); }
    // A package of the version, or none.
    void setPackageVersion(std::optional<QString> version)
    {
        // Only the version is filled in; the rest of the package keeps its defaults. No version
        // clears the package.
        std::optional<E73FirmwarePackage> package;
        if (version) {
            package.emplace();
            package->version = *version;
        }
        set(m_package, std::move(package));
    }

private:
    // Emits even when the value is unchanged, so setting the same progress twice announces twice.
    // The field is written first because directly connected slots read the getters during the
    // signal.
    template <typename T> void set(T &field, T value)
    {
        field = std::move(value);
        Q_EMIT changed();
    }

    bool m_checking = false;
    bool m_busy = false;
    QString m_message;
    double m_progress = 0;
    QString m_transferDetail;
    bool m_compatibilityMode = false;
    std::optional<E73FirmwarePackage> m_package;
    std::optional<QString> m_recoveryID;
};
