// Prints the socket path the application serves in this process's environment.
#include "browser/BrowserIdentity.h"

#include <cstdio>

int main()
{
    const QByteArray path = BrowserIdentity::socketPath().toUtf8();
    std::fwrite(path.constData(), 1, size_t(path.size()), stdout);
    return 0;
}
