/*
 * Turns a pane anchor into Chinese help text and puts it into a message box. text() compares the
 * anchor with PermissionManager's pane constants, and show() takes its wording from there, so a
 * new pane needs a branch in text() alone.
 */
#include "ui/app/PermissionHelp.h"

#include "platform/PermissionManager.h"
#include "ui/MessageBoxSizing.h"

#include <QMessageBox>

namespace PermissionHelp {

QString text(const QString &anchor)
{
    if (anchor == PermissionManager::kMicrophonePane)
        return QStringLiteral("没有找到可用的麦克风。请连接麦克风，并在系统的声音设置中确认输入设备已启用。");
    if (anchor == PermissionManager::kAccessibilityPane)
        return QStringLiteral("Quillon 需要 X11 桌面会话（含 XTest 与 XInput2 扩展）来监听快捷键、粘贴和撤销。"
                              "Wayland 会话暂不支持，请在登录界面选择 X11（Xorg）会话。");
    if (anchor == PermissionManager::kBluetoothPane)
        return QStringLiteral("Quillon 无法访问蓝牙服务。请确认 bluetooth 服务已启动，且当前用户有权使用蓝牙。");
    if (anchor == PermissionManager::kScreenPane)
        return QStringLiteral("读取窗口画面需要 X11 桌面会话。Wayland 会话暂不支持。");
    if (anchor == PermissionManager::kAssistiveTechnologiesPane)
        return QStringLiteral(
            "桌面的辅助技术开关由整个桌面共用，Quillon 不会自行关闭它。要关闭，请在桌面的辅助功能设置中"
            "关闭，或运行 gsettings set org.gnome.desktop.interface toolkit-accessibility false。"
            "Chromium、Chrome 和 Electron 应用（如 VS Code）不看这个开关：要让听写读到其中的文字，"
            "请用 --force-renderer-accessibility 参数启动它们。");
    // An anchor that matches none of the panes, an empty one for instance, still gets this general
    // advice, so the dialog has a body in either case.
    return QStringLiteral("请检查桌面设置。");
}

void show(const QString &anchor, QWidget *parent)
{
    auto *box = new QMessageBox(QMessageBox::Information, QStringLiteral("Quillon 权限"), text(anchor), QMessageBox::Ok,
                                parent);
    box->setObjectName(QStringLiteral("quillon.permissionHelp"));
    MessageBoxSizing::fitTitle(box);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // open() returns at once, so the box lives on the heap and WA_DeleteOnClose frees it.
    box->open();
}

} // namespace PermissionHelp
