#pragma once

#include "platform/AlertPresenter.h"

// The alert as a QMessageBox of warning style, raised and activated over other applications.
class MessageBoxAlertPresenter final : public AlertPresenter {
public:
    QCoro::Task<int> askWarning(QString title, QString detail, QStringList buttons) override;
};
