#pragma once

class QMessageBox;

namespace MessageBoxSizing {

// Gives a message box room for its window title and a comfortable line: Qt sizes a box by its texts' narrowest
// wrap, which for Chinese (a line may break after any character) is a few characters, and cuts the title.
// Call it after the texts are set.
void fitTitle(QMessageBox *box);

} // namespace MessageBoxSizing
