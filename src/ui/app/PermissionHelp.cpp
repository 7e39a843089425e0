#include "ui/app/PermissionHelp.h"

#include "platform/PermissionManager.h"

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
    return QStringLiteral("请检查系统设置。");
}

void show(const QString &anchor, QWidget *parent)
{
    auto *box = new QMessageBox(QMessageBox::Information, QStringLiteral("Quillon 权限"), text(anchor), QMessageBox::Ok,
                                parent);
    box->setObjectName(QStringLiteral("quillon.permissionHelp"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

} // namespace PermissionHelp
