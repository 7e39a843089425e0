#pragma once

#include "stores/DictEntry.h"
#include "stores/DictationRecord.h"

#include <QDateTime>
#include <QList>
#include <QString>

// The stores of a user after months of use, for the tests and benchmarks of what their size costs.

// A dictionary of count terms "词条0", "词条1", … in that order; every tenth term (词条0, 词条10, …) carries the hint
// "十的倍数", so that a search can pick those out.
QList<DictEntry> heavyDictionary(int count = 5000);
// count records, the newest first, ten minutes apart before newest, each a sentence of about forty characters.
QList<DictationRecord> heavyHistory(int count, const QDateTime &newest);
// The history at its cap and a 5,000-term dictionary, written into the data folder as the application reads them;
// false when a file could not be written.
bool writeHeavyUserStores(const QString &dataFolder);
