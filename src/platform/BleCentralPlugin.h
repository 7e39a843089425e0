#pragma once

#include "platform/BleCentral.h"

#include <QtPlugin>

#include <memory>

// The interface of the Bluetooth module (libquillon-bluetooth.so), a Qt plugin loaded when the first central reaches
// the Bluetooth daemon.
class BleCentralPlugin {
public:
    virtual ~BleCentralPlugin() = default;
    // A central that has reached the Bluetooth daemon (or found it missing): its state is known when it returns, and
    // stateChanged() reports every later change.
    virtual std::unique_ptr<BleCentral> createCentral() = 0;
};

#define QUILLON_BLE_CENTRAL_PLUGIN_IID "cn.torvek.quillon.BleCentralPlugin/1"
Q_DECLARE_INTERFACE(BleCentralPlugin, QUILLON_BLE_CENTRAL_PLUGIN_IID)
