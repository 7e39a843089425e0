#include "ui/QtChineseTranslations.h"

#include "support/Log.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <memory>

namespace QtChineseTranslations {

bool install(QCoreApplication &app)
{
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    auto translator = std::make_unique<QTranslator>();
    // The locale is named, never the system's: under LANG=C the menus must read Chinese as well.
    if (!translator->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"), QStringLiteral("_"),
                          folder)) {
        Log::line(QStringLiteral("[UI] Qt 的中文翻译不在 %@（qt6-translations-l10n），Qt 自带的文字将显示英文"),
                  {folder});
        return false;
    }
    QCoreApplication::installTranslator(translator.get());
    translator.release()->setParent(&app);
    return true;
}

} // namespace QtChineseTranslations
