// Reads back the file version of Windows binaries with the program's own
// reader (the one telemetry uses for the frontend): the Windows build asks
// Windows, the Linux build parses the file itself.
//   ulvex-versioncheck EXPECTED FILE...
// Prints "FILE: VERSION" for each; exits 1 when any differs from EXPECTED.
#include "telemetry/discovery/fileversion.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments().mid(1);
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: ulvex-versioncheck EXPECTED FILE...\n");
        return 2;
    }
    int wrong = 0;
    for (const QString& file : args.mid(1)) {
        const QString version = fileVersionString(file);
        std::printf("%s: %s\n", qPrintable(file), qPrintable(version));
        if (version != args.first())
            ++wrong;
    }
    return wrong == 0 ? 0 : 1;
}
