#pragma once

class QCoreApplication;

// Qt's own texts (a text field's context menu, the standard buttons and dialogs) in Simplified Chinese, whatever the
// process locale: the interface is Chinese everywhere else too.
namespace QtChineseTranslations {

// Loads Qt's Chinese catalogue from Qt's translations folder and installs it on the application, which owns it.
// False, with a line in the log, when the catalogue is not installed (Qt's texts then stay English).
bool install(QCoreApplication &app);

} // namespace QtChineseTranslations
