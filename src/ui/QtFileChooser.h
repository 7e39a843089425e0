#pragma once

#include "platform/FileChooser.h"

class QFileDialog;

// The file chooser as a Qt dialog of our own: GTK's native dialog ignores the label text, which carries the purpose.
class QtFileChooser final : public FileChooser {
public:
    QCoro::Task<std::optional<QList<QUrl>>> choose(Options options) override;

    // The dialog, configured and not yet shown.
    static QFileDialog *build(const Options &options);
};
