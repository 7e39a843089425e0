// Starts as the application starts (Qt's translations loaded the way main() loads them) and prints the texts of a
// text field's context menu, one a line, mnemonics and shortcuts left out.
#include "ui/QtChineseTranslations.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>

#include <cstdio>
#include <memory>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const bool installed = QtChineseTranslations::install(app);
    std::printf("installed %d\n", installed ? 1 : 0);
    QLineEdit field(QStringLiteral("一段文字"));
    const std::unique_ptr<QMenu> menu(field.createStandardContextMenu());
    for (const QAction *action : menu->actions()) {
        if (action->isSeparator())
            continue;
        QString text = action->text().section(QLatin1Char('\t'), 0, 0);
        text.remove(QLatin1Char('&'));
        // "撤销(U)": the mnemonic's bracket goes with the ampersand.
        const qsizetype bracket = text.indexOf(QLatin1Char('('));
        if (bracket > 0)
            text.truncate(bracket);
        std::printf("%s\n", text.toUtf8().constData());
    }
    std::fflush(stdout);
    return 0;
}
