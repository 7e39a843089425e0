// Stores one long credential in the file fallback with a file-size limit, so the process dies in the middle of the
// write and leaves the temporary file behind for the test to inspect. Runs with umask 000.
#include "FakeSecretStore.h"

#include "stores/CredentialStore.h"
#include "support/Clock.h"
#include "support/Settings.h"

#include <QCoreApplication>

#include <sys/resource.h>
#include <sys/stat.h>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3)
        return 2;
    ::umask(0);
    Settings settings(QString::fromLocal8Bit(argv[2]));
    FakeSecretStore noKeyring(false);
    SystemClock clock;
    CredentialStore store(QString::fromLocal8Bit(argv[1]), settings, noKeyring, clock);
    // Started before the limit: what it writes of its own at the start is not the write under test.
    store.get(QStringLiteral("asr.apiKey"));
    const rlimit limit{64, 64};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    store.set(QString(4096, QLatin1Char('k')), QStringLiteral("asr.apiKey"));
    return 3; // the write should not have finished
}
