#pragma once

#include "platform/linux/FeedUpdater.h"

#include <QPointer>

#include <QMessageBox>

// The update window: a non-modal box offering the found version with "安装", "跳过此版本" and "稍后提醒" (closing
// it counts as a later reminder), or telling the result of a check the user asked for. Main thread.
class UpdateDialog final : public UpdatePrompt {
public:
    ~UpdateDialog() override;

    void offer(const UpdateItem &item, std::function<void(UpdateChoice)> choose) override;
    void inform(const QString &text) override;

    // The open box, for tests.
    QMessageBox *window() const { return m_window; }

    // Builds the offer box; choose runs once with the button pressed.
    static QMessageBox *build(const UpdateItem &item, std::function<void(UpdateChoice)> choose);

private:
    void show(QMessageBox *box);

    QPointer<QMessageBox> m_window;
};
