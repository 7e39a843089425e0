#pragma once

#include "device/E73FirmwarePackage.h"

#include <QObject>
#include <QString>

#include <optional>

class E73FirmwareUpdater;

// The firmware updater as the firmware view sees it: the published state, one change signal for all of it, and the
// three commands the view calls. Each command returns at once; work that outlives the call (the online check) is the
// updater's own, so a view rebuilt meanwhile loses nothing. Main thread.
class FirmwareUpdaterModel : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual bool checking() const = 0;
    virtual bool busy() const = 0;
    virtual QString message() const = 0;
    // 0 to 1.
    virtual double progress() const = 0;
    virtual QString transferDetail() const = 0;
    virtual bool compatibilityMode() const = 0;
    virtual void setCompatibilityMode(bool on) = 0;
    virtual std::optional<E73FirmwarePackage> package() const = 0;
    virtual std::optional<QString> recoveryID() const = 0;

    virtual void checkOnline() = 0;
    virtual void chooseLocalPackage(const QString &path) = 0;
    virtual void start() = 0;

Q_SIGNALS:
    // Any published field changed.
    void changed();
};

// The model over the microphone's one E73FirmwareUpdater.
class FirmwareUpdaterAdapter final : public FirmwareUpdaterModel {
    Q_OBJECT
public:
    explicit FirmwareUpdaterAdapter(E73FirmwareUpdater &updater, QObject *parent = nullptr);

    bool checking() const override;
    bool busy() const override;
    QString message() const override;
    double progress() const override;
    QString transferDetail() const override;
    bool compatibilityMode() const override;
    void setCompatibilityMode(bool on) override;
    std::optional<E73FirmwarePackage> package() const override;
    std::optional<QString> recoveryID() const override;

    void checkOnline() override;
    void chooseLocalPackage(const QString &path) override;
    void start() override;

private:
    E73FirmwareUpdater &m_updater;
};
