#pragma once

#include "app/LaunchOptions.h"

#include <QObject>

#include <memory>

// The composition root: creates every single instance of the application once, in dependency order, wires them,
// runs the launch steps and owns them until exit. Main thread.
class Quillon3App final : public QObject {
    Q_OBJECT
public:
    explicit Quillon3App(const LaunchOptions &options, QObject *parent = nullptr);
    ~Quillon3App() override;

    // Another start handed its arguments over: none opens the window again, addresses are routed.
    void handleRelayedArguments(const QStringList &arguments);
    void openURL(const QString &url);
    void showMainWindow();

private:
    QWidget *makeDictionaryPage();

    struct Parts;
    std::unique_ptr<Parts> m;
};
